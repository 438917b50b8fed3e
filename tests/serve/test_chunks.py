"""PUT /chunks: en4 chunks' JSON Lines for the body, its settings in headers."""
import os

import pytest

from serve_support import EXAMPLES, SAMPLES, en4, read


@pytest.mark.parametrize("sample", SAMPLES)
def test_chunks_are_en4s(server, sample):
    body = read(os.path.join(EXAMPLES, sample))
    for headers, options in [({}, []), ({"X-Enable4-Max-Chars": "30", "X-Enable4-Overlap": "1"},
                                        ["--max-chars", "30", "--overlap", "1"])]:
        status, expected = en4("chunks", *options, sample, cwd=EXAMPLES)
        assert status == 0
        got, answer_headers, data = server.call("PUT", "/chunks", body, headers)
        assert got == 200, data
        assert answer_headers["content-type"] == "application/x-ndjson"
        assert answer_headers["x-enable4-verdict"] == "document"
        assert data == expected


@pytest.mark.parametrize("name, value", [("X-Enable4-Max-Chars", "0"), ("X-Enable4-Max-Chars", "ten"),
                                         ("X-Enable4-Overlap", "-1")])
def test_bad_settings_are_refused(server, name, value):
    body = read(os.path.join(EXAMPLES, SAMPLES[0]))
    got, _, data = server.call("PUT", "/chunks", body, {name: value})
    assert got == 400 and name.encode() in data


def test_a_body_of_another_format_is_refused(server):
    got, headers, _ = server.call("PUT", "/chunks", b"plain text, not a document" * 4, {})
    assert got == 422
