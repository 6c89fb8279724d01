"""SRS against Mail::SRS (Debian's libmail-srs-perl), the scheme's original implementation:
addresses either side makes reverse on the other, SRS0 and SRS1, with the same secret."""
import os
import subprocess
import time
import unittest

TOOL = os.environ.get("SRS_TOOL", "srs_tool")
SECRET = "shared secret"

PERL = r'''
use Mail::SRS;
my ($command, $secret, $address, $alias) = @ARGV;
my $srs = Mail::SRS->new(Secret => $secret, MaxAge => 21, HashLength => 4);
if ($command eq "forward") { print $srs->forward($address, $alias), "\n"; }
else { my $r = eval { $srs->reverse($address) }; print defined $r ? "ok $r\n" : "refused\n"; }
'''


def perl(*args):
    return subprocess.run(["perl", "-e", PERL, *args], capture_output=True, text=True,
                          check=True, timeout=30).stdout.strip()


def ours(*args):
    return subprocess.run([TOOL, *args], capture_output=True, text=True, check=True,
                          timeout=30).stdout.strip()


class SrsInterop(unittest.TestCase):
    def test_each_side_reverses_the_other(self):
        now = str(int(time.time()))
        for sender in ("ann@origin.example", "Bob.Smith@Mixed.Example.ORG", "a=b+c@x.example"):
            with self.subTest(sender=sender):
                mine = ours("forward", SECRET, "fwd.example", sender, now)
                theirs = perl("forward", SECRET, sender, "fwd.example")
                self.assertEqual(mine, theirs)
                self.assertEqual(perl("reverse", SECRET, mine), "ok " + sender)
                self.assertEqual(ours("reverse", SECRET, "fwd.example", theirs, now),
                                 "ok " + sender)

    def test_srs1_both_ways(self):
        now = str(int(time.time()))
        srs0 = perl("forward", "first", "ann@origin.example", "first.example")
        mine = ours("forward", SECRET, "second.example", srs0, now)
        self.assertEqual(mine, perl("forward", SECRET, srs0, "second.example"))
        self.assertEqual(perl("reverse", SECRET, mine), "ok " + srs0)
        self.assertEqual(ours("reverse", SECRET, "second.example", mine, now), "ok " + srs0)

    def test_a_foreign_secret_is_refused(self):
        now = str(int(time.time()))
        theirs = perl("forward", "another secret", "ann@origin.example", "fwd.example")
        self.assertEqual(ours("reverse", SECRET, "fwd.example", theirs, now),
                         "refused the SRS address does not carry our hash")


if __name__ == "__main__":
    unittest.main()
