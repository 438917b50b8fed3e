"""Batch conversion on a Dask cluster: python3 -m enable4.batch.

    python3 -m enable4.batch --to FORMAT -o OUTDIR [--workers N | --scheduler ADDRESS] SRC...

Takes the same inputs as `en4 FORMAT -o OUTDIR SRC...` and writes the same
files under the same names: each FILE to OUTDIR/<its name with the view's
extension>, every file under each DIR (recursively, sorted; linked folders
not followed, FIFOs, sockets and devices skipped unopened, the output folder
and temporary files not read) to OUTDIR/<path below DIR>. A DIR that is
OUTDIR or lies inside it is a usage error; OUTDIR is made if need be and
checked before any document. The documents go to the workers in chunks;
each worker converts with enable4.convert and writes each output to a
temporary file that it flushes and renames into place, never over the input
itself. Files of another format are skipped, unreadable ones fail; the
summary `converted C, skipped S, failed F` goes to standard output, and the
exit status is en4's: 0; 1 when an output could not be written (or OUTDIR
cannot take files, or there is no cluster); else 3 when any file failed; 2
usage.

Without --scheduler a local cluster of N worker processes is started; with
one, the workers of that cluster must see the inputs and OUTDIR at the same
absolute paths as this process (a shared file system).
"""

import argparse
import collections
import errno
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


class UsageError(Exception):
    """The arguments themselves are refused (exit 2)."""


class OutputFolderError(Exception):
    """OUTDIR cannot take a file: the run ends before any document (exit 1)."""


# The result of run(): messages are the failures, "FILE: reason", in input
# order, and the stop of a run, if any; output_failed: some output could not
# be written (exit 1 rather than 3).
Summary = collections.namedtuple("Summary", "converted skipped failed messages output_failed")


class Job:
    __slots__ = ("input", "output", "error", "state", "output_failed")

    def __init__(self, input, output=b"", error="", state=None):
        self.input = input      # bytes, the path as found
        self.output = output    # bytes, relative to the output folder
        self.error = error      # set when the job fails before converting
        self.state = state
        self.output_failed = False


def show(name):
    """A name (bytes or str) as en4 shows it in messages."""
    return _core.show_name(os.fsencode(name)).decode("utf-8", "surrogateescape")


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


def _join(path, name):
    return path + name if path.endswith(b"/") else path + b"/" + name


def _file_id(path):
    try:
        st = os.stat(path)
    except (OSError, ValueError):
        return None
    return st.st_dev, st.st_ino


def _add_file(path, rel, extension, jobs):
    head, _, last = rel.rpartition(b"/")
    job = Job(path, (head + b"/" if head else b"") + replace_extension(last, extension))
    if not safe_relative(job.output):
        job.error = "no file name to make an output name from"
    jobs.append(job)


_NO_FILES = (stat.S_ISFIFO, stat.S_ISSOCK, stat.S_ISBLK, stat.S_ISCHR)


def _walk(top, out_id, extension, found):
    """Every file under top. Each entry's type is looked at before anything
    is opened: a FIFO, socket or device is skipped and never opened; a
    linked folder is not followed, the output folder not entered, a
    temporary file of some run not taken. A folder that cannot be read is a
    failure of its own, and the walk goes on with the rest."""
    folders = [(top, b"")]
    while folders:
        path, rel = folders.pop()
        try:
            it = os.scandir(path)
        except (OSError, ValueError) as e:
            found.append(Job(path, error=_reason(e) if isinstance(e, OSError) else str(e)))
            continue
        with it:
            while True:
                try:
                    entry = next(it, None)
                except OSError as e:
                    found.append(Job(path, error=_reason(e)))
                    break
                if entry is None:
                    break
                name = entry.name
                if _worker.temp_pid(name) is not None:
                    continue  # an output being written, or left by a killed run
                entry_path = _join(path, name)
                entry_rel = rel + b"/" + name if rel else name
                mode = _mode(entry)
                if stat.S_ISLNK(mode):
                    try:
                        mode = os.stat(entry_path).st_mode
                    except OSError:
                        mode = 0  # a dangling link goes on as a file: opening it says why it fails
                    if stat.S_ISDIR(mode):
                        continue
                if stat.S_ISDIR(mode):
                    if out_id is None or _file_id(entry_path) != out_id:
                        folders.append((entry_path, entry_rel))
                elif any(kind(mode) for kind in _NO_FILES):
                    found.append(Job(entry_path, state=_worker.SKIPPED))
                else:
                    _add_file(entry_path, entry_rel, extension, found)


def _mode(entry):
    try:
        if entry.is_symlink():
            return stat.S_IFLNK
        if entry.is_dir(follow_symlinks=False):
            return stat.S_IFDIR
        if entry.is_file(follow_symlinks=False):
            return stat.S_IFREG
        return entry.stat(follow_symlinks=False).st_mode
    except OSError:
        return 0


def collect(arg, out_id, extension, jobs):
    """Adds the jobs of one SRC argument (bytes) to jobs."""
    try:
        is_dir = stat.S_ISDIR(os.stat(arg).st_mode)
    except (OSError, ValueError):
        is_dir = False
    if not is_dir:
        _add_file(arg, arg.rsplit(b"/", 1)[-1], extension, jobs)
        return
    found = []
    _walk(arg, out_id, extension, found)
    found.sort(key=lambda j: j.input)
    jobs.extend(found)


def plan(sources, outdir, extension):
    """Every job of the run, in en4's order, with the jobs that cannot run
    (no name, an output another input already writes) failed up front."""
    out_id = _file_id(outdir)
    jobs = []
    for arg in sources:
        collect(arg, out_id, extension, jobs)
    claimed = {}
    for job in jobs:
        if job.error or job.state is not None:
            continue
        first = claimed.setdefault(job.output, job)
        if first is not job:
            job.error = "output %s already comes from %s" % (show(job.output), show(first.input))
    return jobs


def _inside(folder, out_id):
    """Whether folder is the output folder or lies inside it."""
    p = os.path.realpath(folder)
    while True:
        if _file_id(p) == out_id:
            return True
        parent = os.path.dirname(p)
        if parent == p:
            return False
        p = parent


def check(outdir, sources):
    """What is refused before any document is read. A SRC folder that is
    OUTDIR or lies inside it: UsageError. OUTDIR, made if need be, that
    cannot take a file (not a folder, no permission, a read-only file
    system, a full disk): OutputFolderError with the reason."""
    outdir = os.fsencode(outdir)
    out_id = _file_id(outdir)
    if out_id is not None:
        for arg in map(os.fsencode, sources):
            try:
                is_dir = stat.S_ISDIR(os.stat(arg).st_mode)
            except (OSError, ValueError):
                continue
            if is_dir and _inside(arg, out_id):
                raise UsageError("%s is the output folder or lies inside it; its files are not read as input"
                                 % os.fsdecode(arg))

    def refuse(error):
        raise OutputFolderError("%s: %s" % (show(outdir), os.strerror(error)))

    if out_id is not None and not os.path.isdir(outdir):
        refuse(errno.ENOTDIR)
    try:
        os.makedirs(outdir, exist_ok=True)
    except OSError as e:
        refuse(e.errno or errno.EIO)
    try:
        fd = os.open(outdir, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError as e:
        refuse(e.errno or errno.EIO)
    # A file that cannot be made, or cannot take a byte, fails every output.
    try:
        temp, probe = _worker.create_temp(fd, b"en4-check")
        try:
            while True:
                try:
                    if os.write(probe, b"\n") == 1:
                        break
                except InterruptedError:
                    continue
        finally:
            os.close(probe)
            os.unlink(temp, dir_fd=fd)
    except OSError as e:
        refuse(e.errno or errno.EIO)
    finally:
        os.close(fd)


def sweep(outdir, folders):
    """Removes from each folder (relative to outdir) the temporary files that
    runs killed outright left there: regular, ours, and made by a process
    that no longer exists. What en4 removes from the folders it writes to."""
    try:
        top = os.open(outdir, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError:
        return
    seen = set()
    try:
        for rel in folders:
            try:
                fd = _worker.open_folder(top, rel.split(b"/") if rel else [], make=False)
            except OSError:
                continue
            try:
                st = os.fstat(fd)
                if (st.st_dev, st.st_ino) in seen:
                    continue
                seen.add((st.st_dev, st.st_ino))
                for name in os.listdir(fd):
                    _remove_leftover(fd, os.fsencode(name))
            except OSError:
                pass
            finally:
                os.close(fd)
    finally:
        os.close(top)


def _remove_leftover(fd, name):
    pid = _worker.temp_pid(name)
    if pid is None or pid <= 0 or pid == os.getpid():
        return
    try:
        os.kill(pid, 0)
        return
    except ProcessLookupError:
        pass
    except OSError:
        return
    try:
        st = os.stat(name, dir_fd=fd, follow_symlinks=False)
        if stat.S_ISREG(st.st_mode) and st.st_uid == os.geteuid():
            os.unlink(name, dir_fd=fd)
    except OSError:
        pass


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

    Gives a Summary. Raises UsageError or OutputFolderError (see check())
    before any document. Shows progress on stream (standard error by
    default) while it is a terminal, and reports there any worker that died;
    the documents it held are tried once more, one at a time, on the workers
    left. An output failure that every file would meet (a full disk, a
    quota, a read-only file system) stops the run: the files not started
    count as failed. fields: the (date, time) the fields show, by default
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
    check(outdir_b, sources)

    jobs = plan(sources, outdir_b, extension)
    progress = Progress(len(jobs), stream if stream is not None else sys.stderr)
    task = task or _worker.convert_chunk
    cwd = os.getcwdb()
    out_abs = _absolute(outdir_b, cwd)
    items = []
    for index, job in enumerate(jobs):
        if job.error:
            job.state = _worker.FAILED
        if job.state is not None:
            progress.count(job.state)
        else:
            items.append((index, _absolute(job.input, cwd), job.input, job.output))

    stop_error = None
    reached = set()
    if items:
        workers = max(1, sum(client.nthreads().values()))
        if chunk_size is None:
            # A few chunks per worker: big enough that scheduling costs
            # little beside the conversions, small enough to balance.
            chunk_size = max(1, min(64, math.ceil(len(items) / (workers * 4))))
        run_id = uuid.uuid4().hex
        waiting = collections.deque(items[i:i + chunk_size] for i in range(0, len(items), chunk_size))
        chunks = {}      # key: the chunk it converts
        again = []       # documents of dead chunks, to try once more
        trying = [None]  # the key of the one document being tried again
        done = as_completed([], with_results=True, raise_errors=False)

        def submit(chunk, retry=False):
            key = "enable4-%s-%s%d" % (run_id, "retry-" if retry else "", chunk[0][0])
            future = client.submit(task, chunk, to, encoding, tuple(fields), out_abs, outdir_b, key=key, pure=False)
            chunks[future.key] = chunk
            done.add(future)
            return future

        def submit_more():
            # As many chunks at once as the cluster has threads: when the
            # run stops, only those already converting go on, as en4's
            # threads finish the document each holds.
            if stop_error is not None:
                return
            while waiting and len(chunks) - (trying[0] is not None) < workers:
                submit(waiting.popleft())
            # One at a time: a document that kills its worker again takes no
            # other document's second chance with it.
            if again and trying[0] is None:
                trying[0] = submit([again.pop(0)], retry=True).key

        submit_more()
        for future, result in done:
            chunk = chunks.pop(future.key)
            retry = future.key == trying[0]
            if retry:
                trying[0] = None
            if future.status == "finished" and isinstance(result, list):
                for index, state, reason, error, folders in result:
                    job = jobs[index]
                    reached.update(folders)
                    if state == _worker.PENDING:
                        continue
                    job.state = state
                    job.error = reason
                    job.output_failed = error is not None
                    if stop_error is None and _worker.is_output_failure_for_all(error):
                        stop_error = error
                    progress.count(state)
            else:
                if isinstance(result, tuple) and len(result) == 3:
                    result = result[1]  # an error comes as (type, exception, traceback)
                if isinstance(result, KilledWorker) and not retry:
                    dead = getattr(getattr(result, "last_worker", None), "address", None)
                    progress.say("a worker%s died converting %d document%s (%s first); trying each once more"
                                 % (" (%s)" % dead if dead else "", len(chunk), "" if len(chunk) == 1 else "s",
                                    show(chunk[0][2])))
                    again.extend(chunk)
                else:
                    reason = ("the worker converting it died, and so did the one that tried again"
                              if isinstance(result, KilledWorker) else "worker error: %r" % (result,))
                    for index, _, _, _ in chunk:
                        jobs[index].state = _worker.FAILED
                        jobs[index].error = reason
                        progress.count(_worker.FAILED)
            submit_more()

    # Leftovers of killed runs go from the folders written to; this run's
    # temporary files are gone by now.
    sweep(outdir_b, sorted(reached))
    progress.clear()
    counts = {_worker.CONVERTED: 0, _worker.SKIPPED: 0, _worker.FAILED: 0}
    messages = []
    not_started = 0
    for job in jobs:
        if job.state is None:
            not_started += 1  # after a stop: not converted
            continue
        counts[job.state] += 1
        if job.state == _worker.FAILED:
            messages.append("%s: %s" % (show(job.input), job.error))
    if stop_error is not None:
        messages.append("%s: %s: stopped, %d file%s not converted" % (
            show(outdir_b), os.strerror(stop_error), not_started, "" if not_started == 1 else "s"))
    return Summary(counts[_worker.CONVERTED], counts[_worker.SKIPPED], counts[_worker.FAILED] + not_started,
                   messages, any(job.output_failed for job in jobs))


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


def _say(message):
    """One line on standard error, its bytes as they are (the names in it
    are shown escaped already)."""
    sys.stderr.flush()
    sys.stderr.buffer.write(("%s: %s\n" % (PROGRAM, message)).encode("utf-8", "surrogateescape"))
    sys.stderr.buffer.flush()


def _usage(parser, message):
    # The message may hold what was typed: shown escaped, as file names are.
    _say(show(message))
    parser.print_usage(sys.stderr)
    return EXIT_USAGE


def main(argv=None):
    parser = _parser()
    args = parser.parse_args(argv)
    if not args.output:
        return _usage(parser, "-o needs the name of a folder")
    try:
        _core.check_encoding(args.encoding)
        fields = _core.field_values()
    except ValueError as e:
        return _usage(parser, str(e))
    # What refuses the run is told before a cluster is started for it.
    try:
        check(args.output, args.sources)
    except UsageError as e:
        return _usage(parser, str(e))
    except OutputFolderError as e:
        _say(e)
        return EXIT_FAILURE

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
        _say("cannot reach the cluster %s: %s" % (show(args.scheduler or ""), e))
        if cluster is not None:
            cluster.close()
        return EXIT_FAILURE
    try:
        summary = run(client, args.to, args.output, args.sources, encoding=args.encoding, fields=fields,
                      chunk_size=args.chunk_size)
    except UsageError as e:
        return _usage(parser, str(e))
    except OutputFolderError as e:
        _say(e)
        return EXIT_FAILURE
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    for message in summary.messages:
        _say(message)
    try:
        print("converted %d, skipped %d, failed %d" % (summary.converted, summary.skipped, summary.failed))
        sys.stdout.flush()
    except OSError as e:
        _say("standard output: %s" % _reason(e))
        return EXIT_FAILURE
    # An output that could not be written outweighs an input that could not
    # be read, as in en4.
    if summary.output_failed:
        return EXIT_FAILURE
    return EXIT_UNREADABLE if summary.failed else EXIT_OK


if __name__ == "__main__":
    sys.exit(main())
