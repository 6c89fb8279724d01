"""Runs the real korvane binary headless in a temporary home, for end-to-end tests."""

import array
import fcntl
import os
import random
import shutil
import signal
import socket
import subprocess
import tempfile
import termios
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.environ.get("KORVANE_BIN") or os.path.join(HERE, "..", "..", "build", "korvane")


def crlf(text):
    """Text with every "\\n" written as CR LF, as the server writes its files."""
    return text.replace("\n", "\r\n").encode("latin-1")


def record(mailbox, real, maildir, filedir, popname, password, flags="YNYN"):
    """One 300-character userlist.dat record with its CR LF."""
    rec = (mailbox.ljust(30) + real.ljust(30) + maildir.ljust(90) + filedir.ljust(90)
           + popname.ljust(20) + password.ljust(20) + flags + " " * 16)
    assert len(rec) == 300
    return rec + "\r\n"


def ini(sections):
    """An INI text from {section: {key: value}} with CR LF line ends."""
    lines = []
    for name, keys in sections.items():
        lines.append("[%s]" % name)
        lines.extend("%s=%s" % kv for kv in keys.items())
        lines.append("")
    return "\r\n".join(lines).encode("latin-1")


def first_free_port(ports):
    """The first of ports that nobody on the loopback listens on right now, or None."""
    for port in ports:
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    return None


_given_ports = set()


def free_port():
    """A loopback port nobody listens on right now, and not given out before in this process.

    It is drawn below the system's range of ephemeral ports, so no client
    socket of a test running at the same time is handed it between this
    probe and the server's bind. A test asks for several ports before it
    binds any (the server's two, a peer's): none of them is given twice."""
    port = first_free_port(p for p in (random.randrange(20000, 32000) for _ in range(1000))
                           if p not in _given_ports)
    if port is None:
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
    _given_ports.add(port)
    return port


READY_DOMAIN = {
    "DomainName": "example.org",
    "DomainIp": "192.0.2.10",
    "GatewayName": "gateway.example.org",
    "AutoDetectName": "No",
    "AutoDetectIp": "No",
    "TimerInterval": "60",
}


class Server:
    """One headless server process; collects its standard output and error."""

    def __init__(self, home):
        self.home = home
        self.proc = None
        self._out = []
        self._err = []
        self._lock = threading.Lock()

    def start(self, *extra, env=None):
        self.proc = subprocess.Popen([BIN, "--headless", "--home", self.home, *extra],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=None if env is None else dict(os.environ, **env))
        self._readers = []
        for stream, sink in ((self.proc.stdout, self._out), (self.proc.stderr, self._err)):
            t = threading.Thread(target=self._collect, args=(stream, sink), daemon=True)
            t.start()
            self._readers.append(t)
        return self

    def _collect(self, stream, sink):
        for line in iter(stream.readline, b""):
            with self._lock:
                sink.append(line.decode("latin-1").rstrip("\n"))

    @property
    def out(self):
        with self._lock:
            return list(self._out)

    @property
    def err(self):
        with self._lock:
            return list(self._err)

    def wait_for(self, text, timeout=30.0, stream="out"):
        """Waits until a line of standard output (or error) contains text."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            lines = self.out if stream == "out" else self.err
            if any(text in line for line in lines):
                return
            if self.proc.poll() is not None:
                time.sleep(0.2)
                lines = self.out if stream == "out" else self.err
                if any(text in line for line in lines):
                    return
                raise AssertionError("server ended (%s) before %r appeared\nout: %s\nerr: %s"
                                     % (self.proc.returncode, text, self.out, self.err))
            time.sleep(0.05)
        raise AssertionError("%r did not appear\nout: %s\nerr: %s" % (text, self.out, self.err))

    def wait_ready(self):
        self.wait_for("Server Startup:")

    def command(self, name, timeout=60):
        result = run_korvane("--home", self.home, "--command", name, timeout=timeout)
        self.settle()
        return result

    def settle(self, timeout=5.0):
        """Waits until the reader threads have taken in everything the server has written so
        far (the server writes its event lines before it answers a command)."""
        deadline = time.time() + timeout
        quiet = 0
        while time.time() < deadline and quiet < 2:
            pending = 0
            for stream in (self.proc.stdout, self.proc.stderr):
                buf = array.array("i", [0])
                try:
                    fcntl.ioctl(stream.fileno(), termios.FIONREAD, buf, True)
                    pending += buf[0]
                except (OSError, ValueError):
                    pass
            quiet = quiet + 1 if pending == 0 else 0
            time.sleep(0.02)

    def stop(self, timeout=20):
        if self.proc is None or self.proc.stdout.closed:
            return self.proc.returncode if self.proc else None
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for t in self._readers:
            t.join(5)
        for stream in (self.proc.stdout, self.proc.stderr):
            stream.close()
        return self.proc.returncode


def run_korvane(*args, timeout=60):
    return subprocess.run([BIN, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout)


class HomeTestCase(unittest.TestCase):
    """A fresh temporary home per test; servers started through it are stopped at the end."""

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="korvane-e2e-")
        self.servers = []
        self.smtp_port = free_port()
        self.pop_port = free_port()

    def tearDown(self):
        for s in self.servers:
            s.stop()
        shutil.rmtree(self.home, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.home, *parts)

    def write(self, relative, data):
        p = self.path(relative)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("latin-1"))

    def read(self, relative):
        with open(self.path(relative), "rb") as f:
            return f.read()

    def files(self, relative):
        """The files in a directory of the home, without the hidden names (".kv...") the
        server writes under before a file is committed to its own name."""
        p = self.path(relative)
        return sorted(n for n in os.listdir(p)
                      if not n.startswith(".") and os.path.isfile(os.path.join(p, n)))

    def network_section(self):
        """The [Network] lines of this home: free loopback ports, never the standard ones, and
        ten session places (a new home gets a hundred), which the tests of the limits fill."""
        return ("[Network]\r\nSmtpPort=%d\r\nPopPort=%d\r\nListenAddress=127.0.0.1\r\n"
                "MaxSessions=10\r\n" % (self.smtp_port, self.pop_port)).encode("latin-1")

    def ensure_network(self):
        """Servers started here listen on this home's ports, whatever korvane.ini holds."""
        p = self.path("korvane.ini")
        data = b""
        if os.path.exists(p):
            with open(p, "rb") as f:
                data = f.read()
        if b"[Network]" in data:
            return
        if data and not data.endswith(b"\n"):
            data += b"\r\n"
        self.write("korvane.ini", data + self.network_section())

    def server(self):
        self.ensure_network()
        s = Server(self.home)
        self.servers.append(s)
        return s

    def start(self, *extra, env=None):
        s = self.server().start(*extra, env=env)
        s.wait_ready()
        return s
