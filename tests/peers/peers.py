"""The peers of en4 serve, each fetched by its helper under scripts/peers:
Apache Tika's server (a jar from Maven Central), Tika's Python client and
schemathesis (each in a virtual environment of its own, from PyPI). A peer
that cannot be had fails its test, naming what is missing."""
import http.client
import os
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "serve"))
from serve_support import EXAMPLES, LETTER, SANITIZED, SOURCE, Server, en4 as en4_run, read  # noqa: E402,F401

PEERS = os.path.join(SOURCE, "scripts", "peers")
TIKA_CLIENT = "tika==3.3.2"
SCHEMATHESIS = "schemathesis==4.32.5"


def en4_output(*args):
    """What en4 itself writes for the same document."""
    status, out = en4_run(*args)
    assert status == 0
    return out


def helper(*args, timeout=600):
    """The path a helper prints; a failure that names what is missing."""
    r = subprocess.run([os.path.join(PEERS, args[0]), *args[1:]], capture_output=True, text=True,
                       timeout=timeout)
    if r.returncode != 0 or not r.stdout.strip():
        raise AssertionError("peer not at hand: scripts/peers/%s failed:\n%s" % (" ".join(args), r.stderr[-3000:]))
    return r.stdout.strip().splitlines()[-1]


def venv_python(name, requirement):
    return helper("venv.sh", name, requirement)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Tika:
    """Tika's server on loopback, in one process (-noFork), so that its
    stop is one signal to a process of ours."""

    def __init__(self, workdir):
        jar = helper("tika-server.sh")
        self.port = free_port()
        self.log_path = os.path.join(workdir, "tika-server.log")
        self._log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(
            ["java", "-Xmx512m", "-Djava.io.tmpdir=" + workdir, "-jar", jar, "-noFork",
             "-h", "127.0.0.1", "-p", str(self.port)],
            stdin=subprocess.DEVNULL, stdout=self._log, stderr=subprocess.STDOUT, cwd=workdir)
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                break
            try:
                if self.call("GET", "/version")[0] == 200:
                    return
            except OSError:
                time.sleep(0.25)
        self.stop()
        raise AssertionError("Tika's server did not start:\n" + open(self.log_path, errors="replace").read()[-3000:])

    def call(self, method, path, body=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            r = conn.getresponse()
            data = r.read()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, data
        finally:
            conn.close()

    def url(self, path=""):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._log.close()
