import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
from peers import Server, Tika  # noqa: E402


@pytest.fixture(scope="session")
def tika(tmp_path_factory):
    t = Tika(str(tmp_path_factory.mktemp("tika")))
    yield t
    t.stop()


@pytest.fixture(scope="module")
def en4():
    s = Server("--workers", "2")
    yield s
    assert s.stop() == 0, s.log()
