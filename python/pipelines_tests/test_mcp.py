"""en4 mcp driven by the MCP SDK's own client over standard input and output,
its answers held to en4's."""

import asyncio
import base64
import json
import os
import subprocess

import pytest
from mcp import ClientSession, StdioServerParameters
from mcp.client.stdio import stdio_client

from conftest import EN4, damaged_copy


def en4(*args):
    return subprocess.run([str(EN4), *map(str, args)], capture_output=True).stdout


async def _session(roots, calls):
    # The client passes on only a few variables unless told: the date fields
    # must be the ones en4 shows here.
    params = StdioServerParameters(command=str(EN4), args=["mcp", *[a for r in roots for a in ("--root", str(r))]],
                                   env=dict(os.environ))
    async with stdio_client(params) as (read, write):
        async with ClientSession(read, write) as session:
            await session.initialize()
            listed = await session.list_tools()
            answers = [await session.call_tool(name, args) for name, args in calls]
            return listed, answers


def serve(roots, *calls):
    return asyncio.run(_session(roots, calls))


def test_tools_are_listed_with_their_modes(report):
    listed, _ = serve([report.parent])
    tools = {t.name: t for t in listed.tools}
    assert set(tools) == {"identify", "convert", "chunks"}
    modes = tools["convert"].input_schema["properties"]["mode"]["enum"]
    assert {"text", "md", "html", "json", "odt", "fodt"} <= set(modes)
    assert "raw" not in modes


def test_answers_are_en4s(report, letter):
    data = base64.b64encode(letter.read_bytes()).decode()
    views = ["text", "md", "html", "json", "layout"]
    calls = [("identify", {"path": str(report)}), ("identify", {"data": data, "name": "letter.ewp"})]
    calls += [("convert", {"path": str(report), "mode": mode}) for mode in views]
    calls += [("convert", {"data": data, "mode": "odt", "title": "letter.ewp"})]
    calls += [("chunks", {"path": str(report), "max_chars": 300, "overlap": 1}),
              ("convert", {"path": str(report), "mode": "md", "headings": False})]
    _, answers = serve([report.parent], *calls)
    assert not any(a.is_error for a in answers)
    assert answers[0].structured_content == json.loads(en4("identify", "--json", report))
    by_bytes = json.loads(en4("identify", "--json", letter))
    by_bytes["path"] = "letter.ewp"
    assert answers[1].structured_content == by_bytes
    for mode, answer in zip(views, answers[2:]):
        assert answer.content[0].text.encode() == en4(mode if mode != "layout" else "layout", report), mode
    chunks, plain = answers[-2:]
    lines = en4("chunks", "--max-chars", "300", "--overlap", "1", report)
    assert chunks.content[0].text.encode() == lines
    assert chunks.structured_content["chunks"] == [json.loads(line) for line in lines.splitlines()]
    assert plain.content[0].text.encode() == en4("md", "--no-headings", report)
    odt = answers[-3].content[0].resource
    assert odt.mime_type == "application/vnd.oasis.opendocument.text"
    assert base64.b64decode(odt.blob) == en4("odt", letter)


def test_refusals_are_tool_errors(report, letter, tmp_path):
    inside = tmp_path / "docs"
    inside.mkdir()
    (inside / "notes.txt").write_bytes(b"plain text\n")
    (inside / "escape.ewp").symlink_to(report)  # a link out of the root
    cut = damaged_copy(letter, inside)
    cases = [
        ({"path": "notes.txt"}, "notes.txt: not an Enable Word Processor 4.x document"),
        ({"path": str(report)}, "outside the folders this server reads"),
        ({"path": "../" + report.name}, "outside the folders this server reads"),
        ({"path": "escape.ewp"}, "outside the folders this server reads"),
        ({"path": "missing.ewp"}, "No such file or directory"),
        ({"data": "not base64!"}, "data is not base64"),
        ({}, "give either path"),
        ({"path": "notes.txt", "mode": "trace"}, "unknown mode 'trace'"),
    ]
    _, answers = serve([inside], *[("convert", args) for args, _ in cases], ("convert", {"path": cut.name}))
    for (args, told), answer in zip(cases, answers):
        assert answer.is_error, args
        assert told in answer.content[0].text, args
    damaged = answers[-1]
    assert not damaged.is_error
    assert damaged.content[0].text.encode() == en4("md", cut)
    assert damaged.content[1].text.startswith("damaged: ")


@pytest.mark.parametrize("line, code", [
    (b"not json", -32700),
    (b'{"jsonrpc": "2.0", "id": 7, "method": "resources/list"}', -32601),
    (b'{"jsonrpc": "2.0", "id": 8, "method": "tools/call", "params": {"name": "nope"}}', -32602),
    (b'[{"jsonrpc": "2.0", "id": 9, "method": "ping"}]', -32600),
])
def test_protocol_errors(line, code):
    # A notification in between is not answered: one line out for each request.
    given = b'{"jsonrpc": "2.0", "method": "notifications/initialized"}\n' + line + b"\n"
    out = subprocess.run([str(EN4), "mcp"], input=given, capture_output=True, check=True).stdout.splitlines()
    assert len(out) == 1
    assert json.loads(out[0])["error"]["code"] == code
