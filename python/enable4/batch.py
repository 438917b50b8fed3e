"""Batch conversion on a Dask cluster: python3 -m enable4.batch.

    python3 -m enable4.batch --to FORMAT -o OUTDIR [--workers N | --scheduler ADDRESS] SRC...

Takes the same inputs as `en4 FORMAT -o OUTDIR SRC...` and writes the same
files under the same names: each FILE to OUTDIR/<its name with the view's
extension>, every file under each DIR (recursively, sorted; linked folders
not followed, the output folder not read back) to OUTDIR/<path below DIR>.
The documents go to the workers in chunks; each worker converts with
enable4.convert and writes each output to a temporary file that it renames
into place. Files of another format are skipped, unreadable ones fail; the
summary `converted C, skipped S, failed F` goes to standard output, and the
exit status is en4's: 0, or 3 when any file failed (2 usage, 1 no cluster).

Without --scheduler a local cluster of N worker processes is started; with
one, the workers of that cluster must see the inputs and OUTDIR at the same
absolute paths as this process (a shared file system).
"""

import argparse
import logging
import math
import os
import stat
import sys
import uuid

import enable4
from enable4 import _core, _worker

PROGRAM = "enable4.batch"

EXIT_OK, EXIT_FAILURE, EXIT_USAGE, EXIT_UNREADABLE = 0, 1, 2, 3


class Job:
    __slots__ = ("input", "output", "error", "state")

    def __init__(self, input, output=b"", error=""):
        self.input = input      # bytes, the path as found
        self.output = output    # bytes, relative to the output folder
        self.error = error      # set when the job fails before converting
        self.state = None


def replace_extension(name, extension):
    """name (one path component, bytes) with its extension replaced, as
    std::filesystem::path::replace_extension does it, so that the names are
    en4's: "." and ".." have no extension, nor has a name whose only dot
    leads it; the extension of any other is from its last dot."""
    if name in (b".", b".."):
        stem = name
    else:
        dot = name.rfind(b".")
        stem = name[:dot] if dot > 0 else name
    if extension and not extension.startswith(b"."):
        extension = b"." + extension
    return stem + extension


def safe_relative(rel):
    """A relative name of plain components only: nothing in it climbs out."""
    if not rel or rel.startswith(b"/"):
        return False
    return all(part not in (b"", b".", b"..") for part in rel.split(b"/"))


def _reason(error):
    return os.strerror(error.errno) if error.errno else str(error)


def collect(arg, out_stat, extension, jobs):
    """Adds the jobs of one SRC argument (bytes) to jobs."""
    if not os.path.isdir(arg):
        name = arg.rsplit(b"/", 1)[-1]
        job = Job(arg, replace_extension(name, extension))
        if not safe_relative(job.output):
            job.error = "no file name to make an output name from"
        jobs.append(job)
        return
    try:
        top = os.scandir(arg)
    except OSError as e:
        jobs.append(Job(arg, error=_reason(e)))
        return
    found = []
    # Depth first, each folder as it is met; real folders only, never a
    # link to one, and never the output folder.
    stack = [(top, arg, b"")]
    error = None
    try:
        while stack and error is None:
            it, path, rel = stack[-1]
            try:
                entry = next(it, None)
            except OSError as e:
                error = e
                break
            if entry is None:
                it.close()
                stack.pop()
                continue
            entry_path = path + entry.name if path.endswith(b"/") else path + b"/" + entry.name
            entry_rel = rel + b"/" + entry.name if rel else entry.name
            if entry.is_dir():
                if entry.is_symlink() or _same_file(entry, out_stat):
                    continue
                try:
                    stack.append((os.scandir(entry_path), entry_path, entry_rel))
                except OSError as e:
                    error = e
                continue
            head, _, last = entry_rel.rpartition(b"/")
            job = Job(entry_path, (head + b"/" if head else b"") + replace_extension(last, extension))
            if not safe_relative(job.output):
                job.error = "no file name to make an output name from"
            found.append(job)
    finally:
        for it, _, _ in stack:
            it.close()
    if error is not None:
        found.append(Job(arg, error=_reason(error)))
    found.sort(key=lambda j: j.input)
    jobs.extend(found)


def _same_file(entry, out_stat):
    if out_stat is None:
        return False
    try:
        st = entry.stat()
    except OSError:
        return False
    return (st.st_dev, st.st_ino) == (out_stat.st_dev, out_stat.st_ino)


def plan(sources, outdir, extension):
    """Every job of the run, in en4's order, with the jobs that cannot run
    (no name, an output another input already writes) failed up front."""
    try:
        out_stat = os.stat(outdir)
    except OSError:
        out_stat = None
    jobs = []
    for arg in sources:
        collect(arg, out_stat, extension, jobs)
    claimed = {}
    for job in jobs:
        if job.error:
            continue
        first = claimed.setdefault(job.output, job)
        if first is not job:
            job.error = "output %s already comes from %s" % (os.fsdecode(job.output), os.fsdecode(first.input))
    return jobs


class Progress:
    """The progress line on standard error, while it is a terminal."""

    def __init__(self, total, stream):
        self.total = total
        self.stream = stream
        self.shown = stream.isatty()
        self.counts = {_worker.CONVERTED: 0, _worker.SKIPPED: 0, _worker.FAILED: 0}

    def count(self, state):
        self.counts[state] += 1
        self.draw()

    def draw(self):
        if self.shown:
            c = self.counts
            self.stream.write("\r%s: %d/%d files: %d converted, %d skipped, %d failed" % (
                PROGRAM, sum(c.values()), self.total, c[_worker.CONVERTED], c[_worker.SKIPPED], c[_worker.FAILED]))
            self.stream.flush()

    def clear(self):
        if self.shown and self.total:
            self.stream.write("\r\033[K")
            self.stream.flush()

    def say(self, message):
        self.clear()
        self.stream.write("%s: %s\n" % (PROGRAM, message))
        self.draw()


def _absolute(path, cwd):
    # Not normalised: "a/../b" must mean what it means to the kernel when a
    # is a link, as it does for en4.
    return path if path.startswith(b"/") else cwd + b"/" + path


def run(client, to, outdir, sources, *, encoding="CP437", fields=None, chunk_size=None, stream=None,
        task=None):
    """Converts sources (paths) into outdir on the cluster of client.

    Gives (converted, skipped, failed, messages): messages are the failures,
    "FILE: reason", in input order. Shows progress on stream (standard
    error by default) while it is a terminal, and reports there any worker
    that died; the documents it held are tried once more, one at a time, on
    the workers left. fields: the (date, time) the fields show, by default
    those of now (or SOURCE_DATE_EPOCH), the same for every document of the
    run. task: what a worker runs on each chunk, _worker.convert_chunk
    unless given (a test's stand-in that makes its worker die).
    """
    from distributed import as_completed
    from distributed.scheduler import KilledWorker

    extension = os.fsencode(enable4._MODES[to][0])
    outdir_b = os.fsencode(outdir)
    sources = [os.fsencode(s) for s in sources]
    if fields is None:
        fields = _core.field_values()
    try:
        os.makedirs(outdir_b, exist_ok=True)
    except OSError:
        pass
    try:
        os.close(os.open(outdir_b, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC))
    except OSError as e:
        return 0, 0, len(sources), ["%s: %s" % (os.fsdecode(outdir_b), _reason(e))]

    jobs = plan(sources, outdir_b, extension)
    progress = Progress(len(jobs), stream if stream is not None else sys.stderr)
    task = task or _worker.convert_chunk
    cwd = os.getcwdb()
    out_abs = _absolute(outdir_b, cwd)
    items = []
    for index, job in enumerate(jobs):
        if job.error:
            job.state = _worker.FAILED
            progress.count(job.state)
        else:
            items.append((index, _absolute(job.input, cwd), job.input, job.output))

    if items:
        workers = max(1, sum(client.nthreads().values()))
        if chunk_size is None:
            # A few chunks per worker: big enough that scheduling costs
            # little beside the conversions, small enough to balance.
            chunk_size = max(1, min(64, math.ceil(len(items) / (workers * 4))))
        run_id = uuid.uuid4().hex
        chunks = {}      # key: the chunk it converts
        again = []       # documents of dead chunks, to try once more
        trying = [None]  # the key of the one document being tried again

        def submit(chunk, retry=False):
            key = "enable4-%s-%s%d" % (run_id, "retry-" if retry else "", chunk[0][0])
            future = client.submit(task, chunk, to, encoding, tuple(fields), out_abs, outdir_b, key=key, pure=False)
            chunks[future.key] = chunk
            return future

        def try_next():
            # One at a time: a document that kills its worker again takes no
            # other document's second chance with it.
            if again and trying[0] is None:
                future = submit([again.pop(0)], retry=True)
                trying[0] = future.key
                done.add(future)

        # Results come back as each chunk ends, not later: a result left on
        # a worker that dies would have to be made again.
        done = as_completed([submit(items[i:i + chunk_size]) for i in range(0, len(items), chunk_size)],
                            with_results=True, raise_errors=False)
        for future, result in done:
            chunk = chunks.pop(future.key)
            retry = future.key == trying[0]
            if retry:
                trying[0] = None
            if future.status == "finished" and isinstance(result, list):
                for index, state, reason in result:
                    jobs[index].state = state
                    jobs[index].error = reason
                    progress.count(state)
            else:
                if isinstance(result, tuple) and len(result) == 3:
                    result = result[1]  # an error comes as (type, exception, traceback)
                if isinstance(result, KilledWorker) and not retry:
                    dead = getattr(getattr(result, "last_worker", None), "address", None)
                    progress.say("a worker%s died converting %d document%s (%s first); trying each once more"
                                 % (" (%s)" % dead if dead else "", len(chunk), "" if len(chunk) == 1 else "s",
                                    os.fsdecode(chunk[0][2])))
                    again.extend(chunk)
                else:
                    reason = ("the worker converting it died, and so did the one that tried again"
                              if isinstance(result, KilledWorker) else "worker error: %r" % (result,))
                    for index, _, _, _ in chunk:
                        jobs[index].state = _worker.FAILED
                        jobs[index].error = reason
                        progress.count(_worker.FAILED)
            try_next()

    progress.clear()
    counts = {_worker.CONVERTED: 0, _worker.SKIPPED: 0, _worker.FAILED: 0}
    messages = []
    for job in jobs:
        counts[job.state] += 1
        if job.state == _worker.FAILED:
            messages.append("%s: %s" % (os.fsdecode(job.input), job.error))
    return counts[_worker.CONVERTED], counts[_worker.SKIPPED], counts[_worker.FAILED], messages


def _parser():
    views = [name for name in enable4.formats() if enable4._MODES[name][0]]
    p = argparse.ArgumentParser(
        prog="python3 -m enable4.batch",
        description="Converts every Enable Word Processor 4.x document under the paths into OUTDIR "
                    "on a Dask cluster, as `en4 FORMAT -o OUTDIR SRC...` does.")
    p.add_argument("--to", required=True, choices=views, metavar="FORMAT",
                   help="the view to write: " + ", ".join(views))
    p.add_argument("-o", "--output", required=True, metavar="OUTDIR", help="the folder the outputs go to")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--workers", type=_count, metavar="N",
                       help="worker processes of a local cluster (default: one per CPU, at most 16)")
    where.add_argument("--scheduler", metavar="ADDRESS", help="the scheduler of a running cluster, e.g. tcp://host:8786")
    p.add_argument("-e", "--encoding", default="CP437", metavar="NAME",
                   help="DOS code page of the documents, any that iconv knows (default CP437)")
    p.add_argument("--chunk-size", type=_count, metavar="N", help="documents sent to a worker at a time")
    p.add_argument("sources", nargs="+", metavar="SRC", help="a document, or a folder of them")
    return p


def _count(text):
    if not text.isdigit() or not 1 <= int(text) <= 256:
        raise argparse.ArgumentTypeError("needs a number from 1 to 256")
    return int(text)


def main(argv=None):
    parser = _parser()
    args = parser.parse_args(argv)
    try:
        _core.check_encoding(args.encoding)
        fields = _core.field_values()
    except ValueError as e:
        parser.print_usage(sys.stderr)
        print("%s: %s" % (PROGRAM, e), file=sys.stderr)
        return EXIT_USAGE

    import dask
    from distributed import Client, LocalCluster

    cluster = None
    try:
        if args.scheduler:
            client = Client(args.scheduler, timeout=dask.config.get("distributed.comm.timeouts.connect"))
        else:
            n = args.workers or max(1, min(os.cpu_count() or 1, 16))
            # A worker that dies fails its tasks at once; run() reports it
            # and tries its documents once more itself.
            with dask.config.set({"distributed.scheduler.allowed-failures": 0}):
                cluster = LocalCluster(n_workers=n, processes=True, threads_per_worker=1,
                                       dashboard_address=None, silence_logs=logging.ERROR)
            client = Client(cluster)
    except (OSError, TimeoutError) as e:
        print("%s: cannot reach the cluster %s: %s" % (PROGRAM, args.scheduler or "", e), file=sys.stderr)
        if cluster is not None:
            cluster.close()
        return EXIT_FAILURE
    try:
        converted, skipped, failed, messages = run(client, args.to, args.output, args.sources,
                                                   encoding=args.encoding, fields=fields,
                                                   chunk_size=args.chunk_size)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    for message in messages:
        print("%s: %s" % (PROGRAM, message), file=sys.stderr)
    try:
        print("converted %d, skipped %d, failed %d" % (converted, skipped, failed))
        sys.stdout.flush()
    except OSError as e:
        print("%s: standard output: %s" % (PROGRAM, _reason(e)), file=sys.stderr)
        return EXIT_FAILURE
    return EXIT_UNREADABLE if failed else EXIT_OK


if __name__ == "__main__":
    sys.exit(main())
