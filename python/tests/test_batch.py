"""python3 -m enable4.batch on a local cluster of two worker processes
against en4 -o over the same folder: the same files, byte for byte, under
the same names, the same summary and exit status, the same failures; no
write through a link in the output folder; a worker that dies."""

import base64
import io
import json
import os
import pathlib
import pty
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from xml.etree import ElementTree

import pytest

import enable4
from enable4 import batch
from conftest import EN4, SAMPLES, SOURCE_DIR, en4_mode, hostile_document

VIEWS = [name for name in enable4.formats() if enable4._MODES[name][0]]


def link(at, target):
    # Relative, so that the two trees of a comparison hold the same links.
    at.symlink_to(os.path.relpath(target, at.parent))


def dead_pid():
    """The id of a process that has ended."""
    pid = os.fork()
    if pid == 0:
        os._exit(0)
    os.waitpid(pid, 0)
    return pid


DEAD_PID = dead_pid()


def make_socket(path):
    with socket.socket(socket.AF_UNIX) as s:
        s.bind(str(path))


def make_tree(root):
    """A folder of documents with every case the walk must treat as en4
    does; the run's output folder (src/out) inside it, already holding a
    link to a folder outside, a link at one output name, a document named as
    its own output and temporary files that killed runs left."""
    src = root / "src"
    (src / "deep" / "a" / "b").mkdir(parents=True)
    for s in SAMPLES:
        shutil.copy(s, src / s.name)
    shutil.copy(SAMPLES[0], src / "deep" / "a" / "b" / SAMPLES[0].name)
    shutil.copy(SAMPLES[1], src / "deep" / "a" / "no-extension")
    shutil.copy(SAMPLES[1], src / "..odd.ewp")           # the extension is ".ewp"
    shutil.copy(SAMPLES[2], src / ".hidden")             # no extension at all
    shutil.copy(SAMPLES[2], src / "two.dots.ewp")
    shutil.copy(SAMPLES[3], src / "caf\xe9 \u2603.ewp")
    shutil.copy(SAMPLES[3], src / os.fsdecode(b"latin-1 caf\xe9.ewp"))  # a name that is not UTF-8
    (src / "notes.txt").write_text("not a document\n")   # skipped
    os.mkfifo(src / "pipe")                              # skipped, never opened
    make_socket(src / "deep" / "sock")                   # skipped
    link(src / "pipe-link.ewp", src / "pipe")            # skipped too
    link(src / "dangling.ewp", root / "gone")     # failed: no such file
    link(src / os.fsdecode(b"bad\nname\x1b\\\xff.ewp"), root / "gone")  # failed, its name shown escaped
    link(src / "linked", src / "deep")            # not followed
    shutil.copy(SAMPLES[0], src / (".letter.ewp.en4-%d-1" % DEAD_PID))  # a temporary file: never input
    (root / "outside").mkdir()
    (root / "outside" / "victim").write_text("untouched\n")
    out = src / "out"
    out.mkdir()
    (out / "stale.ewp").write_bytes(SAMPLES[0].read_bytes())  # never read back
    link(out / "deep", root / "outside")               # outputs below it fail: exit 1
    ext = enable4._MODES[VIEWS[0]][0]
    link(out / ("fonts" + ext), root / "outside" / "victim")  # replaced, not written through
    (out / (".letter.txt.en4-%d-3" % DEAD_PID)).write_text("half")  # left by a killed run: removed
    (out / (".kept.txt.en4-%d-0" % os.getpid())).write_text("being written")  # a run still going: kept
    return src


def args_of(to):
    """Inputs as given, relative to the tree: a folder, a file of it that
    the folder's walk gave already (one job), a file that is missing, a
    folder named with a slash, a document that is its own output."""
    return ["src", "src/letter.ewp", "missing.ewp", "src/deep/a/", "src/out/memo" + enable4._MODES[to][0]]


def make_run(root, to):
    src = make_tree(root)
    shutil.copy(SAMPLES[0], src / "out" / ("memo" + enable4._MODES[to][0]))
    return args_of(to)


def snapshot(folder):
    """Every entry below folder: links as their targets, files as bytes."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        for name in dirnames + filenames:
            p = pathlib.Path(dirpath) / name
            rel = str(p.relative_to(folder))
            if p.is_symlink():
                found[rel] = ("link", os.readlink(p))
            elif p.is_file():
                found[rel] = ("file", p.read_bytes())
    return found


def messages(stderr, prefix):
    lines = stderr.decode(errors="replace").splitlines()
    assert all(line.startswith(prefix) for line in lines), lines
    return [line[len(prefix):] for line in lines]


@pytest.mark.parametrize("to", VIEWS)
def test_batch_writes_what_en4_writes(tmp_path, to):
    trees = {}
    for who in ("en4", "dask"):
        trees[who] = tmp_path / who
        trees[who].mkdir()
        args = make_run(trees[who], to)
    ref = subprocess.run([str(EN4), *en4_mode(to), "-o", "src/out", "-j", "2", *args], cwd=trees["en4"], capture_output=True)
    got = subprocess.run(["/usr/bin/python3", "-m", "enable4.batch", "--to", to, "-o", "src/out", "--workers", "2",
                          "--chunk-size", "3", *args], cwd=trees["dask"], capture_output=True, timeout=120)
    assert ref.returncode == 1, ref.stderr  # outputs that cannot be written
    assert (got.returncode, got.stdout) == (ref.returncode, ref.stdout), got.stderr
    assert messages(got.stderr, "enable4.batch: ") == messages(ref.stderr, "en4: ")
    want = snapshot(trees["en4"])
    assert snapshot(trees["dask"]) == want
    # What the runs were for: outputs, nothing outside the output folder,
    # the input named as its output untouched, leftovers of dead runs gone.
    ext = enable4._MODES[to][0]
    assert want["src/out/letter" + ext][0] == "file"
    assert want["outside/victim"] == ("file", b"untouched\n")
    assert want["src/out/memo" + ext] == ("file", SAMPLES[0].read_bytes())
    assert [name for name in want if name.startswith("src/out/") and ".en4-" in name] == ["src/out/.kept.txt.en4-%d-0" % os.getpid()]
    shown = messages(ref.stderr, "en4: ")
    assert "src/bad\\nname\\033\\\\\\377.ewp: No such file or directory" in shown, shown
    assert "src/out/memo%s: src/out/memo%s: is the input itself, and is not replaced" % (ext, ext) in shown
    # Each skipped file is named too, with why.
    assert "src/notes.txt: skipped: not an Enable Word Processor 4.x document" in shown, shown
    assert "src/pipe: skipped: a FIFO" in shown and "src/deep/sock: skipped: a socket" in shown, shown


CLI = ["/usr/bin/python3", "-m", "enable4.batch"]


def as_nobody():
    """For preexec_fn: as root, become nobody, so that permissions hold."""
    if os.geteuid() == 0:
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)


def in_tmpfs(folder, options):
    """A command prefix that runs the command with a file system of its own
    on folder (a mount namespace), or a skip where none can be made."""
    probe = subprocess.run(["unshare", "-m", "sh", "-c", "mount -t tmpfs tmpfs \"$1\"", "sh", str(folder)],
                           capture_output=True)
    if probe.returncode != 0:
        pytest.skip("no mount namespace here: %s" % probe.stderr.decode(errors="replace").strip())
    return ["unshare", "-m", "sh", "-c", 'mount -t tmpfs -o "$1" tmpfs "$2" && shift 2 && exec "$@"', "sh",
            options, str(folder)]


@pytest.fixture
def open_tmp():
    """A folder that nobody may enter, for the runs made as nobody (pytest's
    own is its owner's alone)."""
    path = pathlib.Path(tempfile.mkdtemp(prefix="enable4-batch-"))
    path.chmod(0o755)
    yield path
    for dirpath, dirnames, _ in os.walk(path):
        for name in dirnames:
            os.chmod(os.path.join(dirpath, name), 0o755)
    shutil.rmtree(path)


@pytest.fixture(scope="module")
def for_nobody():
    """en4, the package and the samples where nobody reaches them: (en4,
    the environment that finds the package, the samples). As root, copies
    in a folder any user may enter, in the build tree's layout (the
    package's extension finds the libraries at ../../out), removed after:
    a build tree under a folder only its owner may enter (one made by
    mktemp -d) is closed to nobody. Otherwise the build's own."""
    if os.geteuid() != 0:
        yield EN4, {}, SAMPLES
        return
    root = pathlib.Path(tempfile.mkdtemp(prefix="enable4-for-nobody-"))
    try:
        root.chmod(0o755)
        (root / "out").mkdir()
        for f in EN4.parent.iterdir():
            if f.name == "en4" or ".so" in f.name:
                shutil.copy(f, root / "out" / f.name, follow_symlinks=False)
        shutil.copytree(pathlib.Path(enable4.__file__).parent, root / "python" / "enable4",
                        ignore=shutil.ignore_patterns("__pycache__"))
        (root / "examples").mkdir()
        for s in SAMPLES:
            shutil.copy(s, root / "examples" / s.name)
        yield root / "out" / "en4", {"PYTHONPATH": str(root / "python")}, sorted((root / "examples").glob("*.ewp"))
    finally:
        shutil.rmtree(root, ignore_errors=True)


def both(en4_args, batch_args, prefix=(), en4=EN4, **kwargs):
    """en4 and the batch on the same arguments: (en4's run, the batch's)."""
    ref = subprocess.run([*prefix, str(en4), *en4_args], capture_output=True, **kwargs)
    got = subprocess.run([*prefix, *CLI, *batch_args], capture_output=True, timeout=120, **kwargs)
    return ref, got


def test_batch_usage_errors(tmp_path):
    for args in (["--to", "text", str(SAMPLES[0])],                      # no -o
                 ["--to", "trace", "-o", str(tmp_path), str(SAMPLES[0])],  # not a view
                 ["--to", "text", "-o", str(tmp_path)],                  # no SRC
                 ["--to", "text", "-o", "", str(SAMPLES[0])],
                 ["--to", "text", "-o", str(tmp_path), "--workers", "0", str(SAMPLES[0])],
                 ["--to", "text", "-o", str(tmp_path), "--workers", "2", "--scheduler", "tcp://x:1", "a"],
                 ["--to", "text", "-o", str(tmp_path), "-e", "NO-SUCH-PAGE", str(SAMPLES[0])]):
        assert subprocess.run(CLI + args, capture_output=True).returncode == 2, args
    # Refused with en4's words, what was typed shown escaped.
    for bad, words in ((["-e", ""], b"-e needs the name of a code page"),
                       (["--max-output", "1T"], b"--max-output needs a size: bytes, or a number with K, M or G"),
                       (["--max-memory", "-1"], b"--max-memory needs a size"),
                       (["--max-memory", "18446744073709551616"], b"--max-memory needs a size"),  # 2**64
                       (["--max-output", os.fsdecode(b"1\\\xff\n")], b"(0: no bound), not 1\\\\\\377\\n")):
        args = ["-o", str(tmp_path / "o"), *bad, str(SAMPLES[0])]
        ref, got = both(["text", *args], ["--to", "text", *args])
        assert ref.returncode == got.returncode == 2, bad
        assert got.stderr.splitlines()[0] == ref.stderr.splitlines()[0].replace(b"en4: ", b"enable4.batch: ", 1)
        assert words in got.stderr, got.stderr
    # A SIZE that is no text shown escaped once, as a file name is.
    got = subprocess.run(CLI + ["--to", "text", "-o", str(tmp_path / "o"), "--max-output", os.fsdecode(b"1\\\xff\n"),
                                str(SAMPLES[0])], capture_output=True)
    assert got.returncode == 2
    assert got.stderr.splitlines()[0] == (b"enable4.batch: --max-output needs a size: bytes, or a number with K, M or G "
                                          b"(0: no bound), not 1\\\\\\377\\n")
    assert not (tmp_path / "o").exists()
    env = dict(os.environ, SOURCE_DATE_EPOCH="soon")
    assert subprocess.run(CLI + ["--to", "text", "-o", str(tmp_path), str(SAMPLES[0])], env=env,
                          capture_output=True).returncode == 2
    # A folder that is OUTDIR or lies inside it is never read as input;
    # one that holds it is walked without it.
    src = tmp_path / "src\nx"
    (src / "out" / "deeper").mkdir(parents=True)
    shutil.copy(SAMPLES[0], src / "out" / "deeper" / SAMPLES[0].name)
    link(tmp_path / "to-out", src / "out")
    for inputs in ([src / "out"], [SAMPLES[0], src / "out" / "deeper"], [tmp_path / "to-out"]):
        args = ["-o", str(src / "out"), *map(str, inputs)]
        ref, got = both(["text", *args], ["--to", "text", *args])
        assert ref.returncode == got.returncode == 2, ref.stderr
        first = ref.stderr.splitlines()[0]
        assert b"is the output folder or lies inside it" in first
        assert b"to-out" in first or b"src\\nx" in first  # shown escaped
        assert got.stderr.splitlines()[0] == first.replace(b"en4: ", b"enable4.batch: ", 1)
    assert os.listdir(src / "out") == ["deeper"]


def test_the_report_files_are_refused_as_en4_refuses_them(tmp_path):
    # Over an input, over an output of the run (there already, or not yet),
    # over a folder, the two one file: a usage error before any document,
    # in en4's words, and nothing touched.
    src = tmp_path / "src"
    src.mkdir()
    for sample in SAMPLES:
        shutil.copy(sample, src / sample.name)
    os.link(src / "fonts.ewp", tmp_path / "fonts-link.ewp")
    out = tmp_path / "out"
    out.mkdir()
    (out / "letter.txt").write_text("an earlier run's\n")
    for report, premis, words in (
            (src / "letter.ewp", None, b"is an input of the run; it is not written over"),
            (tmp_path / "fonts-link.ewp", None, b"is an input of the run (" + os.fsencode(src / "fonts.ewp")),
            (None, out / "letter.txt", b"is the output of " + os.fsencode(src / "letter.ewp")),
            (None, out / "sub" / ".." / "report.txt", b"is the output of " + os.fsencode(src / "report.ewp")),
            (tmp_path / "fresh" / "letter.txt", None, b"is the output of"),  # -o fresh: not made
            (tmp_path / "run.jsonl", tmp_path / "." / "run.jsonl", b"--report and --premis name the same file"),
            (src, None, b"is a folder, not a file to write")):
        outdir = tmp_path / "fresh" if "fresh" in str(report) else out
        args = ["-o", str(outdir)]
        args += ["--report", str(report)] if report else []
        args += ["--premis", str(premis)] if premis else []
        args.append(str(src))
        ref, got = both(["text", *args], ["--to", "text", *args])
        assert ref.returncode == got.returncode == 2, (args, ref.stderr, got.stderr)
        first = ref.stderr.splitlines()[0]
        assert words in first, first
        assert got.stderr.splitlines()[0] == first.replace(b"en4: ", b"enable4.batch: ", 1)
        assert ref.stdout == got.stdout == b""
        # The engine's API says it as the command does, before any worker.
        with pytest.raises(batch.UsageError, match="not written over|same file|a folder"):
            batch.run(None, "text", str(outdir), [str(src)], report=report and str(report),
                      premis=premis and str(premis))
    assert [p.read_bytes() for p in sorted(src.iterdir())] == [p.read_bytes() for p in SAMPLES]
    assert os.listdir(out) == ["letter.txt"] and (out / "letter.txt").read_text() == "an earlier run's\n"
    assert not (tmp_path / "run.jsonl").exists() and not (tmp_path / "fresh").exists()


def test_the_report_keeps_the_walk_order_and_every_name_apart(tmp_path):
    # One document slow to convert comes first and the rest, one to a
    # chunk, end before it on the other worker; two names that are one as
    # UTF-8 text (and damaged, so that standard error names them too), and
    # a control character. A killed run's report temporaries wait beside
    # the report's name.
    from test_convert import many_paragraphs
    src = tmp_path / "src"
    src.mkdir()
    (src / "a-big.ewp").write_bytes(many_paragraphs(60000))
    for i in range(10, 20):
        shutil.copy(SAMPLES[0], src / ("b%d.ewp" % i))
    cut = SAMPLES[-1].read_bytes()[:150]
    (src / os.fsdecode(b"n\xfe.ewp")).write_bytes(cut)
    (src / os.fsdecode(b"n\xff.ewp")).write_bytes(cut)
    shutil.copy(SAMPLES[1], src / "o\x01.ewp")
    reports = tmp_path / "reports"
    reports.mkdir()
    leftovers = [".run.jsonl.en4-%d-0" % DEAD_PID, ".run.premis.xml.en4-%d-1" % DEAD_PID]
    for name in leftovers:
        (reports / name).write_text("half a report")
    runs = {}
    for who in ("dask", "en4"):  # the batch first: its sweep takes the leftovers
        report, premis = reports / (who + ".jsonl"), reports / (who + ".premis.xml")
        args = ["-o", str(tmp_path / who), "-e", "CP850", "--report", str(report), "--premis", str(premis), str(src)]
        cmd = [str(EN4), "text", "-j", "4", *args] if who == "en4" else \
            [*CLI, "--to", "text", "--workers", "2", "--chunk-size", "1", *args]
        r = subprocess.run(cmd, capture_output=True, timeout=120)
        assert r.returncode == 0, r.stderr
        assert r.stdout == b"converted 14 (2 damaged), skipped 0, failed 0\n"
        assert messages(r.stderr, "en4: " if who == "en4" else "enable4.batch: ") == [
            "%s/n\\%s.ewp: cut at byte 150, before its end-of-text record" % (src, octal)
            for octal in ("376", "377")]
        # Read back with lxml and the schema, the names by their bytes, the
        # objects in the report's order.
        check = subprocess.run(["/usr/bin/python3", str(SOURCE_DIR / "tests" / "identify" / "check_report.py"),
                                str(report), str(premis), str(SOURCE_DIR / "schema" / "report.schema.json")],
                               capture_output=True, timeout=60)
        assert check.returncode == 0, check.stderr
        lines = [json.loads(line) for line in report.read_text().splitlines()]
        assert [os.fsencode(x["source"]) if "sourceBase64" not in x else base64.b64decode(x["sourceBase64"])
                for x in lines] == [os.fsencode(src) + b"/" + n for n in sorted(os.listdir(os.fsencode(src)))]
        assert lines[0]["run"]["codePage"] == "CP850"
        runs[who] = lines
        if who == "dask":
            assert not any(name in os.listdir(reports) for name in leftovers)
    assert runs["en4"][0]["run"]["id"] != runs["dask"][0]["run"]["id"]
    assert sorted(os.listdir(reports)) == ["dask.jsonl", "dask.premis.xml", "en4.jsonl", "en4.premis.xml"]


def test_a_source_given_twice_is_one_and_a_collision_names_both_files(tmp_path):
    docs = tmp_path / "docs"
    (docs / "sub").mkdir(parents=True)
    for s in SAMPLES:
        shutil.copy(s, docs / s.name)
    shutil.copy(SAMPLES[0], docs / "sub" / SAMPLES[0].name)
    link(tmp_path / "linked", docs)
    other = tmp_path / "other"
    other.mkdir()
    shutil.copy(SAMPLES[1], other / SAMPLES[0].name)
    n = len(SAMPLES) + 1
    for inputs, summary, failures in (
            # The same tree by four names and a file of it: each document once.
            (["docs", "./docs", "linked/", str(docs), "docs/" + SAMPLES[0].name], (n, 0, 0), []),
            # Two trees that meet at one output name: the later file fails, named beside the earlier.
            (["docs", "other", "docs"], (n, 0, 1),
             ["other/%s: output %s already comes from docs/%s" % (SAMPLES[0].name, SAMPLES[0].with_suffix(".txt").name,
                                                                   SAMPLES[0].name)])):
        out = tmp_path / ("out-%d" % len(inputs))
        ref, got = both(["text", "-o", str(out), *inputs],
                        ["--to", "text", "--workers", "1", "-o", str(out) + "-dask", *inputs], cwd=tmp_path)
        assert ref.stdout == ("converted %d, skipped %d, failed %d\n" % summary).encode(), ref.stderr
        assert messages(ref.stderr, "en4: ") == failures
        assert (got.returncode, got.stdout) == (ref.returncode, ref.stdout), got.stderr
        assert messages(got.stderr, "enable4.batch: ") == failures
        assert snapshot(str(out) + "-dask") == snapshot(out)


def test_an_output_folder_that_cannot_take_files_is_told_before_any_document(tmp_path, open_tmp, for_nobody):
    nobody_en4, nobody_env, nobody_samples = for_nobody
    blocker = tmp_path / "file"
    blocker.write_text("")
    mnt = tmp_path / "mnt"
    mnt.mkdir()
    locked = open_tmp / "locked"
    locked.mkdir(mode=0o555)
    cases = [  # OUTDIR, what runs the two, the reason; the cases that need a mount come last
        (blocker, {}, "Not a directory"),
        (blocker / "out", {}, "Not a directory"),
        (locked, {"preexec_fn": as_nobody, "en4": nobody_en4, "env": dict(os.environ, **nobody_env),
                  "samples": nobody_samples}, "Permission denied"),
        (mnt, {"prefix": "ro,size=1m"}, "Read-only file system"),
        (mnt / "a" / "b", {"prefix": "ro,size=1m"}, "Read-only file system"),
        (mnt, {"prefix": "size=4k", "fill": True}, "No space left on device"),
    ]
    for outdir, how, reason in cases:
        how = dict(how)
        prefix = in_tmpfs(mnt, how.pop("prefix")) if "prefix" in how else []
        if how.pop("fill", False):
            # The file system full before the run: a file that takes it all.
            prefix[4] = prefix[4].replace("&&", '&& (cat /dev/zero > "$2/fill" 2>/dev/null; true) &&', 1)
        samples = how.pop("samples", SAMPLES)
        args = ["-o", str(outdir), str(samples[0]), str(samples[1])]
        ref, got = both(["text", *args], ["--to", "text", "--workers", "1", *args], prefix, **how)
        assert (ref.returncode, ref.stdout, ref.stderr) == (1, b"", ("en4: %s: %s\n" % (outdir, reason)).encode())
        assert (got.returncode, got.stdout) == (1, b""), got.stderr
        assert got.stderr == ref.stderr.replace(b"en4: ", b"enable4.batch: ")


def test_a_disk_that_fills_stops_the_run(tmp_path):
    big = tmp_path / "big"
    big.mkdir()
    for i in range(8):
        shutil.copy(SAMPLES[0], big / ("doc%d.ewp" % i))
    out = tmp_path / "out"
    out.mkdir()
    ref, got = both(["text", "-o", str(out), "-j", "1", str(big)],
                    ["--to", "text", "--workers", "1", "-o", str(out), str(big)], in_tmpfs(out, "size=12k"))
    assert ref.returncode == 1 and ("en4: %s: No space left on device: stopped, " % out).encode() in ref.stderr, ref
    assert (got.returncode, got.stdout) == (ref.returncode, ref.stdout), got.stderr
    assert messages(got.stderr, "enable4.batch: ") == messages(ref.stderr, "en4: ")


def test_a_document_over_the_budget_fails_alone_in_both_batches(tmp_path):
    # b.ewp: a few kilobytes of repeat runs, 255 letters from 3 bytes,
    # a megabyte and a half of ODF XML: past --max-output 1M, which the
    # batch takes as en4 does. a and c are far below it.
    src = tmp_path / "s"
    src.mkdir()
    shutil.copy(SAMPLES[0], src / "a.ewp")
    (src / "b.ewp").write_bytes(hostile_document(b"\xf4\xffx", 2000, 3))
    shutil.copy(SAMPLES[0], src / "c.ewp")
    ref, got = both(["odt", "--max-output", "1M", "-o", str(tmp_path / "en4"), "-j", "1", str(src)],
                    ["--to", "odt", "--max-output", "1M", "-o", str(tmp_path / "dask"), "--workers", "1", str(src)])
    assert ref.returncode == 3, ref.stderr
    assert ref.stdout == b"converted 2, skipped 0, failed 1\n"
    assert messages(ref.stderr, "en4: ") == ["%s: the ODF XML exceeds the work budget of 1 MiB" % (src / "b.ewp")]
    assert (got.returncode, got.stdout) == (ref.returncode, ref.stdout), got.stderr
    assert messages(got.stderr, "enable4.batch: ") == messages(ref.stderr, "en4: ")
    for who in ("en4", "dask"):
        assert sorted(os.listdir(tmp_path / who)) == ["a.odt", "c.odt"]
    assert snapshot(tmp_path / "dask") == snapshot(tmp_path / "en4")


def test_an_unreadable_folder_is_told_and_the_walk_goes_on(open_tmp, for_nobody):
    nobody_en4, nobody_env, _ = for_nobody
    trees = {}
    for who in ("en4", "dask"):
        src = trees[who] = open_tmp / who / "src"
        for folder in ("a", "b-locked", "c"):
            (src / folder).mkdir(parents=True)
            shutil.copy(SAMPLES[0], src / folder / SAMPLES[0].name)
        (src / "b-locked").chmod(0)
        out = open_tmp / who / "out"
        out.mkdir()
        if os.geteuid() == 0:
            os.chown(out, 65534, 65534)
    try:
        ref = subprocess.run([str(nobody_en4), "text", "-o", "out", "src"], cwd=trees["en4"].parent,
                             capture_output=True, preexec_fn=as_nobody)
    except OSError as e:
        pytest.skip("cannot run as nobody here: %s" % e)
    if ref.returncode != 3:
        pytest.skip("the locked folder can be read here: %r" % (ref,))
    got = subprocess.run(CLI + ["--to", "text", "--workers", "1", "-o", "out", "src"], cwd=trees["dask"].parent,
                         capture_output=True, preexec_fn=as_nobody, timeout=120,
                         env=dict(os.environ, HOME=str(open_tmp), **nobody_env))
    assert ref.stdout == b"converted 2, skipped 0, failed 1\n"
    assert ref.stderr == b"en4: src/b-locked: Permission denied\n"
    assert (got.returncode, got.stdout) == (ref.returncode, ref.stdout), got.stderr
    assert messages(got.stderr, "enable4.batch: ") == messages(ref.stderr, "en4: ")
    assert snapshot(trees["dask"].parent / "out") == snapshot(trees["en4"].parent / "out")


def test_batch_shows_progress_on_a_terminal(tmp_path):
    master, slave = pty.openpty()
    r = subprocess.run(["/usr/bin/python3", "-m", "enable4.batch", "--to", "text", "--workers", "1", "-o",
                        str(tmp_path / "out"), *map(str, SAMPLES)], stderr=slave, stdout=subprocess.PIPE)
    os.close(slave)
    shown = b""
    try:
        while chunk := os.read(master, 4096):
            shown += chunk
    except OSError:
        pass
    os.close(master)
    assert r.returncode == 0
    n = len(SAMPLES)
    assert ("\renable4.batch: %d/%d files: %d converted, 0 skipped, 0 failed" % (n, n, n)).encode() in shown
    assert shown.endswith(b"\r\033[K")


@pytest.fixture(scope="module")
def cluster():
    dask = pytest.importorskip("dask")
    distributed = pytest.importorskip("distributed")
    import logging
    with dask.config.set({"distributed.scheduler.allowed-failures": 0}):
        c = distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1, dashboard_address=None,
                                     silence_logs=logging.CRITICAL,
                                     scheduler_kwargs={"dashboard_address": "127.0.0.1:0"})
    client = distributed.Client(c)
    yield client
    client.close()
    c.close()


@pytest.mark.parametrize("always", [False, True], ids=["dies-once", "dies-twice"])
def test_a_worker_that_dies_is_reported_and_its_documents_tried_again(tmp_path, cluster, always):
    import dying_task
    src = tmp_path / "src"
    src.mkdir()
    for i, s in enumerate(SAMPLES * 2):
        shutil.copy(s, src / ("%d-%s" % (i, s.name)))
    poison = "poison-always.ewp" if always else "poison.ewp"
    shutil.copy(SAMPLES[0], src / poison)
    stream = io.StringIO()
    out = tmp_path / "out"
    converted, skipped, failed, failures, output_failed = batch.run(
        cluster, "text", str(out), [str(src)], chunk_size=3, stream=stream, task=dying_task.convert_chunk)
    assert "died converting" in stream.getvalue()
    n = len(SAMPLES) * 2 + 1
    assert (skipped, output_failed) == (0, False)
    if always:
        assert (converted, failed) == (n - 1, 1)
        assert failures == ["%s: the worker converting it died, and so did the one that tried again" % (src / poison)]
    else:
        assert (converted, failed, failures) == (n, 0, [])
    for f in src.glob("*.ewp"):
        if f.name != "poison-always.ewp":
            assert (out / f.with_suffix(".txt").name).read_text() == enable4.convert(f)


def test_run_holds_each_document_to_the_budget_given(tmp_path, cluster):
    # The memory bound reaches the workers too: the office view's styles
    # of the letter take more than 1 KiB; with no bound at all it converts.
    letter = next(p for p in SAMPLES if p.name == "letter.ewp")
    for budget, want in (({"max_memory": 1024}, (0, 0, 1, ["%s: the memory the office view holds for its styles "
                                                             "exceeds the work budget of 1 KiB" % letter], False)),
                         ({"max_output": 0, "max_memory": 0}, (1, 0, 0, [], False))):
        out = tmp_path / ("out-%d" % len(budget))
        assert tuple(batch.run(cluster, "odt", str(out), [str(letter)], **budget)) == want
        assert os.listdir(out) == ([] if want[2] else ["letter.odt"])
    # A budget that is no number of bytes is refused as convert() refuses
    # it, before anything is made.
    for bad, cls in (("1M", TypeError), (-1, ValueError), (1 << 64, ValueError)):
        with pytest.raises(cls):
            batch.run(cluster, "odt", str(tmp_path / "never"), [str(letter)], max_output=bad)
    assert not (tmp_path / "never").exists()


def test_batch_on_a_cluster_started_apart(tmp_path):
    # What several machines do: `dask scheduler`, `dask worker ADDRESS`, and
    # the batch given the scheduler's address.
    dask_cli = shutil.which("dask", path="/usr/bin") or pytest.skip("no dask command")
    info = tmp_path / "scheduler.json"
    # Every server on loopback, the HTTP servers (there without a
    # dashboard too) included.
    procs = [subprocess.Popen([dask_cli, "scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                               "--dashboard-address", "127.0.0.1:0", "--scheduler-file", str(info)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    try:
        for _ in range(300):
            if info.exists() and info.stat().st_size:
                break
            time.sleep(0.05)
        address = json.loads(info.read_text())["address"]
        procs.append(subprocess.Popen([dask_cli, "worker", address, "--nworkers", "2", "--nthreads", "1",
                                       "--host", "127.0.0.1", "--no-dashboard", "--dashboard-address",
                                       "127.0.0.1:0"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        trees = {}
        for who in ("en4", "dask"):
            trees[who] = tmp_path / who
            trees[who].mkdir()
            args = make_run(trees[who], "text")
        ref = subprocess.run([str(EN4), "text", "-o", "src/out", *args], cwd=trees["en4"], capture_output=True)
        got = subprocess.run(["/usr/bin/python3", "-m", "enable4.batch", "--to", "text", "-o", "src/out",
                              "--scheduler", address, *args], cwd=trees["dask"], capture_output=True, timeout=120)
        assert (got.returncode, got.stdout) == (ref.returncode, ref.stdout), got.stderr
        assert snapshot(trees["dask"]) == snapshot(trees["en4"])
    finally:
        for p in reversed(procs):
            p.terminate()
            p.wait(timeout=30)
    # No scheduler at the address: a clear message and en4's status for a
    # failure that is not the documents'.
    r = subprocess.run(["/usr/bin/python3", "-m", "enable4.batch", "--to", "text", "-o", str(tmp_path / "o"),
                        "--scheduler", address, str(SAMPLES[0])], capture_output=True, timeout=120,
                       env=dict(os.environ, DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT="2s"))
    assert r.returncode == 1 and b"cannot reach the cluster" in r.stderr, r.stderr


@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")  # tornado, under Client
def test_workers_without_the_package_stop_the_run_before_any_document(tmp_path):
    # A worker started where enable4 is not importable (no PYTHONPATH, a
    # folder without it): one message naming a worker and why, a status of
    # its own, and no document sent.
    dask_cli = shutil.which("dask", path="/usr/bin") or pytest.skip("no dask command")
    bare = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    if subprocess.run(["/usr/bin/python3", "-c", "import enable4"], env=bare, cwd=tmp_path,
                      capture_output=True).returncode == 0:
        pytest.skip("enable4 is installed for this interpreter: no worker can lack it here")
    info = tmp_path / "scheduler.json"
    loopback = ["--host", "127.0.0.1", "--no-dashboard", "--dashboard-address", "127.0.0.1:0"]
    procs = [subprocess.Popen([dask_cli, "scheduler", "--port", "0", *loopback, "--scheduler-file", str(info)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    try:
        procs.append(subprocess.Popen([dask_cli, "worker", "--scheduler-file", str(info), "--nworkers", "2",
                                       "--nthreads", "1", *loopback], env=bare, cwd=tmp_path,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        from distributed import Client
        for _ in range(600):
            if info.exists() and info.stat().st_size:
                break
            time.sleep(0.05)
        address = json.loads(info.read_text())["address"]
        with Client(address, timeout=30) as client:
            client.wait_for_workers(2, timeout=60)
        r = subprocess.run(CLI + ["--to", "text", "-o", str(tmp_path / "out"), "--scheduler", address,
                                  *map(str, SAMPLES)], capture_output=True, timeout=120)
    finally:
        for p in reversed(procs):
            p.terminate()
            p.wait(timeout=30)
    assert r.returncode == batch.EXIT_WORKERS == 6, r.stderr
    lines = r.stderr.decode().splitlines()
    assert len(lines) == 1, lines
    assert lines[0].startswith("enable4.batch: a worker cannot import enable4: tcp://127.0.0.1:"), lines
    assert "No module named 'enable4' (and 1 more of 2 workers)" in lines[0], lines
    assert r.stdout == b""
    assert list((tmp_path / "out").glob("*")) == []


def test_batch_answers_usage_errors_and_version_as_en4_does(tmp_path):
    # The reason and where the help is, naming the command as typed; not
    # argparse's usage block.
    for args, reason in ((["--to", "text", str(SAMPLES[0])], "the following arguments are required: -o/--output"),
                         (["--to", "text", "-o", str(tmp_path), "-e", "", str(SAMPLES[0])],
                          "-e needs the name of a code page")):
        r = subprocess.run(CLI + args, capture_output=True, text=True)
        assert r.returncode == 2
        assert r.stderr == ("enable4.batch: %s\nTry 'python3 -m enable4.batch --help' for more information.\n"
                            % reason)
    r = subprocess.run(CLI + ["--version"], capture_output=True, text=True)
    assert (r.returncode, r.stdout) == (0, "python3 -m enable4.batch %s\n" % enable4.__version__)


BUSY_DOCUMENTS = 400


def busy_run(tmp_path, count=BUSY_DOCUMENTS):
    """A folder of documents that take a local cluster of two workers some
    seconds to convert to ODF (links to one file, cheap to make however
    fast the conversion), and the batch started on it in a process group
    of its own, as a shell starts a command; (process, output folder)."""
    from test_convert import many_paragraphs
    src = tmp_path / "src"
    src.mkdir()
    (src / "doc000.ewp").write_bytes(many_paragraphs(60000))
    for i in range(1, count):
        os.link(src / "doc000.ewp", src / ("doc%03d.ewp" % i))
    out = tmp_path / "out"
    env = dict(os.environ, TMPDIR=str(tmp_path))  # where the run keeps its workers' folder
    proc = subprocess.Popen(CLI + ["--to", "odt", "--workers", "2", "--chunk-size", "1", "-o", str(out), str(src)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True, env=env)
    # Under way: the first outputs are there.
    deadline = time.monotonic() + 120
    while not (out.is_dir() and any(name.endswith(".odt") for name in os.listdir(out))):
        assert proc.poll() is None and time.monotonic() < deadline, proc.communicate()
        time.sleep(0.05)
    return proc, out, env


def scratch_folders(tmp_path):
    return [name for name in os.listdir(tmp_path) if name.startswith("enable4-batch-")]


def test_ctrl_c_ends_the_batch_quietly_as_en4_ends(tmp_path):
    # Ctrl-C at a terminal: SIGINT to every process of the group, the
    # workers too. The run ends by the signal (a shell's 130) with nothing
    # on its outputs, as en4 does, and leaves no temporary file and no
    # folder of its workers.
    proc, out, _ = busy_run(tmp_path)
    os.killpg(proc.pid, signal.SIGINT)
    stdout, stderr = proc.communicate(timeout=60)
    assert (proc.returncode, stdout, stderr) == (-signal.SIGINT, b"", b"")
    assert [name for name in os.listdir(out) if ".en4-" in name] == []
    assert scratch_folders(tmp_path) == []
    # SIGTERM to the batch alone ends it the same way.
    again = tmp_path / "again"
    again.mkdir()
    proc, out, _ = busy_run(again)
    proc.send_signal(signal.SIGTERM)
    stdout, stderr = proc.communicate(timeout=60)
    assert (proc.returncode, stdout, stderr) == (-signal.SIGTERM, b"", b"")
    assert [name for name in os.listdir(out) if ".en4-" in name] == []


def test_a_batch_killed_outright_leaves_nothing_said_to_the_next_run(tmp_path):
    # SIGKILL to the batch: its workers go, and what they held is cleaned
    # up without a word about leaked semaphores (multiprocessing's resource
    # tracker) or stale lock files (Dask's, at the next run).
    proc, out, env = busy_run(tmp_path)
    proc.kill()
    stdout, stderr = proc.communicate(timeout=60)  # until every process holding its output has gone
    assert proc.returncode == -signal.SIGKILL
    assert b"leaked" not in stderr and b"Traceback" not in stderr, stderr
    assert len(scratch_folders(tmp_path)) == 1  # the killed run's
    r = subprocess.run(CLI + ["--to", "text", "--workers", "2", "-o", str(out), str(tmp_path / "src")],
                       capture_output=True, timeout=120, env=env)
    assert (r.returncode, r.stderr) == (0, b""), r.stderr
    assert r.stdout == b"converted %d, skipped 0, failed 0\n" % BUSY_DOCUMENTS
    assert scratch_folders(tmp_path) == []  # removed by the next run


@pytest.mark.parametrize("where, signum, then", [("close", signal.SIGINT, None),
                                                 ("close", signal.SIGINT, signal.SIGTERM),  # a second: at once
                                                 ("exit", signal.SIGTERM, None),
                                                 (None, signal.SIGINT, None)])
def test_a_signal_as_the_run_ends_ends_it_quietly(tmp_path, where, signum, then):
    # The run's work done, the signal lands in the cluster's close (the
    # client closed, the cluster not yet), in the interpreter's shutdown
    # (before Dask's and multiprocessing's exit handlers), or, as a user's
    # Ctrl-C to the whole group, the moment the summary is read; a second
    # one in the close ends the run there. The run ends by the (first)
    # signal, never by a traceback, with nothing said after the summary, if
    # that is out; or, when the process was over first, 0. What it wrote is
    # whole, and its workers' folder gone.
    src = tmp_path / "src"
    src.mkdir()
    for s in SAMPLES:
        shutil.copy(s, src / s.name)
    out, report, premis = tmp_path / "out", tmp_path / "run.jsonl", tmp_path / "run.xml"
    env = dict(os.environ, TMPDIR=str(tmp_path))
    if where:
        env["EN4_BATCH_TEST_SIGNAL"] = "%s:%d" % (where, signum) + (",%d" % then if then else "")
    proc = subprocess.Popen(CLI + ["--to", "text", "--workers", "2", "-o", str(out), "--report", str(report),
                                   "--premis", str(premis), str(src)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True, env=env)
    try:
        summary = b"converted %d, skipped 0, failed 0\n" % len(SAMPLES)
        read = b""
        if where is None:
            read = proc.stdout.readline()
            assert read == summary
            os.killpg(proc.pid, signum)
        stdout, stderr = proc.communicate(timeout=60)
        stdout = read + stdout
    finally:
        if proc.poll() is None:
            proc.kill()
    assert stderr == b""
    assert stdout == (b"" if where == "close" else summary)
    assert proc.returncode in ((-signum, 0) if where is None else (-signum,))
    assert sorted(os.listdir(out)) == sorted(s.with_suffix(".txt").name for s in SAMPLES)
    for s in SAMPLES:
        assert (out / s.with_suffix(".txt").name).read_text() == enable4.convert(s)
    records = [json.loads(line) for line in report.read_text().splitlines()]
    assert [(r["source"], r["status"]) for r in records] == [(str(src / s.name), "converted") for s in SAMPLES]
    assert ElementTree.parse(premis).getroot().tag.endswith("}premis")
    # No temporary of the report or the PREMIS document, no folder of the
    # workers.
    assert sorted(os.listdir(tmp_path)) == ["out", "run.jsonl", "run.xml", "src"]
