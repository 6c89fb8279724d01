#!/usr/bin/python3
"""SMTP intake with STARTTLS: N threads, each a client that connects, greets, starts TLS, greets
again and sends messages (MAIL, RCPT, DATA) in a loop on one connection, reconnecting every
--per-connection messages. Prints messages per second. smtp-source cannot do TLS.

    tls_bench.py HOST PORT --clients 10 --messages 2000 --rcpt bench@bench.test
"""

import argparse
import smtplib
import ssl
import sys
import threading
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("host")
    ap.add_argument("port", type=int)
    ap.add_argument("--clients", type=int, default=10)
    ap.add_argument("--messages", type=int, default=2000, help="in all")
    ap.add_argument("--per-connection", type=int, default=20)
    ap.add_argument("--rcpt", default="ann@example.org")
    ap.add_argument("--size", type=int, default=2000, help="bytes of body per message")
    ap.add_argument("--label", default="")
    a = ap.parse_args()

    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    body = ("From: bench@example.net\r\nTo: %s\r\nSubject: bench\r\n\r\n" % a.rcpt
            + ("x" * 70 + "\r\n") * max(1, a.size // 72))
    lock = threading.Lock()
    left = [a.messages]
    sent = [0]
    errors = []

    def take():
        with lock:
            if left[0] <= 0:
                return False
            left[0] -= 1
            return True

    def client():
        try:
            while True:
                if not take():
                    return
                s = smtplib.SMTP(a.host, a.port, timeout=60)
                s.ehlo("bench")
                s.starttls(context=context)
                s.ehlo("bench")
                n = 0
                while True:
                    s.sendmail("bench@example.net", [a.rcpt], body)
                    with lock:
                        sent[0] += 1
                    n += 1
                    if n >= a.per_connection or not take():
                        break
                s.quit()
        except Exception as e:  # counted, the run goes on
            with lock:
                errors.append(repr(e))

    start = time.time()
    threads = [threading.Thread(target=client) for _ in range(a.clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.time() - start
    rate = sent[0] / elapsed if elapsed > 0 else 0
    print("%s%d messages over STARTTLS, %d clients, %.1f s: %.0f messages/s%s"
          % (a.label + ": " if a.label else "", sent[0], a.clients, elapsed, rate,
             ", %d errors (first: %s)" % (len(errors), errors[0]) if errors else ""))
    return 0 if not errors else 1


if __name__ == "__main__":
    sys.exit(main())
