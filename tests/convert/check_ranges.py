"""Reads a document's en4 text, en4 json and en4 chunks as a retrieval
pipeline would, and checks that every range points where it says:

- the JSON and each chunk line are valid under their schemas;
- each paragraph's "text" range cuts its line out of en4 text's output, and
  its "source" range lies in the file, after the one before it;
- each chunk's text_span cuts exactly its text out of en4 text's output;
  its source_bytes lie in the file, in order, and hold the chunk's first
  and last words as the file stores them (in the code page).

usage: check_ranges.py EN4 SCHEMA_DIR FILE [CHUNK OPTIONS...]
Exit 0 when all holds; else the first faults on stderr, and 1.
"""
import json
import re
import subprocess
import sys

import jsonschema

WORD = re.compile(r"[A-Za-z0-9]+")


def run(en4, *args):
    r = subprocess.run([en4, *args], capture_output=True, check=False)
    if r.returncode != 0:
        raise SystemExit("%s %s: exit %d: %s" % (en4, " ".join(args), r.returncode, r.stderr.decode(errors="replace")))
    return r.stdout.decode("utf-8")


def stored_in(word, stored, start=0, parts=3):
    """The word in the bytes as one run, or in up to three parts in order:
    a word that a line's end splits, whose lines the text view joins, or one
    that an escape's characters join (a repeat run stores its character
    once)."""
    if stored.find(word, start) >= 0:
        return True
    if parts == 1:
        return False
    for i in range(len(word) - 1, 0, -1):
        at = stored.find(word[:i], start)
        if at < 0:
            continue
        rest = word[i:].lstrip(word[i - 1:i])  # the rest of a repeat run
        if not rest or stored_in(rest, stored, at + i, parts - 1):
            return True
    return False


def validator(schema_dir, name):
    with open("%s/%s" % (schema_dir, name), encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema)


def main():
    en4, schema_dir, path = sys.argv[1:4]
    chunk_options = sys.argv[4:]
    faults = []
    with open(path, "rb") as f:
        data = f.read()
    text = run(en4, "text", path)

    document = json.loads(run(en4, "json", path))
    faults += ["json: %s" % e.message for e in validator(schema_dir, "document.schema.json").iter_errors(document)]
    # A field's value is the host's, not the file's.
    from_fields = set()
    for p in document["paragraphs"]:
        for item in p["content"]:
            if "field" in item:
                from_fields.add(item["text"])
    at = 0
    last_source = 0
    lines = text.split("\n")
    for n, p in enumerate(document["paragraphs"]):
        a, b = p["text"]
        if a != at or text[a:b] != lines[n]:
            faults.append("paragraph %d: text %r is not its line %r" % (n, [a, b], lines[n][:40]))
        at = b + 1
        s, e = p["source"]
        if not last_source <= s <= e <= len(data):
            faults.append("paragraph %d: source %r out of order or past the file" % (n, [s, e]))
        last_source = e

    chunks = validator(schema_dir, "chunks.schema.json")
    code_page = None
    last_start = 0
    for n, line in enumerate(run(en4, "chunks", *chunk_options, path).splitlines()):
        c = json.loads(line)
        faults += ["chunk %d: %s" % (n, e.message) for e in chunks.iter_errors(c)]
        code_page = c["code_page"]
        a, b = c["text_span"]
        if text[a:b] != c["text"]:
            faults.append("chunk %d: text_span %r does not cut its text" % (n, [a, b]))
        s, e = c["source_bytes"]
        if not (last_start <= s <= e <= len(data)):
            faults.append("chunk %d: source_bytes %r out of order or past the file" % (n, [s, e]))
        last_start = s
        plain = c["text"]
        for value in from_fields:
            plain = plain.replace(value, " ")
        words = WORD.findall(plain)
        stored = data[s:e]
        for word in words[:1] + words[-1:]:
            if not stored_in(word.encode(code_page), stored):
                faults.append("chunk %d: %r is not in its source bytes %r" % (n, word, [s, e]))
    for fault in faults[:20]:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
