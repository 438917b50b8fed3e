"""Run by the tika client's own environment: every call of Tika's Python
client on one file, against the server in TIKA_SERVER_ENDPOINT (client
only, as the client is used with a server of one's own), printed as JSON."""
import json
import sys

from tika import detector, language, parser, unpack

path = sys.argv[1]
with open(path, "rb") as f:
    body = f.read()


def parsed(result):
    return {"status": result.get("status"), "content": result.get("content"), "metadata": result.get("metadata")}


out = {
    "from_file": parsed(parser.from_file(path)),
    "from_file_xml": parsed(parser.from_file(path, xmlContent=True)),
    "from_file_meta": parsed(parser.from_file(path, service="meta")),
    "from_file_text": parsed(parser.from_file(path, service="text")),
    "from_buffer": parsed(parser.from_buffer(body)),
    "from_buffer_xml": parsed(parser.from_buffer(body, xmlContent=True)),
    "detect": detector.from_file(path),
    "language": language.from_file(path),
}
u = unpack.from_file(path)
out["unpack"] = {"keys": sorted(u), "content": u.get("content"), "metadata": u.get("metadata"),
                 "attachments": sorted(u.get("attachments", {}))}
json.dump(out, sys.stdout)
