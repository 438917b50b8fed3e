import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
from serve_support import Server  # noqa: E402


@pytest.fixture(scope="module")
def server():
    s = Server("--workers", "2", "--read-timeout", "1")
    yield s
    assert s.stop() == 0, s.log()
