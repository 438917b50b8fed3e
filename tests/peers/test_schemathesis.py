"""schemathesis, from PyPI, against en4 serve and its own description
(GET /openapi.yaml): every check but one, bounded in examples and time.
No answer may be a 5xx, and none may lie outside the description.

The check left out, positive_data_acceptance, wants a 2xx for every body
the description allows; a body is any bytes, and whether they are an
Enable document no schema can say, so a 422 for a random one is right."""
import os
import re
import subprocess

from peers import SCHEMATHESIS, SANITIZED, Server, venv_python


def test_no_answer_outside_the_description(tmp_path):
    python = venv_python("schemathesis", SCHEMATHESIS)
    st = os.path.join(os.path.dirname(python), "st")
    s = Server("--workers", "2")
    try:
        # The sanitizer build is slower; the same bound of time, fewer cases.
        seconds = "40"
        r = subprocess.run(
            [st, "run", s.url("/openapi.yaml"), "--checks", "all", "--exclude-checks", "positive_data_acceptance",
             "--max-examples", "10" if SANITIZED else "20", "--max-time", seconds, "--seed", "4",
             "--workers", "2", "--request-timeout", "30", "--no-color"],
            capture_output=True, text=True, timeout=240, cwd=str(tmp_path),
            env=dict(os.environ, HOME=str(tmp_path), SCHEMATHESIS_TELEMETRY="false"))
        out = r.stdout + r.stderr
        assert r.returncode == 0, out[-8000:]
        # Every operation of the description was called.
        selected = re.search(r"Selected: (\d+)/(\d+)", out)
        assert selected and selected.group(1) == selected.group(2), out[-3000:]
        assert "Tested: %s" % selected.group(1) in out, out[-3000:]
    finally:
        assert s.stop() == 0, s.log()
