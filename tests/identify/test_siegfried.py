"""The registries' signature (share/enable4/droid-signature.xml) as Siegfried
reads it: roy builds an identifier from that file alone, and sf must name
the samples, every generated document and every cut of a sample that the
identification takes (and no cut it refuses), the header's edge cases as
the identification judges them, and, of the machine's own files, only those
whose header the module takes at a text start their size allows: what bytes
at fixed offsets can tell.

sf and roy come from scripts/peers/siegfried.sh (the Go module proxy, the
version pinned there); without them the test fails, naming what is missing.
"""
import csv
import io
import json
import os
import re
import shutil
import subprocess
import sys

import pytest

OUT = os.environ.get("EN4_OUT_DIR", "")
SOURCE = os.environ.get("EN4_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
EN4 = os.path.join(OUT, "en4")
WRITE_DOCUMENTS = os.environ.get("EN4_WRITE_DOCUMENTS", "")
SIGNATURE = os.path.join(SOURCE, "share", "enable4", "droid-signature.xml")
EXAMPLES = os.path.join(SOURCE, "examples")
SAMPLES = sorted(f for f in os.listdir(EXAMPLES) if f.endswith(".ewp"))
PUID = "x-en4/1"
# The walk of the machine's own files ends by itself: sf takes about 20 s
# over /usr and /etc here.
SYSTEM = ["/usr", "/etc"]
SYSTEM_SECONDS = 240


@pytest.fixture(scope="module")
def sf(tmp_path_factory):
    helper = os.path.join(SOURCE, "scripts", "peers", "siegfried.sh")
    r = subprocess.run(["bash", helper], capture_output=True, text=True, timeout=900)
    if r.returncode != 0:
        pytest.fail("Siegfried's sf and roy are missing (scripts/peers/siegfried.sh failed):\n" + r.stderr)
    bin_dir = r.stdout.strip().splitlines()[-1]
    home = str(tmp_path_factory.mktemp("siegfried-home"))
    # -distance: the byte a text start past 16 KiB asks for lies 16,373
    # bytes past the header, beyond roy's default segment distance.
    build = subprocess.run([os.path.join(bin_dir, "roy"), "build", "-home", home, "-droid", SIGNATURE,
                            "-noreports", "-nocontainer", "-distance", "16384", "en4.sig"],
                           capture_output=True, text=True, timeout=120)
    assert build.returncode == 0 and "error" not in build.stderr.lower(), build.stderr
    return os.path.join(bin_dir, "sf"), home


def named(sf, paths, timeout=300):
    """{path: True when sf names it by its bytes as ours} for files or folders."""
    exe, home = sf
    r = subprocess.run([exe, "-home", home, "-sig", "en4.sig", "-csv", "-coe", *paths],
                       capture_output=True, text=True, timeout=timeout, errors="replace")
    assert r.returncode == 0, r.stderr
    rows = list(csv.DictReader(io.StringIO(r.stdout)))
    assert rows, r.stderr
    return {row["filename"]: row["id"] == PUID and "byte match" in row["basis"] for row in rows}


def verdicts(paths):
    r = subprocess.run([EN4, "identify", "--json", *paths], capture_output=True, text=True, timeout=300)
    assert r.returncode in (0, 3, 4), r.stderr
    return {j["path"]: j for j in map(json.loads, r.stdout.splitlines())}


def takes(v):
    return v["verdict"] in ("document", "damaged")


def test_samples_and_generated_documents(sf, tmp_path):
    for name in SAMPLES:
        shutil.copyfile(os.path.join(EXAMPLES, name), tmp_path / name[:-len(".ewp")])
    assert WRITE_DOCUMENTS, "EN4_WRITE_DOCUMENTS names no document writer"
    subprocess.run([WRITE_DOCUMENTS, str(tmp_path)], check=True, timeout=60)
    files = sorted(str(p) for p in tmp_path.iterdir())
    judged = verdicts(files)
    assert all(takes(judged[f]) for f in files), [f for f in files if not takes(judged[f])]
    found = named(sf, [str(tmp_path)])
    assert sorted(found) == files
    assert [f for f in files if not found[f]] == []


def test_every_cut_of_every_sample(sf, tmp_path):
    files = []
    for name in SAMPLES:
        data = open(os.path.join(EXAMPLES, name), "rb").read()
        for n in range(1, len(data) + 1):
            path = tmp_path / ("%s.cut-%05d" % (name[:-len(".ewp")], n))
            path.write_bytes(data[:n])
            files.append(str(path))
    judged = verdicts([str(tmp_path)])
    found = named(sf, [str(tmp_path)])
    wrong = [(os.path.basename(f), judged[f]["verdict"]) for f in files if found[f] != takes(judged[f])]
    assert wrong == []
    # The header's 11 bytes are the shortest cut taken.
    assert min(os.path.getsize(f) for f in files if found[f]) == 11


def header(text_start, size, zeros=b"\0" * 5):
    data = b"EW4" + text_start.to_bytes(2, "little") + b"\0" + zeros
    return data + b"\0" * (size - len(data))


# (what, bytes): the signature names each exactly when the identification
# takes it; every range's edges, the text start's limits, the zero bytes.
EDGES = [
    ("text start 10, inside the header", header(10, 64)),
    ("text start 11", header(11, 64)),
    ("text start 0x8000, before the file for the reader", header(0x8000, 0x8100)),
    ("byte 10 not zero", header(16, 64, zeros=b"\0\0\0\0\x01")),
    ("byte 6 not zero", header(16, 64, zeros=b"\x01\0\0\0\0")),
    ("bytes 0 to 2 and 5 are anything", b"\xff\xff\xff\x10\x00\xff" + b"\0" * 58),
    ("text start 1024, the header alone", header(1024, 11)),
    ("text start 1025, the header alone", header(1025, 11)),
    ("text start 1025, a byte there", header(1025, 1026)),
    ("text start 0x500, the file ends at it", header(0x500, 0x500)),
    ("text start 0x500, a byte there", header(0x500, 0x501)),
    ("text start 0x4000, the file ends at it", header(0x4000, 0x4000)),
    ("text start 0x4000, a byte there", header(0x4000, 0x4001)),
    ("text start 0x7FFF, a byte there", header(0x7FFF, 0x8000)),
]


def test_header_edges_as_the_identification_judges_them(sf, tmp_path):
    paths = {}
    for i, (what, data) in enumerate(EDGES):
        p = tmp_path / ("edge-%02d" % i)
        p.write_bytes(data)
        paths[str(p)] = what
    paths_of = {what: p for p, what in paths.items()}
    judged = verdicts(list(paths))
    found = named(sf, [str(tmp_path)])
    wrong = [(what, judged[p]["verdict"], found[p]) for p, what in paths.items() if found[p] != takes(judged[p])]
    assert wrong == []
    # The submission's expressions say the same as the DROID file.
    assert [what for what, data in EDGES if submission_names(data) != found[paths_of[what]]] == []


# PRONOM's syntax as the submission uses it: a range, any byte, a gap of
# any bytes, a byte.
PRONOM_TOKEN = re.compile(r"\[[0-9A-F]{2}:[0-9A-F]{2}\]|\?\?|\{\d+\}|[0-9A-F]{2}")


def submission_names(data):
    """Whether the PRONOM submission's expressions name these bytes: each
    read as a regular expression over bytes, from its offset."""
    with open(os.path.join(SOURCE, "share", "enable4", "pronom-submission.json"), encoding="utf-8") as f:
        submission = json.load(f)

    def regex(expr):
        tokens = PRONOM_TOKEN.findall(expr)
        assert "".join(tokens) == expr, expr
        out = b""
        for token in tokens:
            if token.startswith("["):
                out += b"[\\x%s-\\x%s]" % (token[1:3].encode(), token[4:6].encode())
            elif token == "??":
                out += b"."
            elif token.startswith("{"):
                out += b".{%s}" % token[1:-1].encode()
            else:
                out += b"\\x" + token.encode()
        return re.compile(out, re.DOTALL)

    for sig in submission["internalSignatures"]:
        (seq,) = sig["byteSequences"]
        if regex(seq["sequence"]).match(data, seq["offset"]):
            return True
    return False


def header_allows(path):
    """What the signature tests: the module takes the header, and the file
    holds a byte at a text start past 1 KiB."""
    with open(path, "rb") as f:
        head = f.read(11)
    if len(head) < 11 or head[6:11] != b"\0" * 5:
        return False
    start = int.from_bytes(head[3:5], "little")
    return 11 <= start <= 0x7FFF and (start <= 1024 or os.path.getsize(path) > start)


def test_the_machines_own_files(sf):
    roots = [r for r in SYSTEM if os.path.isdir(r)]
    found = named(sf, roots, timeout=SYSTEM_SECONDS)
    ours = sorted(p for p, yes in found.items() if yes)
    assert len(found) > 1000, "sf walked only %d files" % len(found)
    assert [p for p in ours if not header_allows(p)] == []
    judged = verdicts(ours) if ours else {}
    taken = [p for p in ours if takes(judged[p])]
    # Named but refused by the records the signature cannot see.
    print("sf named %d of %d files under %s; the identification takes %d of them: %s"
          % (len(ours), len(found), " ".join(roots), len(taken), taken), file=sys.stderr)


def test_the_files_are_what_their_generator_writes(tmp_path):
    subprocess.run([sys.executable, os.path.join(SOURCE, "share", "enable4", "make_signatures.py"), str(tmp_path)],
                   check=True, timeout=60)
    for name in ("droid-signature.xml", "pronom-submission.json"):
        with open(os.path.join(SOURCE, "share", "enable4", name), encoding="utf-8") as f:
            assert (tmp_path / name).read_text(encoding="utf-8") == f.read(), name
