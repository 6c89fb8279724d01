"""The server's FETCH answers about stored messages against Dovecot's, as the reference where
the RFCs leave room: ENVELOPE, BODY, BODYSTRUCTURE, RFC822.SIZE, BODY[section]<partial>,
BINARY[part] and BINARY.SIZE for every part of the fixtures in tests/message/mime.

Dovecot's imap runs privately over a pipe (pre-authenticated, no listener) on a Maildir that
holds the fixtures; the server's side is imap_fetch_tool on the same files. Skipped when
either is missing.

Where the answers differ on purpose the test says so below (KNOWN DIFFERENCES)."""

import imaplib
import os
import pwd
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "message", "mime")
DOVECOT_IMAP = "/usr/lib/dovecot/imap"
TOOL = os.environ.get("KORVANE_IMAP_TOOL", "")

# Files kept as they are (bare LF line ends, or bytes a text editor would change); the others
# are stored with CR LF, as the server's own deliveries are.
AS_IS = {"bare-lf.eml", "eightbit.eml"}

# KNOWN DIFFERENCES: what differs on purpose:
# - bare-lf.eml: Dovecot counts the sizes in BODYSTRUCTURE on the file's bare LF but sends the
#   parts with CR LF; the server counts what it sends (CR LF).
# - broken.eml's ENVELOPE: Dovecot stops reading the To: field at the obsolete route; the
#   server reads the route, the group and the addresses after it.
# - BINARY[] and BINARY of a multipart or message/rfc822 part: Dovecot decodes every part
#   inside and rewrites their headers; the server sends such a section as it is stored (a
#   composite part has no transfer encoding of its own).
# - BINARY.SIZE of a part in a message where another part has an unknown transfer encoding:
#   Dovecot refuses it (UNKNOWN-CTE) although it sends BINARY of the same part; the server
#   gives the size of what BINARY sends.
# - BODY[n] of a multipart whose close delimiter is followed at once by the enclosing
#   boundary ("--inner--" CR LF "--outer"): that CR LF begins the enclosing delimiter (RFC 2046
#   5.1.1), so the server ends the part after "--inner--"; Dovecot keeps the CR LF in it.
SKIP_STRUCTURE = {"bare-lf.eml"}
SKIP_ENVELOPE = {"broken.eml"}


def parse_values(data, count=None):
    """Values in IMAP syntax (lists, quoted strings, literals, NIL, numbers, atoms)."""
    values = []
    pos = 0

    def skip(p):
        while p < len(data) and data[p:p + 1] in (b" ", b"\r", b"\n"):
            p += 1
        return p

    def value(p):
        p = skip(p)
        c = data[p:p + 1]
        if c == b"(":
            items = []
            p += 1
            while True:
                p = skip(p)
                if data[p:p + 1] == b")":
                    return items, p + 1
                v, p = value(p)
                items.append(v)
        if c == b'"':
            out = bytearray()
            p += 1
            while data[p:p + 1] != b'"':
                if data[p:p + 1] == b"\\":
                    p += 1
                out += data[p:p + 1]
                p += 1
            return bytes(out), p + 1
        if c == b"{" or data[p:p + 2] == b"~{":
            close = data.index(b"}", p)
            n = int(data[data.index(b"{", p) + 1:close])
            start = close + 3  # "}" CR LF
            return data[start:start + n], start + n
        end = p
        depth = 0
        while end < len(data):
            ch = data[end:end + 1]
            if ch == b"[":
                depth += 1
            elif ch == b"]":
                depth -= 1
            elif depth == 0 and ch in (b" ", b")", b"\r", b"\n"):
                break
            end += 1
        word = data[p:end]
        if word == b"NIL":
            return None, end
        if word.isdigit():
            return int(word), end
        return word, end

    while skip(pos) < len(data) and (count is None or len(values) < count):
        v, pos = value(pos)
        values.append(v)
    return values


class Dovecot:
    """A private Dovecot imap on a Maildir, over a pipe."""

    def __init__(self, root, files):
        self.root = root
        maildir = os.path.join(root, "Maildir")
        for sub in ("cur", "new", "tmp"):
            os.makedirs(os.path.join(maildir, sub))
        for n, path in enumerate(files, 1):
            name = "%d.M1P1.korvane:2," % (1700000000 + n)  # Dovecot orders by this time
            shutil.copyfile(path, os.path.join(maildir, "cur", name))
        config = os.path.join(root, "dovecot.conf")
        lines = ["mail_location = maildir:%s" % maildir,
                 "log_path = %s" % os.path.join(root, "dovecot.log"),
                 "ssl = no"]
        if os.geteuid() == 0:
            # Dovecot gives no mail to root: the files go to nobody.
            user = pwd.getpwnam("nobody")
            for dirpath, dirnames, filenames in os.walk(root):
                for name in dirnames + filenames:
                    os.chown(os.path.join(dirpath, name), user.pw_uid, user.pw_gid)
            os.chown(root, user.pw_uid, user.pw_gid)
            lines += ["mail_uid = %d" % user.pw_uid, "mail_gid = %d" % user.pw_gid]
            name = "nobody"
        else:
            name = pwd.getpwuid(os.getuid()).pw_name
            lines += ["mail_uid = %d" % os.getuid(), "mail_gid = %d" % os.getgid()]
        with open(config, "w") as f:
            f.write("\n".join(lines) + "\n")
        command = "USER=%s HOME=%s %s -c %s" % (name, root, DOVECOT_IMAP, config)
        self.imap = imaplib.IMAP4_stream(command)
        self.imap.select("INBOX", readonly=True)

    def fetch(self, seq, item):
        typ, data = self.imap.fetch(str(seq), "(%s)" % item)
        if typ != "OK":
            return "NO"
        raw = b""
        for piece in data:
            if isinstance(piece, tuple):
                raw += piece[0] + b"\r\n" + piece[1]
            else:
                raw += piece + b"\r\n"
        # "N (KEY VALUE ...)" responses (Dovecot may send the UID in one of its own).
        values = parse_values(raw)
        pairs = []
        for i in range(0, len(values) - 1, 2):
            if values[i] == seq and isinstance(values[i + 1], list):
                pairs += values[i + 1]
        for k, v in zip(pairs[0::2], pairs[1::2]):
            if k not in (b"UID", b"FLAGS"):
                return v
        raise AssertionError("no answer for %s: %r" % (item, raw))

    def close(self):
        try:
            self.imap.logout()
        except Exception:
            pass


def part_paths(structure, prefix=""):
    """The part numbers of a BODYSTRUCTURE value, with whether each is composite."""
    out = []
    if isinstance(structure[0], list):  # multipart
        n = 0
        for child in structure:
            if not isinstance(child, list):
                break
            n += 1
            path = prefix + str(n)
            out.append((path, isinstance(child[0], list) or
                        (child[0].lower() == b"message" and child[1].lower() == b"rfc822")))
            out += part_paths(child, path + ".")
    else:
        if structure[0].lower() == b"message" and structure[1].lower() == b"rfc822":
            out += part_paths(structure[8], prefix)
        elif prefix == "":
            out.append(("1", False))
    return out


@unittest.skipUnless(os.path.exists(DOVECOT_IMAP), "Dovecot's imap is not installed")
@unittest.skipUnless(TOOL and os.path.exists(TOOL), "KORVANE_IMAP_TOOL names no program")
class ImapStructureTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="korvane-imap-")
        os.chmod(self.tmp, 0o755)
        names = sorted(n for n in os.listdir(FIXTURES) if n.endswith(".eml"))
        self.files = []
        for name in names:
            with open(os.path.join(FIXTURES, name), "rb") as f:
                data = f.read()
            if name not in AS_IS:
                data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
            path = os.path.join(self.tmp, name)
            with open(path, "wb") as f:
                f.write(data)
            self.files.append((name, path))
        try:
            self.dovecot = Dovecot(os.path.join(self.tmp, "dovecot"), [p for _, p in self.files])
        except Exception as e:
            shutil.rmtree(self.tmp, ignore_errors=True)
            self.skipTest("Dovecot could not start: %s" % e)

    def tearDown(self):
        self.dovecot.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def ours(self, path, items):
        out = subprocess.run([TOOL, path] + items, capture_output=True, check=True).stdout
        return [("NO" if v == b"NO" else v) for v in parse_values(out, len(items))]

    def test_fetch_answers_match_dovecot(self):
        compared = 0
        for seq, (name, path) in enumerate(self.files, 1):
            structure = self.dovecot.fetch(seq, "BODYSTRUCTURE")
            items = ["RFC822.SIZE", "BODY.PEEK[]", "BODY.PEEK[HEADER]", "BODY.PEEK[TEXT]",
                     "BODY.PEEK[]<10.20>", "BODY.PEEK[]<100000.5>", "BODY.PEEK[9]",
                     "BODY.PEEK[HEADER.FIELDS (From To Subject X-None)]",
                     "BODY.PEEK[HEADER.FIELDS.NOT (Received From Content-Type)]"]
            if name not in SKIP_STRUCTURE:
                items += ["BODYSTRUCTURE", "BODY"]
            if name not in SKIP_ENVELOPE:
                items.append("ENVELOPE")
            for path_number, composite in part_paths(structure):
                items += ["BODY.PEEK[%s]" % path_number, "BODY.PEEK[%s.MIME]" % path_number,
                          "BODY.PEEK[%s.HEADER]" % path_number, "BODY.PEEK[%s.TEXT]" % path_number]
                if not composite:
                    items += ["BINARY.PEEK[%s]" % path_number, "BINARY.SIZE[%s]" % path_number]
            ours = self.ours(path, items)
            binary_ok = False
            for item, mine in zip(items, ours):
                theirs = self.dovecot.fetch(seq, item)
                if item.startswith("BINARY.PEEK"):
                    binary_ok = theirs != "NO"
                if item.startswith("BINARY.SIZE") and theirs == "NO" and binary_ok:
                    continue  # see KNOWN DIFFERENCES
                if (isinstance(mine, bytes) and mine.endswith(b"--") and
                        theirs == mine + b"\r\n"):
                    continue  # see KNOWN DIFFERENCES
                self.assertEqual(mine, theirs, "%s %s" % (name, item))
                compared += 1
        self.assertGreater(compared, 100)


if __name__ == "__main__":
    unittest.main()
