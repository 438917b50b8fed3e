"""Checks an en4 batch report against its schema and a PREMIS document with
lxml: check_report.py REPORT PREMIS SCHEMA. Every line must validate, each
SHA-256 must be the file's, and the PREMIS document must be PREMIS 3 with
an object per source and output, their fixity, the three kinds of event
and en4 as their agent. Prints a line per source: "STATUS VERDICT NAME"."""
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
                assert record["sha256"] == sha(record["source"]), record
            if record["status"] == "converted":
                assert record["outputSha256"] == sha(record["output"]), record
            records.append(record)
    # A record that breaks the schema is refused: the check checks.
    broken = dict(records[0], status="done")
    assert list(validator.iter_errors(broken)), "the schema takes an unknown status"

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
    for r in records:
        assert digests[r["source"]] == r["sha256"], r["source"]
        if r["status"] == "converted":
            assert digests[r["output"]] == r["outputSha256"], r["output"]
    events = root.findall("p:event", ns)
    types = {e.findtext("p:eventType", namespaces=ns) for e in events}
    assert {"format identification", "validation", "migration"} <= types, types
    agents = root.findall("p:agent", ns)
    assert len(agents) == 1 and agents[0].findtext("p:agentName", namespaces=ns) == "en4"
    agent = agents[0].findtext("p:agentIdentifier/p:agentIdentifierValue", namespaces=ns)
    for e in events:
        assert e.findtext("p:linkingAgentIdentifier/p:linkingAgentIdentifierValue", namespaces=ns) == agent
    for r in sorted(records, key=lambda r: r["source"]):
        print(r["status"], r["verdict"], r["source"].rsplit("/", 1)[-1])


if __name__ == "__main__":
    main(*sys.argv[1:4])
