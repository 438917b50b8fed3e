"""The service under test: en4 serve started on loopback at a free port."""
import http.client
import os
import signal
import subprocess
import threading
import time

OUT = os.environ.get("EN4_OUT_DIR", "")
SOURCE = os.environ.get("EN4_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
EN4 = os.path.join(OUT, "en4")
EXAMPLES = os.path.join(SOURCE, "examples")
SAMPLES = sorted(f for f in os.listdir(EXAMPLES) if f.endswith(".ewp"))
SANITIZED = os.environ.get("EN4_SANITIZE", "") not in ("", "0", "OFF")
LETTER = os.path.join(EXAMPLES, "letter.ewp")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def en4(*args, stdin=None, cwd=None):
    """en4's own answer for the same document: (exit status, stdout)."""
    r = subprocess.run([EN4, *args], input=stdin, capture_output=True, cwd=cwd, timeout=120)
    return r.returncode, r.stdout


class Server:
    def __init__(self, *args):
        self.proc = subprocess.Popen([EN4, "serve", "--listen", "127.0.0.1:0", *args],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
        self.lines = []
        self._ready = threading.Event()
        self.port = None
        threading.Thread(target=self._drain, daemon=True).start()
        if not self._ready.wait(60) or self.port is None:
            self.proc.kill()
            raise RuntimeError("en4 serve did not start: " + "".join(self.lines))

    def _drain(self):
        for raw in self.proc.stderr:
            line = raw.decode("utf-8", "replace")
            self.lines.append(line)
            if self.port is None and "listening on http://127.0.0.1:" in line:
                self.port = int(line.split("127.0.0.1:")[1].split()[0])
                self._ready.set()
        self._ready.set()

    def connect(self, timeout=60):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def call(self, method, path, body=None, headers=None, conn=None):
        """(status, headers as a dict of lower-case names, body)."""
        own = conn is None
        conn = conn or self.connect()
        try:
            conn.request(method, path, body=body, headers=headers or {})
            r = conn.getresponse()
            data = r.read()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, data
        finally:
            if own:
                conn.close()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def rss_kib(self, field="VmRSS"):
        """The resident memory now, or with field="VmHWM" at its highest."""
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        raise RuntimeError("no " + field)

    def stop(self, sig=signal.SIGTERM, timeout=60):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise

    def log(self):
        time.sleep(0.05)
        return "".join(self.lines)


def scrape(server):
    """GET /metrics read by the Prometheus client's own parser: {(name,
    ((label, value), ...)): value} of every sample."""
    from prometheus_client.parser import text_string_to_metric_families

    status, headers, data = server.call("GET", "/metrics")
    assert status == 200 and headers["content-type"].startswith("text/plain; version=0.0.4"), (status, headers)
    samples = {}
    for family in text_string_to_metric_families(data.decode("utf-8")):
        for s in family.samples:
            samples[(s.name, tuple(sorted(s.labels.items())))] = s.value
    return samples


def refusals(server, reason):
    return scrape(server)[("enable4_refusals_total", (("reason", reason),))]
