/*
 * Holds the program's fixed texts: a message table looked up by numeric id, a socket error table
 * looked up by code, and default contents for support files. Both tables are function-local static
 * maps built on first use, and lookups return views into string literals, so each text lasts for
 * the whole run without copying. An unknown id gives an empty view, and an unknown socket code
 * gives a fixed fallback text.
 */
#include "base/Strings.h"

#include <map>

namespace korvane::text {

namespace {

// Returned by reference so every lookup shares the one map.
const std::map<int, std::string_view>& Table() {
    // Built once, on the first call; the language makes that first construction thread-safe. The
    // entries holding %s, %d or %ld are printf-style formats, so callers must pass arguments in
    // that order and of those types, a long for %ld. Reply texts start right after a three-digit
    // code: a leading space marks the last line of a reply and a leading hyphen a line that more
    // lines follow. Dialog texts carry their own "\r\n" breaks.
    static const std::map<int, std::string_view> table = {
        {8516,
         "Taking this action will terminate the mail server.\r\n\r\nAre you sure you want to do "
         "this?"},
        {8580,
         "The setup process could not create a required account called Korvane.  This problem "
         "could be the result of an invalid template string.  Please check your template settings "
         "in KORVANE.INI and verify that they will produce a valid user account."},
        {8581,
         "Your domain settings and server setup information was missing or found to be damaged in "
         "some way upon program startup.  A default set of server settings has been put in place "
         "as a result of this condition.  You should look at the settings provided to insure that "
         "they are workable for you."},
        {8582, "\r\n\r\nClick OK to inspect the default settings."},
        {8583,
         "Since your domain setup was incomplete at server startup, you may have not yet had a "
         "chance to enter your account template strings.  These strings are useful for automating "
         "the account setup process."},
        {8584, "\r\n\r\nClick OK to enter this information."},
        {8585,
         "Winsock TCP/IP stack couldn't be initialized.  Korvane will attempt to re-initialize the "
         "TCP/IP stack at each scheduled queue run."},
        {8586,
         "Smtp and/or Pop3 sockets couldn't be initialized.  Korvane will attempt to re-initialize "
         "these sockets at each scheduled queue run."},
        {8590,
         "You must specify a domain name for the mail server to use.  Alternatively, you can "
         "select the \"Auto Detect Domain Name\" option and the server will attempt to detect the "
         "current domain name dynamically.\r\n\r\nMake changes and try again."},
        {8591,
         "You must specify an IP address for the mail server to use.  Alternatively, you can "
         "select the \"Auto Detect IP Address\" option and the server will attempt to detect the "
         "current IP address dynamically.\r\n\r\nMake changes and try again."},
        {8592, "The bad message storage directory doesn't exist.\r\n\r\nCreate it now?"},
        {8593, "Directory couldn't be created!\r\nRespecify?"},
        {8594, "The mail spool storage directory doesn't exist.\r\n\r\nCreate it now?"},
        {8595, "Directory couldn't be created!\r\nRespecify?"},
        {8596, "The RAW file storage directory doesn't exist.\r\n\r\nCreate it now?"},
        {8597, "Directory couldn't be created!\r\nRespecify?"},
        {8598, "The inbound SMTP storage directory doesn't exist.\r\n\r\nCreate it now?"},
        {8599, "Directory couldn't be created!\r\nRespecify?"},
        {8600,
         "Please do not specify a filename when providing the log file path.\r\n\r\nClick OK to "
         "continue"},
        {8601, "The log file storage directory doesn't exist.\r\n\r\nCreate it now?"},
        {8602, "Directory couldn't be created!\r\nRespecify?"},
        {8603,
         "You must specify an email gateway host name for the server to use.\r\n\r\nClick OK to "
         "continue"},
        {8604, "Cancel setup parameter editing?\r\n\r\nAre you sure?"},
        // SMTP server replies: the text after the reply code.
        {8801, " %s ESMTP service ready using %s %s!"},
        {8802, " %s Hello %s, pleased to meet you"},
        {8803, "-%s Hello %s, ESMTP hello!"},
        {8804, " <%s>, Sender accepted"},
        {8805, " <%s>, Recipient ok"},
        {8806, "-<%s>, Recipient ok"},
        {8809, " Enter mail, end with <CRLF>.<CRLF>"},
        {8810, " See ya in cyberspace"},
        {8811, " What? I don't understand that."},
        {8812, " Ok, message saved"},
        {8814, " Sorry, try later.  Can't create temporary mail file. :("},
        {8815, " RSET?  Well, OK."},
        {8816, " Why is there an NOOP instruction?"},
        {8817, " Yeah, I know that one.  He (or she) is %s <%s>."},
        {8818, " %s?  Never heard of 'em."},
        {8821, " %s?  There's no mailing list here by that name."},
        {8823, " Hey!  I don't let remote systems TURN on me."},
        {8824, " Help system currently inactive."},
        {8825, "-%s <%s>"},
        {8826, " %s <%s>"},
        // SMTP client commands.
        {8827, "HELO %s"},
        {8828, "MAIL From: <%s>"},
        {8829, "RCPT To: <%s>"},
        {8830, "DATA"},
        {8831, "QUIT"},
        {8833, " Hey!  Your commands are out of sequence!"},
        {8834, "-VRFY"},
        {8835, " EXPN"},
        {8837, "Smtp session successful, %ld bytes transferred!"},
        {8838, "Smtp session abnormally terminated, %ld bytes transferred!"},
        {8850, " Sorry, try later.  Can't save your message. :("},
        {8851, " Line too long."},
        {8852, " %s?  That mailing list has no members."},
        {8853, " 4.5.3 Too many recipients"},
        {8854, " Syntax error in the recipient address."},
        // POP3 server replies.
        {8900, "+OK %s Pop service ready using %s %s at %s"},
        {8901, "+OK %s... Recipient ok"},
        {8903, "-ERR that command is valid only in the AUTHORIZATION state!"},
        {8904, "-ERR that command is valid only in the TRANSACTION state!"},
        {8906, "+OK %s... see ya in cyberspace"},
        {8907, "-ERR invalid password!"},
        {8908, "+OK %s's mailbox has %d total messages (%ld octets)."},
        {8909, "+OK %d %ld"},
        {8911, "%d %ld"},
        {8912, "+OK %ld octets"},
        {8913, "+OK message %d deleted"},
        {8914, "-ERR unknown Pop command!"},
        {8917, "%d %s"},
        {8919, "-ERR no such message"},
        {8920, "-ERR no such message, only %d messages are present in your inbox"},
        {8921, "+OK"},
        {8922, "+OK %s %s Pop Server signing off (mailbox empty)"},
        {8923, "+OK %s %s Pop Server signing off (%d messages left)"},
        {8924, "-ERR message %d already marked for deletion"},
        // POP3 collection commands.
        {8925, "USER %s"},
        {8926, "PASS %s"},
        {8927, "STAT"},
        {8929, "RETR %d"},
        {8930, "DELE %d"},
        {8931, "QUIT"},
        {8932, "NOOP"},
        {8933, "-ERR maildrop already locked"},
        {8934, "-ERR sorry, POP server too busy right now.  Try again later."},
        {8937, "Pop session complete, %ld bytes transferred!"},
        {8938, "Pop session timed out, %ld bytes transferred!"},
        {8950, "+OK %d %s"},
        {8951, "-ERR line too long"},
        {10001,
         "System was out of memory, executable file was corrupt, or relocations were invalid."},
        {10002, "File was not found."},
        {10003, "Path was not found."},
        {10005,
         "Attempt was made to dynamically link to a task, or there was a sharing or "
         "network-protection error."},
        {10006, "Library required separate data segments for each task."},
        {10008, "There was insufficient memory to start the application."},
        {10010, "Windows version was incorrect."},
        {10011,
         "Executable file was invalid. Either it was not a Windows application or there was an "
         "error in the .EXE image."},
        {10012, "Application was designed for a different operating system."},
        {10013, "Application was designed for MS-DOS 4.0."},
        {10014, "Type of executable file was unknown."},
        {10015,
         "Attempt was made to load a real-mode application (developed for an earlier version of "
         "Windows)."},
        {10016,
         "Attempt was made to load a second instance of an executable file containing multiple "
         "data segments that were not marked read-only."},
        {10019,
         "Attempt was made to load a compressed executable file. The file must be decompressed "
         "before it can be loaded."},
        {10020,
         "Dynamic-link library (DLL) file was invalid. One of the DLLs required to run this "
         "application was corrupt."},
        {10021, "Application requires Microsoft Windows 32-bit extensions."},
    };
    // Literals have static storage, so the views in the map never dangle.
    return table;
}

}  // namespace

// Callers get a view, not a copy; an id missing from the table gives an empty view.
std::string_view LoadString(int id) {
    // One ordered-map search, logarithmic in the number of entries.
    auto it = Table().find(id);
    return it == Table().end() ? std::string_view{} : it->second;
}

// Gives the text that the SocketError reason is built from.
std::string_view SocketErrorText(int code) {
    // Keyed by socket error code; each text opens with the symbolic name in parentheses, followed
    // by a short description.
    static const std::map<int, std::string_view> table = {
        {10004, "(WSAEINTR): Interrupted system call"},
        {10009, "(WSAEBADF): Bad file number"},
        {10013, "(WSAEACCES): Permission denied"},
        {10014, "(WSAEFAULT): Bad address passed"},
        {10022, "(WSAEINVAL): Invalid parameter passed"},
        {10024, "(WSAEMFILE): Too many open files"},
        {10035, "(WSAEWOULDBLOCK): Operation would block"},
        {10036, "(WSAEINPROGRESS): Operation is now in progress"},
        {10037, "(WSAEALREADY): Operation is already in progress"},
        {10038, "(WSAENOTSOCK): Socket operation on non-socket"},
        {10039, "(WSAEDESTADDRREQ): Destination address required"},
        {10040, "(WSAEMSGSIZE): Message is too long"},
        {10041, "(WSAEPROTOTYPE): The protocol is of the wrong type for the socket"},
        {10042, "(WSAENOPROTOOPT): The requested protocol is not available"},
        {10043, "(WSAEPROTONOSUPPORT): The requested protocol is not supported"},
        {10044, "(WSAESOCKTNOSUPPORT): The specified socket type is not supported"},
        {10045, "(WSAEOPNOTSUPP): The specified operation is not supported"},
        {10046, "(WSAEPFNOSUPPORT): The specified protocol family is not supported"},
        {10047, "(WSAEAFNOSUPPORT): The specified address family is not supported"},
        {10048, "(WSAEADDRINUSE): The specified address is already in use"},
        {10049, "(WSAEADDRNOTAVAIL): The requested address is unassignable"},
        {10050, "(WSAENETDOWN): The network appears to be down"},
        {10051, "(WSAENETUNREACH): The network is unreachable"},
        {10052, "(WSAENETRESET): The network dropped the connection on reset"},
        {10053, "(WSAECONNABORTED): Software caused a connection abort"},
        {10054, "(WSAECONNRESET): Connection was reset by peer"},
        {10055, "(WSAENOBUFS): Out of buffer space"},
        {10056, "(WSAEISCONN): Socket is already connected"},
        {10057, "(WSAENOTCONN): Socket is not presently connected"},
        {10058, "(WSAESHUTDOWN): Can't send data because socket is shut down"},
        {10059, "(WSAETOOMANYREFS): Too many references, unable to splice"},
        {10060, "(WSAETIMEDOUT): The connection timed out"},
        {10061, "(WSAECONNREFUSED): The connection was refused"},
        {10062, "(WSAELOOP): Too many symbolic link levels"},
        {10063, "(WSAENAMETOOLONG): File name is too long"},
        {10064, "(WSAEHOSTDOWN): The host appears to be down"},
        {10065, "(WSAEHOSTUNREACH): The host is unreachable"},
        {10066, "(WSAENOTEMPTY): The directory is not empty"},
        {10067, "(WSAEPROCLIM): There are too many processes"},
        {10068, "(WSAEUSERS): There are too many users"},
        {10069, "(WSAEDQUOT): The disk quota is exceeded"},
        {10070, "(WSAESTALE): Bad NFS file handle"},
        {10071, "(WSAEREMOTE): There are too many levels of remote in the path"},
        {10091, "(WSASYSNOTREADY): Network sub-system is not ready or unusable"},
        {10092, "(WSAVERNOTSUPPORTED): The requested version is not supported"},
        {10093, "(WSANOTINITIALISED): Socket system is not initialized"},
        {10101, "(WSAEDISCO): Disconnect"},
        {11001, "(WSAHOST_NOT_FOUND): The host was not found"},
        {11002, "(WSATRY_AGAIN): Non-authoritative host not found"},
        {11003, "(WSANO_RECOVERY): Non-recoverable error"},
        {11004, "(WSANO_DATA): No information of the requested type was available"},
    };
    // Unlike LoadString, a miss here still yields printable text.
    auto it = table.find(code);
    return it == table.end() ? std::string_view("(?\?\?): Unknown error or no error") : it->second;
}

// Default support files; "\n" is a line end (written as CR LF).
const std::string_view kDefaultHelp = "Your system administator has not yet written a help file.\n";
// Lines starting with "#" are comments in these files. The welcome text keeps its $NAME$ macros as
// plain text, including $INCLUDE <...>$ entries naming $ACCTINFOFILE$ and $HELPFILE$.
const std::string_view kDefaultWelcome =
    "#Welcome file\n\n"
    "Welcome $USERNAME$!\n\n"
    "Since you are new to this domain there are some things you should know:\n\n"
    "$INCLUDE <$ACCTINFOFILE$>$\n\n"
    "$INCLUDE <$HELPFILE$>$\n";
// The labels are padded with blanks so the colons line up in the written file; the password line
// is fixed text, not a macro.
const std::string_view kDefaultAccountInfo =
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
    "Remote Message Control Turned            : $REMOTECONTROL$\n\n";
// An INI-style section with one EXTENSION=type pair per line, extension keys written in upper
// case.
const std::string_view kDefaultMimeTypes =
    "[MimeTypes]\nTXT=text/plain\nJPG=image/jpeg\nGIF=image/gif\nBMP=image/bmp\nWAV=audio/"
    "basic\nH=c/headerfile\n"
    "HPP=c++/headerfile\nC=c/sourcefile\nCPP=c++/sourcefile\nEXE=application/"
    "octet-stream\nCOM=application/octet-stream\n";
// $HEADERS$ is followed by one fixed header line and then an empty line, which separates headers
// from $BODY$ as in a mail message.
const std::string_view kDefaultRfc822Mbf =
    "# rfc822.mbf - mailbox format for standard RFC822 translations\n# version 1.0\n"
    "$HEADERS$\nX-MBF-FILE: Korvane Gateway to RFC822 (RFC822.MBF v1.0)\n"
    "\n$BODY$";
// Every line is a comment, so the default table maps no domains.
const std::string_view kDefaultDomainMap =
    "# Domain Translation Table\n#\n# Note: Lines beginning with # are comments\n# Create entries "
    "of the form:\n"
    "# Original Domain Name    =     New Domain Name\n# Examples:\n#\n"
    "# mail.example.org = example.org\n# example.net    = WORKGROUP\n# mail.example.com = "
    "example.org\n\n";
// Entries are dotted addresses with "*" per part and an optional "; comment", not the prefix form
// NetworkMask::Parse reads. The only active line, "*.*.*.*", matches every address, so by the
// file's own notes the default allows all under ALLOW and prevents all under PREVENT.
const std::string_view kDefaultFirewall =
    "# Connection Firewall Table\n#\n# Note: Lines beginning with # are comments\n# This file "
    "lists IP numbers only.  The 'PreventOrAllow' switch in the\n"
    "# INI file determines if the following IP list is inclusive or exclusive.\n# The '*' wildcard "
    "character can be used to define a range of IP numbers.\n#\n# Examples:\n"
    "#\n# (PreventOrAllow set to ALLOW)\n# *.*.*.*        ; allows all IP's to connect\n# "
    "198.51.100.*   ; allow only IP's from 198.51.100.0 to 198.51.100.255 to connect\n"
    "# 203.0.113.239 ; allow this specific IP to connect\n#\n# (PreventOrAllow set to PREVENT)\n# "
    "*.*.*.*        ; prevent all connections\n# 198.51.100.*   ; prevent any 198.51.100 IP from "
    "connecting\n# 203.0.113.239 ; prevent this specific IP from connecting\n\n"
    "*.*.*.*\n";
// Comments only, so by default no address is listed.
const std::string_view kDefaultGlobalKill =
    "# Message Suppression/Kill File\n#\n"
    "# Note: Lines beginning with # are comments\n#\n# This file lists email addresses only.  "
    "Messages originating from or arriving\n"
    "# at the server from individuals named in this list will be summarily deleted.\n#\n# "
    "Examples:\n"
    "#\n# someone@example.com\n\n";
// After the comment lines, the two non-comment lines are the warning itself, with $LISTNAME$ left
// in them as a macro.
const std::string_view kDefaultListWarning =
    "# List Message Warning File\n#\n# Note: Lines beginning with # are comments.   The text in "
    "this file will be\n# appended to the beginning of each message posted to a mailing list.  "
    "Each\n"
    "# line of the appended text may use the $LISTNAME$ macro which will expand to\n# the name of "
    "the mailing list (you can use $LISTNAME$@$DOMAINNAME$ if you\n# need the complete email "
    "address of the list.  You can also use the $POSTER$\n"
    "# macro and retrieve the address of the message poster.\nWarning!  You should be aware that "
    "by replying to this message you are\n"
    "submitting a followup post to the entire $LISTNAME$ mailing list.\n\n";
// The braces and parentheses around $LISTNAME$ and $POSTER$ are literal text around the macros.
const std::string_view kDefaultModListWarning =
    "# Moderated List Message Warning File\n#\n# Note: Lines beginning with # are comments.   The "
    "text in this file will be\n"
    "# appended to the beginning of each message posted to a moderated mailing\n# list.  Each line "
    "of the appended text may use the $LISTNAME$ macro which\n# will expand to the name of the "
    "mailing list (you can use\n"
    "# $LISTNAME$@$DOMAINNAME$ if you need the complete email address of the\n# list. You can also "
    "use the $POSTER$ macro and retrieve the address of\n# the message poster.\n"
    "Moderated message to list {$LISTNAME$};\nPosted by ($POSTER$)\n\n";
// Three active entries send three list-server spellings to one mailbox; as the notes say, the
// mailbox side carries no domain.
const std::string_view kDefaultAlias =
    "# Alias Translation Table\n#\n# Note: Lines beginning with # are comments\n# Create entries "
    "of the form:\n"
    "# Alias Name    =    Mailbox Name\n# Examples:\n#\n"
    "# netsurfer = tobin\n# postmaster = mira\n# listserv = korvane\n"
    "#\n# Note: Do not include domain name!\n\n"
    "listserv = korvane\n"
    "listserver = korvane\n"
    "list-serv = korvane\n";

// A comment header only, with no member entries; the doubled backslashes in the example path come
// out as single ones in the text.
const std::string_view kGroupHeader =
    "# Group Definition Table\n"
    "#\n"
    "# Lines beginning with # are comments\n"
    "# Lines beginning with ; describe group properties:\n"
    "#\n"
    "# ; Subscriptions = Y (or N) - determines if subscription requests are honored\n"
    "# ; ReadOnly = Y (or N) - determines if the group is read only (no posting)\n"
    "# ; Moderator = mailbox@example.org - the group is moderated by the specified maildrop\n"
    "# ; WelcomeFile = c:\\mydir\\welcome.msg - new member welcome file\n"
    "#\n"
    "# Subsequent lines list the addresses of all group members.  Member entries\n"
    "# need not specify a domain if the mailbox is local to this server.\n";

}  // namespace korvane::text
