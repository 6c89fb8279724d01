"""DKIM against third-party implementations: messages dkim_tool signs verify with python3-dkim,
and messages python3-dkim signs verify in dkim_tool (RSA and Ed25519); opendkim-testmsg's
rsa-sha1 signatures are refused. The
keys are served from tables, never from DNS."""
import base64
import os
import subprocess
import tempfile
import unittest

import dkim

TOOL = os.environ.get("DKIM_TOOL", "dkim_tool")
NOW = 1781400000

HEADER = (b"From: Ann Example <ann@example.org>\r\n"
          b"To: Bob <bob@example.net>\r\n"
          b"Subject: Interop\r\n"
          b"Date: Mon, 14 Dec 2026 05:04:12 +0000\r\n"
          b"Message-ID: <interop@example.org>\r\n"
          b"MIME-Version: 1.0\r\n"
          b"Content-Type: text/plain; charset=utf-8\r\n")

BODIES = {
    "plain": b"Hello Bob,\r\n\r\nsee you at noon.\r\n",
    "8-bit": "Grüße aus Köln, à bientôt\r\n".encode("utf-8"),
    "dot lines": b".\r\n..\r\n.hidden line\r\nlast\r\n",
    "empty": b"",
    "long lines": b"x" * 4000 + b"\r\n" + b"word " * 300 + b"\r\n",
    "trailing empty lines": b"end\r\n\r\n\r\n\r\n",
    "blanks": b"  spaced \t out  \r\n\t\r\n",
}


def tool(*args, data=b""):
    done = subprocess.run([TOOL, *args], input=data, capture_output=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"dkim_tool {args} failed: {done.stderr.decode()}")
    return done.stdout


class DkimInterop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        cls.rsa_pem = os.path.join(d, "rsa.pem")
        cls.ed_pem = os.path.join(d, "ed.pem")
        cls.records = {
            b"rsa._domainkey.example.org.": tool("keygen", "rsa", "2048", cls.rsa_pem).strip(),
            b"ed._domainkey.example.org.": tool("keygen", "ed25519", "0", cls.ed_pem).strip(),
        }
        # Keys of the other side: a traditional RSA PEM (python3-dkim and opendkim read it) and
        # an Ed25519 seed in Base64 (the form python3-dkim signs with).
        cls.their_rsa = os.path.join(d, "their-rsa.pem")
        subprocess.run(["openssl", "genrsa", "-traditional", "-out", cls.their_rsa, "2048"],
                       check=True, capture_output=True)
        with open(cls.their_rsa, "rb") as f:
            cls.their_rsa_pem = f.read()
        public = subprocess.run(["openssl", "rsa", "-in", cls.their_rsa, "-pubout", "-outform",
                                 "DER"], check=True, capture_output=True).stdout
        import nacl.signing
        seed = nacl.signing.SigningKey.generate()
        cls.their_ed_seed = base64.b64encode(bytes(seed))
        ed_public = base64.b64encode(bytes(seed.verify_key)).decode()
        cls.zone = os.path.join(d, "zone")
        with open(cls.zone, "w") as z:
            for name, record in cls.records.items():
                z.write(f"{name.decode().rstrip('.')}\t{record.decode()}\n")
            z.write("their._domainkey.example.com\tv=DKIM1; k=rsa; p="
                    f"{base64.b64encode(public).decode()}\n")
            z.write(f"theired._domainkey.example.com\tv=DKIM1; k=ed25519; p={ed_public}\n")

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def dns(self, name, timeout=5):
        return self.records.get(name)

    def verify_ours(self, message):
        return tool("verify", self.zone, str(NOW), data=message).decode().splitlines()

    def test_what_we_sign_verifies_in_python_dkim(self):
        for name, body in BODIES.items():
            message = HEADER + b"\r\n" + body
            for pem, selector in ((self.rsa_pem, "rsa"), (self.ed_pem, "ed")):
                with self.subTest(body=name, selector=selector):
                    signed = tool("sign", pem, "example.org", selector, str(NOW), data=message)
                    self.assertTrue(dkim.verify(signed, dnsfunc=self.dns), signed[:400])
                    self.assertFalse(dkim.verify(signed + b"P.S.\r\n", dnsfunc=self.dns))
                    self.assertFalse(dkim.verify(signed.replace(b"Interop", b"Interp"),
                                                 dnsfunc=self.dns))

    def test_what_python_dkim_signs_verifies_here(self):
        for name, body in BODIES.items():
            message = HEADER + b"\r\n" + body
            for canon in ((b"relaxed", b"relaxed"), (b"simple", b"simple"),
                          (b"relaxed", b"simple")):
                with self.subTest(body=name, canon=canon):
                    rsa = dkim.sign(message, b"their", b"example.com",
                                    self.their_rsa_pem, canonicalize=canon)
                    ed = dkim.sign(message, b"theired", b"example.com", self.their_ed_seed,
                                   canonicalize=canon, signature_algorithm=b"ed25519-sha256")
                    signed = ed + rsa + message
                    results = self.verify_ours(signed)
                    self.assertEqual(len(results), 2, results)
                    for line in results:
                        self.assertTrue(line.startswith("pass "), line)
                    for line in self.verify_ours(signed + b"tail\r\n"):
                        self.assertTrue(line.startswith("fail "), line)
                    for line in self.verify_ours(signed.replace(b"Subject: Interop",
                                                                b"Subject: Interp")):
                        self.assertTrue(line.startswith("fail "), line)

    def test_opendkim_rsa_sha1_is_refused(self):
        # opendkim-testmsg signs with rsa-sha1, which RFC 8301 retired: a permanent error here,
        # though the signature itself is sound.
        for name, body in BODIES.items():
            with self.subTest(body=name):
                message = HEADER + b"\r\n" + body
                done = subprocess.run(
                    ["/usr/sbin/opendkim-testmsg", "-C", "-d", "example.com", "-s", "their",
                     "-k", self.their_rsa, "-t", self.dir.name],
                    input=message, capture_output=True, timeout=60)
                self.assertEqual(done.returncode, 0, done.stderr)
                signed = done.stdout
                self.assertIn(b"a=rsa-sha1", signed)
                results = self.verify_ours(signed)
                self.assertEqual(
                    results, ["permerror d=example.com s=their a=rsa-sha1 rsa-sha1 signatures "
                              "are not accepted (RFC 8301)"])

if __name__ == "__main__":
    unittest.main()
