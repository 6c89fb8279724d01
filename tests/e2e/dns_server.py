"""A small DNS server for the tests: answers MX, A, AAAA and PTR questions from a table on a
loopback port (UDP and TCP), says NXDOMAIN for names it is told do not exist, and NODATA for
names it knows without records of the type asked. The wire format is written here with struct.

    dns = DnsServer({
        "two.example": [("MX", 10, "mx1.two.example"), ("MX", 20, "mx2.two.example")],
        "mx1.two.example": [("A", "127.0.0.1")],
        "null.example": [("MX", 0, "")],          # a null MX (RFC 7505)
    }, missing={"gone.example"})
    dns.start()          # dns.address is "127.0.0.1:PORT", for [Dns] Servers
    ...
    dns.stop()
"""

import socket
import socketserver
import struct
import threading

TYPES = {"A": 1, "CNAME": 5, "SOA": 6, "PTR": 12, "MX": 15, "AAAA": 28}


def wire_name(name):
    out = b""
    for label in [p for p in name.rstrip(".").split(".") if p]:
        data = label.encode("ascii")
        out += struct.pack("!B", len(data)) + data
    return out + b"\x00"


def read_name(data, pos):
    labels = []
    while True:
        length = data[pos]
        if length == 0:
            return ".".join(labels), pos + 1
        labels.append(data[pos + 1:pos + 1 + length].decode("ascii", "replace"))
        pos += 1 + length


def rdata(kind, values):
    if kind == "A":
        return socket.inet_pton(socket.AF_INET, values[0])
    if kind == "AAAA":
        return socket.inet_pton(socket.AF_INET6, values[0])
    if kind == "MX":
        return struct.pack("!H", values[0]) + wire_name(values[1])
    if kind in ("CNAME", "PTR"):
        return wire_name(values[0])
    raise ValueError(kind)


class DnsServer:
    def __init__(self, table=None, missing=(), ttl=300):
        self.table = {k.lower(): list(v) for k, v in (table or {}).items()}
        self.missing = {m.lower() for m in missing}
        self.ttl = ttl
        self.questions = []
        self.lock = threading.Lock()
        self._servers = []

    def set(self, name, records):
        with self.lock:
            self.table[name.lower()] = list(records)

    def answer(self, query):
        ident, _flags, qdcount = struct.unpack("!HHH", query[:6])
        if qdcount != 1:
            return struct.pack("!HHHHHH", ident, 0x8181, 0, 0, 0, 0)
        name, pos = read_name(query, 12)
        qtype, _qclass = struct.unpack("!HH", query[pos:pos + 4])
        question = query[12:pos + 4]
        key = name.lower().rstrip(".")
        with self.lock:
            self.questions.append((key, qtype))
            records = self.table.get(key)
            missing = key in self.missing
        answers = []
        rcode = 0
        if missing or records is None:
            rcode = 3
        else:
            for record in records:
                kind, values = record[0], record[1:]
                if TYPES[kind] == qtype or kind == "CNAME":
                    answers.append(wire_name(key) + struct.pack(
                        "!HHIH", TYPES[kind], 1, self.ttl, len(rdata(kind, values)))
                        + rdata(kind, values))
        header = struct.pack("!HHHHHH", ident, 0x8180 | rcode, 1, len(answers), 0, 0)
        return header + question + b"".join(answers)

    def asked(self, name, kind):
        with self.lock:
            return (name.lower(), TYPES[kind]) in self.questions

    def start(self):
        server = self

        class Udp(socketserver.BaseRequestHandler):
            def handle(self):
                data, sock = self.request
                sock.sendto(server.answer(data), self.client_address)

        class Tcp(socketserver.BaseRequestHandler):
            def handle(self):
                head = self.request.recv(2)
                if len(head) < 2:
                    return
                (length,) = struct.unpack("!H", head)
                data = b""
                while len(data) < length:
                    chunk = self.request.recv(length - len(data))
                    if not chunk:
                        return
                    data += chunk
                reply = server.answer(data)
                self.request.sendall(struct.pack("!H", len(reply)) + reply)

        # The UDP and TCP servers share one port number. The port the system
        # gives for UDP may be taken for TCP by another test running at the
        # same time, so try again with a new one.
        socketserver.ThreadingTCPServer.allow_reuse_address = True
        for attempt in range(50):
            udp = socketserver.ThreadingUDPServer(("127.0.0.1", 0), Udp)
            port = udp.server_address[1]
            try:
                tcp = socketserver.ThreadingTCPServer(("127.0.0.1", port), Tcp)
                break
            except OSError:
                udp.server_close()
                if attempt == 49:
                    raise
        for s in (udp, tcp):
            s.daemon_threads = True
            threading.Thread(target=s.serve_forever, daemon=True).start()
            self._servers.append(s)
        self.address = "127.0.0.1:%d" % port
        return self

    def stop(self):
        for s in self._servers:
            s.shutdown()
            s.server_close()
        self._servers = []
