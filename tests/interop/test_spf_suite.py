"""The RFC 7208 test suite that python3-spf ships, run through spf_tool with each scenario's zone
data answered as the suite's own driver answers it (SPF records doubled as TXT unless TXT is
given, TIMEOUT entries, CNAMEs followed one level, names under "error." failing). Every case
must get one of the results the suite accepts, and the explanation it names."""
import gzip
import os
import subprocess
import unittest

import yaml

TOOL = os.environ.get("SPF_TOOL", "spf_tool")
SUITE = "/usr/share/doc/python3-spf/rfc7208-tests.yml.gz"
TYPES = ("TXT", "A", "AAAA", "MX", "PTR")


def hexed(text):
    data = text.encode("utf-8") if isinstance(text, str) else text
    return data.hex() or "-"


def records_of(entries, name):
    """The zone entries of one name as the suite's driver lists them (its getrdata)."""
    out, generated, gen = [], [], True
    for entry in entries:
        if not isinstance(entry, dict):
            out.append(entry)  # TIMEOUT
            continue
        for rtype, value in entry.items():
            if rtype in ("TXT", "SPF") and isinstance(value, str):
                value = (value,)
            if rtype == "TXT":
                gen = False
            elif rtype == "SPF" and gen:
                generated.append(("TXT", value))
            if value != ("NONE",):
                out.append((rtype, value))
    if gen:
        out.extend(generated)
    return out


class Timeout(Exception):
    pass


def lookup(zone, name, qtype, level=0):
    """The records of qtype at name, as the suite's driver answers (its DNSLookup)."""
    labels = [label for label in name.split(".") if label]
    if any(len(label) > 63 for label in labels):
        raise Timeout()
    name = ".".join(labels).lower()
    if name not in zone:
        if name.startswith("error."):
            raise Timeout()
        return None
    found, timeout = [], True
    for entry in zone[name]:
        if entry == "TIMEOUT":
            if timeout:
                raise Timeout()
            return found
        rtype, value = entry
        if rtype == qtype:
            timeout = False
        if value == "TIMEOUT":
            if rtype == qtype:
                raise Timeout()
            continue
        if rtype == qtype:
            found.append(value)
        if level == 0 and rtype == "CNAME":
            inner = lookup(zone, value, qtype, 1)
            if inner:
                found.extend(inner)
    return found


def record_text(qtype, value):
    if qtype == "TXT":
        return "".join(value)
    if qtype == "MX":
        return str(value[1])
    return str(value)


def zone_commands(data):
    zone = {name.lower(): records_of(entries or [], name)
            for name, entries in (data.get("zonedata") or {}).items()}
    lines = ["Q", "P " + hexed("error.") + " TF"]
    for name in zone:
        for qtype in TYPES:
            try:
                found = lookup(zone, name, qtype)
            except Timeout:
                lines.append(f"Z {hexed(name)} {qtype.lower()} TF")
                continue
            if found is None:
                continue
            if not found:
                lines.append(f"Z {hexed(name)} {qtype.lower()} ND")
                continue
            texts = " ".join(hexed(record_text(qtype, v)) for v in found)
            lines.append(f"Z {hexed(name)} {qtype.lower()} R {texts}")
    return lines


class Rfc7208Suite(unittest.TestCase):
    def test_every_case_gets_an_accepted_result(self):
        with gzip.open(SUITE, "rt", encoding="utf-8") as f:
            scenarios = list(yaml.safe_load_all(f))
        commands, expected = [], {}
        for number, scenario in enumerate(scenarios):
            commands.extend(zone_commands(scenario))
            for name, case in scenario["tests"].items():
                key = f"{number}:{name}"
                results = case["result"]
                expected[key] = (results if isinstance(results, list) else [results],
                                 case.get("explanation"), scenario["description"])
                commands.append(f"C {key} {case['host']} {hexed(case['mailfrom'])} "
                                f"{hexed(case['helo'])}")
        done = subprocess.run([TOOL], input="\n".join(commands) + "\n", capture_output=True,
                              text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        answered = {}
        for line in done.stdout.splitlines():
            key, result, explanation, reason = line.split(" ")
            answered[key] = (result, bytes.fromhex("" if explanation == "-" else explanation)
                             .decode("utf-8", "replace"),
                             bytes.fromhex("" if reason == "-" else reason).decode())
        failures = []
        for key, (accepted, explanation, scenario) in expected.items():
            result, got_explanation, reason = answered.get(key, ("missing", "", ""))
            if result not in accepted:
                failures.append(f"{key} ({scenario}): {result} ({reason}), wanted {accepted}")
            elif explanation is not None and result == "fail" and got_explanation != explanation:
                failures.append(f"{key} ({scenario}): explanation {got_explanation!r}, "
                                f"wanted {explanation!r}")
        self.assertEqual(failures, [], f"{len(failures)} of {len(expected)} cases:\n" +
                         "\n".join(failures))
        self.assertGreater(len(expected), 150)


if __name__ == "__main__":
    unittest.main()
