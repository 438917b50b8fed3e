"""Tika's Python client, unchanged and in client-only mode, against en4
serve and against Tika's own server: each call gives the same kind of
answer from both (status, the content's and the metadata's types, the
metadata Tika's clients read), and from en4 serve the document's text."""
import json
import os
import subprocess

import pytest

from peers import LETTER, TIKA_CLIENT, en4_output, venv_python

HERE = os.path.dirname(os.path.abspath(__file__))
# Keys every parse record of Tika's carries, whatever the parser.
TIKA_KEYS = {"Content-Type", "Content-Length", "X-TIKA:Parsed-By", "X-TIKA:Parsed-By-Full-Set",
             "X-TIKA:content_handler", "X-TIKA:embedded_depth"}


@pytest.fixture(scope="module")
def client():
    return venv_python("tika", TIKA_CLIENT)


def run_client(python, url, path, tmp):
    env = dict(os.environ, TIKA_CLIENT_ONLY="True", TIKA_SERVER_ENDPOINT=url, TIKA_LOG_PATH=str(tmp),
               TMPDIR=str(tmp))
    r = subprocess.run([python, os.path.join(HERE, "client_calls.py"), path], capture_output=True, text=True,
                       env=env, timeout=300, cwd=str(tmp))
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


def kind(value):
    """A value as the client hands it on: its type, and for a dict the
    type of each of its values (a Tika value is a string or a list)."""
    if isinstance(value, dict):
        return "dict"
    return type(value).__name__


def metadata_value_ok(v):
    return isinstance(v, str) or (isinstance(v, list) and all(isinstance(x, str) for x in v))


@pytest.fixture(scope="module")
def answers(client, tika, en4, tmp_path_factory):
    plain = tmp_path_factory.mktemp("plain") / "notes.txt"
    plain.write_bytes(b"Plain words for Tika's own parser.\nA second line.\n")
    ours = run_client(client, en4.url(""), LETTER, tmp_path_factory.mktemp("ours"))
    theirs = run_client(client, tika.url(""), str(plain), tmp_path_factory.mktemp("theirs"))
    return ours, theirs


def test_each_parse_call_answers_as_tika_does(answers):
    ours, theirs = answers
    for call in ("from_file", "from_file_xml", "from_file_meta", "from_file_text", "from_buffer", "from_buffer_xml"):
        a, b = ours[call], theirs[call]
        assert a["status"] == b["status"] == 200, call
        assert (kind(a["content"]), kind(a["metadata"])) == (kind(b["content"]), kind(b["metadata"])), call
        for key, value in (a["metadata"] or {}).items():
            assert metadata_value_ok(value), (call, key, value)
    for call in ("from_file", "from_file_xml", "from_buffer", "from_buffer_xml"):
        assert TIKA_KEYS <= set(theirs[call]["metadata"]), call
        assert TIKA_KEYS <= set(ours[call]["metadata"]), call


def test_the_content_is_the_documents(answers):
    ours = answers[0]
    text = en4_output("text", LETTER).decode()
    xhtml = ours["from_file_xml"]["content"]
    assert ours["from_file"]["content"] == text
    assert ours["from_buffer"]["content"] == text
    assert ours["from_file_text"]["content"] == text
    assert xhtml.startswith("<?xml") and "Rosewood Supply Company" in xhtml
    # The same page, but for its title: a buffer has no file name.
    assert ours["from_buffer_xml"]["content"].replace("<title>document<", "<title>b&#39;letter.ewp&#39;<") == xhtml
    meta = ours["from_file"]["metadata"]
    assert meta["Content-Type"] == "application/x-enable-wp4"
    # The client names the file b'NAME' (it formats the name's bytes, when
    # rfc6266 is not installed); both servers take the name as it is sent.
    assert meta["resourceName"] == "b'letter.ewp'"
    assert answers[1]["from_file"]["metadata"]["resourceName"] == "b'notes.txt'"
    assert meta["X-TIKA:content_handler"] == "ToTextContentHandler"
    assert ours["from_file_xml"]["metadata"]["X-TIKA:content_handler"] == "ToXMLContentHandler"
    assert ours["from_file_meta"]["metadata"]["Content-Type"] == "application/x-enable-wp4"


def test_detect_unpack_and_language(answers):
    ours, theirs = answers
    assert ours["detect"] == "application/x-enable-wp4" and theirs["detect"] == "text/plain"
    # /unpack/all of a file with no attachments: its text and metadata.
    for u in (ours["unpack"], theirs["unpack"]):
        assert u["keys"] == ["attachments", "content", "metadata"] and u["attachments"] == []
    assert ours["unpack"]["content"] == en4_output("text", LETTER).decode()
    assert ours["unpack"]["metadata"]["Content-Type"] == "application/x-enable-wp4"
    # No language detection here: a clear 404, which the client hands on.
    assert len(theirs["language"]) == 2
    assert json.loads(ours["language"])["status"] == 404
