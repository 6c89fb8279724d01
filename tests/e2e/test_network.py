"""The network start of the real server: its listeners on the configured ports, and a port
that another program holds, reported (naming the port and why) while the other listener opens,
and opened at a later queue run."""

import socket
import unittest

from korvane_e2e import HomeTestCase, READY_DOMAIN, ini


def can_connect(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5):
            return True
    except OSError:
        return False


class NetworkStart(HomeTestCase):
    def setUp(self):
        super().setUp()
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN}))

    def test_listens_on_the_configured_ports(self):
        s = self.start()
        self.assertIn("Korvane Listening On Smtp Channel!", s.out)
        self.assertIn("Korvane Listening On Pop3 Channel", s.out)
        self.assertTrue(can_connect(self.smtp_port))
        self.assertTrue(can_connect(self.pop_port))
        self.assertEqual(s.err, [])
        self.assertEqual(s.stop(), 0)

    def test_port_in_use_is_reported_and_opened_at_a_later_queue_run(self):
        holder = socket.socket()
        holder.bind(("127.0.0.1", self.smtp_port))
        holder.listen(1)
        try:
            s = self.start()
            s.wait_for("Error attempting Smtp BindSocket()", stream="err")
            err = "\n".join(s.err)
            self.assertIn("Winsock Error 10048 (WSAEADDRINUSE): The specified address is already "
                          "in use", err)
            self.assertIn("Smtp and/or Pop3 sockets couldn't be initialized.", err)
            self.assertNotIn("Korvane Listening On Smtp Channel!", s.out)
            s.wait_for("The SMTP listener on [127.0.0.1] port %d could not be opened: Winsock "
                       "Error 10048" % self.smtp_port)
            # The other listener opens all the same.
            self.assertIn("Korvane Listening On Pop3 Channel", s.out)
            self.assertTrue(can_connect(self.pop_port))
        finally:
            holder.close()
        self.assertEqual(s.command("process-now").returncode, 0)
        s.wait_for("Korvane Listening On Smtp Channel!")
        self.assertTrue(can_connect(self.smtp_port))
        self.assertTrue(can_connect(self.pop_port))
        self.assertIsNone(s.proc.poll())


if __name__ == "__main__":
    unittest.main()
