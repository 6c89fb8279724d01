"""What one transaction may cost the disk, through the real server: a recipient named again gets
one copy, and at most 100 recipients a transaction."""

import smtplib
import unittest

from korvane_e2e import HomeTestCase, READY_DOMAIN, ini, record

ANN = record("ann", "Ann Example", "users/ann/", "users/ann/files/", "ann", "secret")


class Recipients(HomeTestCase):
    def setUp(self):
        super().setUp()
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN}))
        self.write("userlist.dat", ANN)

    def test_a_recipient_named_again_gets_one_copy_and_100_are_the_most(self):
        self.start()
        with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=30) as smtp:
            smtp.ehlo("client.example")
            smtp.mail("s@example.net")
            for address in ("ann@example.org", "ann@example.org", "ANN@example.org"):
                self.assertEqual(smtp.rcpt(address)[0], 250)
            smtp.data(b"Subject: once\r\n\r\nhi\r\n")
            self.assertEqual(len(self.files("mlspool")), 1)

            smtp.mail("s@example.net")
            for i in range(100):
                self.assertEqual(smtp.rcpt("u%d@example.org" % i)[0], 250, i)
            self.assertEqual(smtp.rcpt("u100@example.org"),
                             (452, b"4.5.3 Too many recipients"))
            self.assertEqual(smtp.rcpt("u7@example.org")[0], 250)  # named before: taken
            smtp.data(b"Subject: many\r\n\r\nhi\r\n")
        self.assertEqual(len(self.files("mlspool")), 101)


if __name__ == "__main__":
    unittest.main()
