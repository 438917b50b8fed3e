"""Checks an en4 batch report against its schema and a PREMIS document with
lxml: check_report.py REPORT PREMIS SCHEMA. Every line must validate, each
SHA-256 must be the file's, and the PREMIS document must be PREMIS 3 with
an object per source and output, their fixity, the three kinds of event
and en4 as their agent; one run in both, its events named apart from any
other run's, and a name that text cannot hold given by its bytes. Prints a
line per source, in the report's order: "STATUS VERDICT NAME"."""
import base64
import hashlib
import json
import sys

import jsonschema
from lxml import etree

PREMIS = "http://www.loc.gov/premis/v3"
XSI = "http://www.w3.org/2001/XMLSchema-instance"


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def raw(record, key):
    """The path's bytes: from its base64 when the report gives it."""
    if key + "Base64" in record:
        data = base64.b64decode(record[key + "Base64"], validate=True)
        # The text is the bytes read as UTF-8, U+FFFD for what is not (one
        # for each such byte, where Python puts one for each broken
        # sequence: the rest must agree).
        text = data.decode("utf-8", "replace").replace("\ufffd", "")
        assert text == record[key].replace("\ufffd", ""), record
        return data
    return record[key].encode("utf-8")


def key(record, name):
    """The identifier the PREMIS document names the file by."""
    return record.get(name + "Base64", record[name])


def main(report, premis, schema_path):
    with open(schema_path) as f:
        schema = json.load(f)
    validator = jsonschema.Draft202012Validator(schema)
    jsonschema.Draft202012Validator.check_schema(schema)
    records = []
    with open(report, encoding="utf-8") as f:
        for line in f:
            record = json.loads(line)
            errors = sorted(validator.iter_errors(record), key=str)
            assert not errors, (record, [e.message for e in errors])
            if record["sha256"] is not None:
                assert record["sha256"] == sha(raw(record, "source")), record
            if record["status"] == "converted":
                assert record["outputSha256"] == sha(raw(record, "output")), record
            records.append(record)
    # A record that breaks the schema is refused: the check checks.
    broken = dict(records[0], status="done")
    assert list(validator.iter_errors(broken)), "the schema takes an unknown status"
    run = records[0]["run"]
    assert all(r["run"] == run for r in records), "one run, one set of settings"

    tree = etree.parse(premis)
    root = tree.getroot()
    assert root.tag == "{%s}premis" % PREMIS, root.tag
    assert root.get("version") == "3.0"
    assert root.nsmap.get("premis") == PREMIS and root.nsmap.get("xsi") == XSI, root.nsmap
    ns = {"p": PREMIS}
    objects = root.findall("p:object", ns)
    converted = [r for r in records if r["status"] == "converted"]
    assert len(objects) == len(records) + len(converted), (len(objects), len(records))
    # Objects first, then events, then the agent: the schema's order.
    kinds = [etree.QName(e).localname for e in root]
    assert kinds == sorted(kinds, key=["object", "event", "agent"].index), kinds
    digests = {o.findtext("p:objectIdentifier/p:objectIdentifierValue", namespaces=ns):
               o.findtext("p:objectCharacteristics/p:fixity/p:messageDigest", namespaces=ns) for o in objects}
    assert len(digests) == len(objects), "two objects under one identifier"
    for r in records:
        assert digests[key(r, "source")] == r["sha256"], r["source"]
        if r["status"] == "converted":
            assert digests[key(r, "output")] == r["outputSha256"], r["output"]
    # The objects in the report's order.
    sources = [o.findtext("p:objectIdentifier/p:objectIdentifierValue", namespaces=ns) for o in objects
               if o.find("p:relationship", ns) is None]
    assert sources == [key(r, "source") for r in records], sources
    events = root.findall("p:event", ns)
    ids = [e.findtext("p:eventIdentifier/p:eventIdentifierValue", namespaces=ns) for e in events]
    assert len(set(ids)) == len(ids) and all(i.startswith(run["id"] + "#") for i in ids), ids
    # Every conversion's event tells the run's settings.
    detail = "run %s: en4 %s -e %s --max-output %d --max-memory %d%s%s" % (
        run["id"], run["mode"], run["codePage"], run["maxOutput"], run["maxMemory"],
        " --strict" if run["strict"] else "", " --any" if run["any"] else "")
    for e in events:
        if e.findtext("p:eventType", namespaces=ns) == "migration":
            assert detail in [d.text for d in e.findall("p:eventDetailInformation/p:eventDetail", ns)], detail
    types = {e.findtext("p:eventType", namespaces=ns) for e in events}
    assert {"format identification", "validation", "migration"} <= types, types
    agents = root.findall("p:agent", ns)
    assert len(agents) == 1 and agents[0].findtext("p:agentName", namespaces=ns) == "en4"
    agent = agents[0].findtext("p:agentIdentifier/p:agentIdentifierValue", namespaces=ns)
    for e in events:
        assert e.findtext("p:linkingAgentIdentifier/p:linkingAgentIdentifierValue", namespaces=ns) == agent
    note = agents[0].findtext("p:agentNote", namespaces=ns)
    assert "built" not in note and note.startswith("en4 "), note
    for r in records:
        print(r["status"], r["verdict"], r["source"].rsplit("/", 1)[-1])


if __name__ == "__main__":
    main(*sys.argv[1:4])
