"""The crash test in small: the real server killed twice while it routes mail with forwarding
and automatic replies and while it converts RAW files; nothing lost, nothing repeated, no
damaged file. `make crash-test` runs the whole of it (every scenario, more kills)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "crash"))

import crash_test  # noqa: E402


class CrashTest(unittest.TestCase):
    def test_forwarding_and_a_raw_pass_survive_kills(self):
        code = crash_test.main(["--kills", "2", "--messages", "200", "--seed", "7",
                                "--only", "routing", "--only", "raw"])
        self.assertEqual(code, 0)


if __name__ == "__main__":
    unittest.main()
