"""Reads one document of en4 json as a consumer would: the file must be
exactly one JSON document valid under the schema. Prints each paragraph's
line as the plain text view gives it: its text and field items joined, a tab
for each tab item (its count of tabs when it has one) and a form feed for
each page break.

usage: check_document_json.py SCHEMA FILE
"""
import json
import sys

import jsonschema


def main():
    schema_path, document_path = sys.argv[1:3]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    with open(document_path, "rb") as f:
        raw = f.read()
    # Strict UTF-8 and a single document: json.loads refuses trailing data.
    document = json.loads(raw.decode("utf-8", errors="strict"))
    errors = sorted(jsonschema.Draft202012Validator(schema).iter_errors(document), key=lambda e: list(e.path))
    for e in errors[:10]:
        print("at /%s: %s" % ("/".join(str(p) for p in e.path), e.message), file=sys.stderr)
    if errors:
        return 1
    out = []
    for paragraph in document["paragraphs"]:
        line = []
        for item in paragraph["content"]:
            if "text" in item:
                line.append(item["text"])
            elif "tab" in item:
                line.append("\t" * item.get("count", 1))
            elif "pageBreak" in item:
                line.append("\f")
        out.append("".join(line) + "\n")
    sys.stdout.buffer.write("".join(out).encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
