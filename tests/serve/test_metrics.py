"""GET /metrics: the counters after requests of every kind, as the
Prometheus client's parser reads them, and as Prometheus itself scrapes
them (Debian's server on loopback, with a configuration and a storage
folder of the test's own), read back through its HTTP API."""
import json
import os
import socket
import subprocess
import time
import urllib.parse
import urllib.request

import pytest

from serve_support import LETTER, SOURCE, Server, read, scrape

DOCUMENTS = 5


def requests(samples, call, status):
    return samples.get(("enable4_requests_total", (("call", call), ("status", str(status)))), 0)


def verdicts(samples, verdict):
    return samples[("enable4_conversions_total", (("verdict", verdict),))]


@pytest.fixture(scope="module")
def served():
    """A service that has answered a known set of requests."""
    s = Server("--workers", "2", "--max-body", "1")
    letter = read(LETTER)
    sent = 0
    for _ in range(DOCUMENTS):
        assert s.call("PUT", "/tika", letter)[0] == 200
        sent += len(letter)
    assert s.call("PUT", "/tika", letter[:200])[0] == 200  # cut: damaged, converted
    assert s.call("PUT", "/tika", b"no document")[0] == 422
    assert s.call("PUT", "/rmeta", letter)[0] == 200
    assert s.call("GET", "/nothing")[0] == 404
    assert s.call("PUT", "/tika", bytes(2 << 20))[0] == 413  # past --max-body, refused by its length
    sent += 200 + len(b"no document") + len(letter)
    yield s, sent
    assert s.stop() == 0, s.log()


def test_counters_after_known_requests(served):
    s, sent = served
    m = scrape(s)
    assert requests(m, "tika", 200) == DOCUMENTS + 1
    assert requests(m, "tika", 422) == 1
    assert requests(m, "rmeta", 200) == 1
    assert requests(m, "none", 404) == 1
    # A length past the limit is refused before the call is taken.
    assert requests(m, "tika", 413) + requests(m, "none", 413) == 1
    assert (verdicts(m, "document"), verdicts(m, "damaged"), verdicts(m, "not-this-format")) == (DOCUMENTS + 1, 1, 1)
    assert m[("enable4_refusals_total", (("reason", "size"),))] == 1
    assert m[("enable4_refusals_total", (("reason", "time"),))] == 0
    assert m[("enable4_read_bytes_total", ())] >= sent
    assert m[("enable4_written_bytes_total", ())] > 0
    assert (m[("enable4_workers", ())], m[("enable4_queue_capacity", ())]) == (2, 8)
    assert (m[("enable4_workers_busy", ())], m[("enable4_queue_depth", ())]) == (0, 0)


def test_histogram_is_whole(served):
    s, _ = served
    m = scrape(s)
    buckets = sorted((float(dict(labels)["le"]), v) for (name, labels), v in m.items()
                     if name == "enable4_request_duration_seconds_bucket")
    counts = [v for _, v in buckets]
    assert buckets[-1][0] == float("inf") and counts == sorted(counts)
    answered = sum(v for (name, _), v in m.items() if name == "enable4_requests_total")
    assert counts[-1] == m[("enable4_request_duration_seconds_count", ())] == answered
    assert 0 < m[("enable4_request_duration_seconds_sum", ())] < answered * 60
    # Each scrape is itself a request, counted once it is answered.
    again = scrape(s)
    assert requests(again, "metrics", 200) == requests(m, "metrics", 200) + 1


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def query(port, expr):
    url = "http://127.0.0.1:%d/api/v1/query?%s" % (port, urllib.parse.urlencode({"query": expr}))
    with urllib.request.urlopen(url, timeout=5) as r:
        answer = json.load(r)
    assert answer["status"] == "success", answer
    return [float(x["value"][1]) for x in answer["data"]["result"]]


def test_prometheus_scrapes_it(served, tmp_path):
    s, _ = served
    helper = os.path.join(SOURCE, "scripts", "peers", "prometheus.sh")
    found = subprocess.run(["bash", helper], capture_output=True, text=True, timeout=60)
    if found.returncode != 0:
        pytest.fail("Prometheus is missing (scripts/peers/prometheus.sh):\n" + found.stderr)
    port = free_port()
    config = tmp_path / "prometheus.yml"
    config.write_text("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                      "scrape_configs:\n  - job_name: enable4\n    static_configs:\n"
                      "      - targets: ['127.0.0.1:%d']\n" % s.port)
    log = open(tmp_path / "prometheus.log", "wb")
    proc = subprocess.Popen([found.stdout.strip(), "--config.file=%s" % config,
                             "--storage.tsdb.path=%s" % (tmp_path / "data"),
                             "--web.listen-address=127.0.0.1:%d" % port], stdout=log, stderr=log)
    try:
        up, documents = [], []
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and (up != [1.0] or documents != [DOCUMENTS + 1]):
            time.sleep(0.5)
            try:
                up = query(port, 'up{job="enable4"}')
                documents = query(port, 'enable4_requests_total{job="enable4",call="tika",status="200"}')
            except OSError:
                continue
        assert up == [1.0], (tmp_path / "prometheus.log").read_text()
        assert documents == [DOCUMENTS + 1]
        assert query(port, 'enable4_conversions_total{verdict="damaged"}') == [1.0]
    finally:
        proc.terminate()
        proc.wait(30)
        log.close()
