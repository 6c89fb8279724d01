"""Administration from the command line: accounts, lists, aliases, the firewall, suppression and
catalogs, changed with the server stopped (the tool holds the home's lock) and with it running
(the change goes through the server, which serves it at once)."""

import os
import poplib
import subprocess
import unittest

from korvane_e2e import BIN, HomeTestCase, READY_DOMAIN, ini, record, run_korvane

SERVER = record("Korvane", "Korvane Server", "users/korvane/", "users/korvane/files/",
                "korvane", "kpw", "NNYN")
JO = record("jo", "Jo Brown", "users/jo/", "users/jo/files/", "jo", "jopw")
JOAN = record("joan", "Joan Smith", "users/joan/", "users/joan/files/", "joan", "joanpw")


class Admin(HomeTestCase):
    def setUp(self):
        super().setUp()
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN}))
        self.write("userlist.dat", SERVER + JO + JOAN)

    def admin(self, *words, ok=True):
        result = run_korvane("--home", self.home, *words)
        if ok:
            self.assertEqual(result.returncode, 0, result.stderr.decode())
        return result

    def refused(self, *words):
        result = self.admin(*words, ok=False)
        self.assertEqual(result.returncode, 3, result.stdout.decode())
        return result.stderr.decode()

    def records(self):
        data = self.read("userlist.dat").decode("latin-1")
        return [line for line in data.split("\r\n") if line]

    def pop_login(self, user, password):
        client = poplib.POP3("127.0.0.1", self.pop_port, timeout=10)
        try:
            client.user(user)
            client.pass_(password)
            return True
        except poplib.error_proto:
            return False
        finally:
            client.quit()


    def queue_round(self):
        """queue list/show/retry/delete on two messages waiting for another host."""
        os.makedirs(self.path("badmsgs"), exist_ok=True)
        for n in (0, 1):
            self.write("mlspool/KV000%d.MSG" % n,
                       "From: mary@example.net\r\nTo: carl%d@remote.example\r\n"
                       "Subject: waiting %d\r\n\r\nbody\r\n" % (n, n))
        listing = self.admin("queue", "list").stdout.decode()
        for word in ("KV0000", "KV0001", "carl0@remote.example", "carl1@remote.example"):
            self.assertIn(word, listing)
        self.assertIn("Subject: waiting 1", self.admin("queue", "show", "KV0001").stdout.decode())
        self.assertNotEqual(self.admin("queue", "show", "KV0009", ok=False).returncode, 0)
        self.admin("queue", "retry", "all")
        # Without --yes a message goes to the bad message directory; with it, it is gone.
        self.admin("queue", "delete", "KV0000")
        self.assertEqual(self.files("mlspool"), ["KV0001.MSG"])
        bad = [n for n in self.files("badmsgs") if n.endswith(".MSG")]
        self.assertEqual(len(bad), 1)
        self.assertIn(b"carl0@remote.example", self.read("badmsgs/" + bad[0]))
        self.admin("queue", "delete", "KV0001", "--yes")
        self.assertEqual([n for n in self.files("mlspool") if n.endswith(".MSG")], [])
        self.assertEqual(len([n for n in self.files("badmsgs") if n.endswith(".MSG")]), 1)
        self.assertNotIn("KV0001", self.admin("queue", "list").stdout.decode())


class Stopped(Admin):
    """No server runs: the tool changes the files itself."""

    def test_queue_tools(self):
        self.queue_round()

    def test_account_add_edit_delete(self):
        out = self.admin("account", "add", "ann", "--name", "Ann Example", "--password",
                         "s3cret").stdout.decode()
        self.assertIn("ann", out)
        recs = self.records()
        self.assertEqual(len(recs), 4)
        ann = [r for r in recs if r.startswith("ann ")][0]
        self.assertEqual(len(ann), 300)
        self.assertEqual(ann[30:60].rstrip(), "Ann Example")
        self.assertEqual(ann[260:280].rstrip(), "s3cret")
        self.assertTrue(os.path.isdir(self.path(ann[60:150].rstrip())))
        # The welcome message waits in the RAW directory; Everyone follows the accounts.
        self.assertEqual(len(self.files("rawfiles")), 1)
        self.assertIn(b"ann (Ann Example)", self.read("Everyone.grp"))

        listing = self.admin("account", "list").stdout.decode().splitlines()
        self.assertEqual([line.split()[0] for line in listing], ["ann", "jo", "joan", "Korvane"])

        self.admin("account", "edit", "ann", "--password", "n3w", "--forward", "a@example.net")
        ann = [r for r in self.records() if r.startswith("ann ")][0]
        self.assertEqual(ann[260:280].rstrip(), "n3w")
        self.assertEqual(ann[281], "Y")
        self.assertIn(b"ann=a@example.net", self.read("forward.dat"))

        # The account named exactly goes, never one whose real name merely begins like it.
        self.admin("account", "delete", "jo")
        mailboxes = [r[:30].rstrip() for r in self.records()]
        self.assertEqual(sorted(mailboxes), ["Korvane", "ann", "joan"])
        self.assertNotIn(b"Jo Brown", self.read("Everyone.grp"))

    def test_account_refusals(self):
        before = self.read("userlist.dat")
        cases = [
            (("account", "delete", "Korvane"), "You can't delete this account."),
            (("account", "delete", "Jo Brown"), "No account has the mailbox Jo Brown."),
            (("account", "delete", "j"), "No account has the mailbox j."),
            (("account", "add", "joan", "--name", "Joan Again"), "That mailbox is currently in use"),
            (("account", "add", "x", "--name", "postmaster"), "That name is reserved for Korvane"),
            (("account", "add", "a@b", "--name", "A B"), "Mailbox names must not include"),
            (("account", "edit", "Korvane", "--name", "Other"), "server account"),
            (("account", "edit", "jo", "--mailbox", "JOAN"), "That mailbox is currently in use"),
        ]
        for words, text in cases:
            with self.subTest(words=words):
                err = self.refused(*words)
                self.assertIn(text, err)
                self.assertNotIn("Click OK", err)
        self.assertEqual(self.read("userlist.dat"), before)
        # Not understood at all: exit 2 with the usage.
        result = self.admin("account", "add", "--colour", "red", ok=False)
        self.assertEqual(result.returncode, 2)
        self.assertIn("unknown option --colour", result.stderr.decode())

    def test_pop_name_taken_names_its_holder(self):
        before = self.read("userlist.dat")
        err = self.refused("account", "add", "ann", "--name", "Ann", "--pop-name", "JOAN")
        self.assertIn("used by the account joan", err)
        self.assertIn("--pop-name", err)
        self.assertEqual(self.read("userlist.dat"), before)
        self.admin("account", "add", "ann", "--name", "Ann", "--pop-name", "ann2",
                   "--password", "pw")

    def test_help_on_every_command(self):
        """Each command and subcommand prints its usage and exits 0, touching nothing."""
        before = self.read("userlist.dat")
        cases = [
            (("help",), ["account add", "queue delete", "check-config", "catalog add-file"]),
            (("account", "--help"), ["account list", "account delete MAILBOX"]),
            (("account", "add", "--help"), ["--pop-name N", "--remote-control"]),
            (("help", "queue", "retry"), ["queue retry ID|all"]),
            (("check-config", "--help"), ["check-config", "exit 1"]),
            (("--help",), ["--command", "help"]),
        ]
        for words, texts in cases:
            with self.subTest(words=words):
                out = self.admin(*words).stdout.decode()
                for text in texts:
                    self.assertIn(text, out)
        self.assertNotIn("queue", self.admin("account", "--help").stdout.decode())
        result = self.admin("account", "fly", "--help", ok=False)
        self.assertEqual(result.returncode, 2)
        self.assertIn("unknown command: account fly", result.stderr.decode())
        self.assertEqual(self.read("userlist.dat"), before)

    def test_lists(self):
        self.admin("list", "create", "staff", "jo", "bob@example.net", "--moderator", "jo")
        data = self.read("staff.grp").decode("latin-1")
        self.assertTrue(data.startswith("# Group Definition Table\r\n"))
        self.assertIn("; Subscriptions = Y\r\n; ReadOnly = N\r\n; Moderator = jo\r\n\r\n"
                      "jo (Jo Brown)\r\nbob@example.net\r\n", data)
        self.admin("list", "add-member", "Staff", "joan")
        self.assertIn("joan (Joan Smith)", self.admin("list", "show", "staff").stdout.decode())
        self.refused("list", "add-member", "staff", "joan@example.org")
        self.admin("list", "remove-member", "staff", "bob@example.net")
        self.assertNotIn(b"bob@example.net", self.read("staff.grp"))
        self.assertIn("Staff", self.admin("list", "list").stdout.decode().split())

        before = self.read("staff.grp")
        for words, text in [
            (("list", "create", "STAFF", "x@y.z"), "exists already"),
            (("list", "create", "joan", "x@y.z"), "mailbox of an account"),
            (("list", "create", "korvane", "x@y.z"), "reserved"),
            (("list", "create", "ninechars", "x@y.z"), "Groups must have a name from 1 to 8"),
            (("list", "delete", "everyone"), "You can't delete this group."),
            (("list", "add-member", "Everyone", "x@y.z"), "follows the accounts"),
        ]:
            with self.subTest(words=words):
                self.assertIn(text, self.refused(*words))
        self.assertEqual(self.read("staff.grp"), before)
        self.assertFalse(os.path.exists(self.path("joan.grp")))
        self.admin("list", "delete", "staff")
        self.assertFalse(os.path.exists(self.path("staff.grp")))

    def test_tables(self):
        self.admin("alias", "add", "sales", "JOAN")
        alias = self.read("alias.dat").decode("latin-1")
        self.assertTrue(alias.startswith("# Alias Translation Table\r\n"))
        self.assertTrue(alias.endswith("list-serv = korvane\r\nsales = joan\r\n"))
        self.assertIn("That alias is already in use.", self.refused("alias", "add", "SALES", "jo"))
        self.assertIn("conflicts with an existing mailbox", self.refused("alias", "add", "jo", "joan"))
        self.refused("alias", "add", "help", "nobody")
        self.admin("alias", "remove", "Sales")
        self.assertNotIn(b"sales", self.read("alias.dat"))

        self.admin("firewall", "add", "10.1.2.*")
        self.admin("firewall", "remove", "*.*.*.*")
        self.assertEqual(self.admin("firewall", "list").stdout.decode(), "mode: ALLOW\n10.1.2.*\n")
        self.assertTrue(self.read("firewall.dat").endswith(b"\r\n\r\n10.1.2.*\r\n"))
        self.admin("firewall", "mode", "prevent")
        self.assertIn(b"AllowOrPrevent=PREVENT", self.read("korvane.ini"))
        # Removing the last entry leaves the table open to all, never shut.
        out = self.admin("firewall", "remove", "10.1.2.*").stdout.decode()
        self.assertIn("*.*.*.*", out)
        self.assertEqual(self.admin("firewall", "list").stdout.decode(), "mode: ALLOW\n*.*.*.*\n")

        self.admin("suppress", "add", "Spammer@Example.com")
        self.assertTrue(self.read("killfile.sup").endswith(b"\r\nSpammer@Example.com\r\n"))
        self.admin("suppress", "remove", "spammer@example.com")
        self.assertNotIn(b"Spammer", self.read("killfile.sup"))

    def test_catalogs(self):
        self.write("pub/readme.txt", "hello")
        readme = self.path("pub", "readme.txt")
        self.admin("catalog", "add", "docs", "--password", "Pw", readme)
        self.assertEqual(self.read("docs.cat"), ("Pw\r\n%s\r\n" % readme).encode())
        self.admin("catalog", "add-file", "docs", "/srv/other.txt")
        self.assertEqual(self.admin("catalog", "show", "docs").stdout.decode(),
                         "%s\n/srv/other.txt\n" % readme)
        self.admin("catalog", "remove-file", "docs", readme.upper())
        self.assertEqual(self.read("docs.cat"), b"Pw\r\n/srv/other.txt\r\n")
        self.assertIn("docs", self.admin("catalog", "list").stdout.decode().split())
        for words, text in [
            (("catalog", "add", "docs", "--password", "x"), "exists already"),
            (("catalog", "add", "new"), "You must specify a password for this catalog."),
            (("catalog", "add", "ninechars", "--password", "x"), "Catalogs must have a name"),
        ]:
            with self.subTest(words=words):
                self.assertIn(text, self.refused(*words))
        self.admin("catalog", "remove", "docs")
        self.assertFalse(os.path.exists(self.path("docs.cat")))


class Running(Admin):
    """A server runs in the home: the change goes through it and takes effect at once."""

    def test_queue_tools(self):
        self.start()  # the next queue run is an hour away: the messages stay queued
        self.queue_round()

    def test_changes_go_through_the_server(self):
        self.start()
        self.admin("account", "add", "ann", "--name", "Ann Example", "--pop-name", "ann",
                   "--password", "s3cret")
        # The running server knows the account without a restart.
        self.assertTrue(self.pop_login("ann", "s3cret"))
        self.assertIn(b"ann (Ann Example)", self.read("Everyone.grp"))
        self.assertIn("ann", self.admin("account", "list").stdout.decode().split())

        # The password read from standard input never shows in the process list.
        edit = subprocess.run([BIN, "--home", self.home, "account", "edit", "ann", "--password",
                               "-"], input=b"n3w\n", stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(edit.returncode, 0, edit.stderr.decode())
        self.assertFalse(self.pop_login("ann", "s3cret"))
        self.assertTrue(self.pop_login("ann", "n3w"))

        self.assertIn("You can't delete this account.", self.refused("account", "delete",
                                                                     "Korvane"))
        self.admin("list", "create", "team", "ann", "jo")
        self.assertIn("Team", self.admin("list", "list").stdout.decode().split())
        self.admin("alias", "add", "boss", "ann")
        self.assertIn(b"boss = ann", self.read("alias.dat"))

        # An editor's command number tells a headless server's administrator what to type.
        editor = run_korvane("--home", self.home, "--command", "330")
        self.assertEqual(editor.returncode, 3)
        self.assertIn("without windows: korvane --home %s account add" % self.home,
                      editor.stderr.decode())

        self.admin("account", "delete", "ann")
        self.assertFalse(self.pop_login("ann", "n3w"))
        self.assertTrue(self.pop_login("joan", "joanpw"))


if __name__ == "__main__":
    unittest.main()
