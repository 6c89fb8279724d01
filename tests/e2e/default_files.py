"""The default support files a fresh home gets, as the server must write them."""

DEFAULT_FILES = {
    "help.dat": "Your system administator has not yet written a help file.\n",
    "welcome.dat": (
        "#Welcome file\n\n"
        "Welcome $USERNAME$!\n\n"
        "Since you are new to this domain there are some things you should know:\n\n"
        "$INCLUDE <$ACCTINFOFILE$>$\n\n"
        "$INCLUDE <$HELPFILE$>$\n"
    ),
    "acctinfo.dat": (
        "Here is your account information:\n\n"
        "Real Name             : $USERNAME$\n"
        "Email Address         : $MAILBOX$@$DOMAINNAME$ (domain name may vary)\n\n"
        "Mail Message Directory: $MAILDIR$\n"
        "Mail File Directory   : $FILEDIR$\n\n"
        "Pop Account User Name : $POPNAME$\n"
        "Pop Account Password  : Contact your email administrator\n\n"
        "Mail Forwarding Turned: $FORWARD$\n"
        "Forwarding Address    : $FORWARDINGADDRESS$\n\n"
        "Auto-Decode Incoming Encoded Files Turned: $AUTODECODE$\n"
        "Pop Access to Mailbox Turned             : $POPACCESS$\n"
        "Remote Message Control Turned            : $REMOTECONTROL$\n\n"
    ),
    "mimetype.dat": (
        "[MimeTypes]\nTXT=text/plain\nJPG=image/jpeg\nGIF=image/gif\nBMP=image/bmp\nWAV=audio/basic\nH=c/headerfile\n"
        "HPP=c++/headerfile\nC=c/sourcefile\nCPP=c++/sourcefile\nEXE=application/octet-stream\nCOM=application/octet-stream\n"
    ),
    "rfc822.mbf": (
        "# rfc822.mbf - mailbox format for standard RFC822 translations\n# version 1.0\n"
        "$HEADERS$\nX-MBF-FILE: Korvane Gateway to RFC822 (RFC822.MBF v1.0)\n"
        "\n$BODY$"
    ),
    "domains.dat": (
        "# Domain Translation Table\n#\n# Note: Lines beginning with # are comments\n# Create entries of the form:\n"
        "# Original Domain Name    =     New Domain Name\n# Examples:\n#\n"
        "# mail.example.org = example.org\n# example.net    = WORKGROUP\n# mail.example.com = example.org\n\n"
    ),
    "firewall.dat": (
        "# Connection Firewall Table\n#\n# Note: Lines beginning with # are comments\n# This file lists IP numbers only.  The 'PreventOrAllow' switch in the\n"
        "# INI file determines if the following IP list is inclusive or exclusive.\n# The '*' wildcard character can be used to define a range of IP numbers.\n#\n# Examples:\n"
        "#\n# (PreventOrAllow set to ALLOW)\n# *.*.*.*        ; allows all IP's to connect\n# 198.51.100.*   ; allow only IP's from 198.51.100.0 to 198.51.100.255 to connect\n"
        "# 203.0.113.239 ; allow this specific IP to connect\n#\n# (PreventOrAllow set to PREVENT)\n# *.*.*.*        ; prevent all connections\n# 198.51.100.*   ; prevent any 198.51.100 IP from connecting\n# 203.0.113.239 ; prevent this specific IP from connecting\n\n"
        "*.*.*.*\n"
    ),
    "killfile.sup": (
        "# Message Suppression/Kill File\n#\n"
        "# Note: Lines beginning with # are comments\n#\n# This file lists email addresses only.  Messages originating from or arriving\n"
        "# at the server from individuals named in this list will be summarily deleted.\n#\n# Examples:\n"
        "#\n# someone@example.com\n\n"
    ),
    "listwarn.dat": (
        "# List Message Warning File\n#\n# Note: Lines beginning with # are comments.   The text in this file will be\n# appended to the beginning of each message posted to a mailing list.  Each\n"
        "# line of the appended text may use the $LISTNAME$ macro which will expand to\n# the name of the mailing list (you can use $LISTNAME$@$DOMAINNAME$ if you\n# need the complete email address of the list.  You can also use the $POSTER$\n"
        "# macro and retrieve the address of the message poster.\nWarning!  You should be aware that by replying to this message you are\n"
        "submitting a followup post to the entire $LISTNAME$ mailing list.\n\n"
    ),
    "modwarn.dat": (
        "# Moderated List Message Warning File\n#\n# Note: Lines beginning with # are comments.   The text in this file will be\n"
        "# appended to the beginning of each message posted to a moderated mailing\n# list.  Each line of the appended text may use the $LISTNAME$ macro which\n# will expand to the name of the mailing list (you can use\n"
        "# $LISTNAME$@$DOMAINNAME$ if you need the complete email address of the\n# list. You can also use the $POSTER$ macro and retrieve the address of\n# the message poster.\n"
        "Moderated message to list {$LISTNAME$};\nPosted by ($POSTER$)\n\n"
    ),
    "alias.dat": (
        "# Alias Translation Table\n#\n# Note: Lines beginning with # are comments\n# Create entries of the form:\n"
        "# Alias Name    =    Mailbox Name\n# Examples:\n#\n"
        "# netsurfer = tobin\n# postmaster = mira\n# listserv = korvane\n"
        "#\n# Note: Do not include domain name!\n\n"
        "listserv = korvane\n"
        "listserver = korvane\n"
        "list-serv = korvane\n"
    ),
}
