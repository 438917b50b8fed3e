"""Batch conversion on a Dask cluster: python3 -m enable4.batch.

    python3 -m enable4.batch --to FORMAT -o OUTDIR [--workers N | --scheduler ADDRESS]
                             [--max-output SIZE] [--max-memory SIZE] SRC...

Takes the same inputs as `en4 FORMAT -o OUTDIR SRC...` and writes the same
files under the same names, by the same rules: those of the batch engine
that en4 runs on its threads (enable4._core.batch_plan and batch_run). The
plan is made once, here: the walk (each FILE to OUTDIR/<its name with the
view's extension>, every file under each DIR to OUTDIR/<path below DIR>),
the checks (a DIR that is OUTDIR or lies inside it is a usage error; OUTDIR
is made if need be and must take a file before any document is read), the
output names and who claims them. The jobs go to the workers in chunks, and
each worker's engine converts them into temporary files renamed into place,
never over the input itself; small outcomes come back. The summary
`converted C, skipped S, failed F` (`converted C (D damaged)` when D of them
were damaged) goes to standard output, each skipped and
failed file to standard error, and the exit status is en4's: 0; 1 when an
output could not be written (or OUTDIR cannot take files, or there is no
cluster); else 3 when any file failed; 2 usage; 6 when a worker cannot
import this package (asked once, before any document).

Each document is held to en4's work budget, --max-output and --max-memory
as en4 takes them (SIZE: bytes, or a number with K, M or G; 0 is no bound;
by default 1G and 128M): a document past it fails alone, with the bound it
exceeded as its reason, and leaves no file.

What is this module's own is Dask: the chunks, the retry of a dead worker's
documents one at a time, the progress line, the command line. Without
--scheduler a local cluster of N worker processes is started; with one, the
workers of that cluster must see the inputs and OUTDIR at the same absolute
paths as this process (a shared file system).
"""

import argparse
import atexit
import collections
import contextlib
import logging
import math
import os
import shutil
import signal
import sys
import tempfile
import uuid

import enable4
from enable4 import _core, _worker

PROGRAM = "enable4.batch"

EXIT_OK, EXIT_FAILURE, EXIT_USAGE, EXIT_UNREADABLE, EXIT_DAMAGED = 0, 1, 2, 3, 5
EXIT_WORKERS = 6  # a worker of the cluster cannot import this package


class UsageError(Exception):
    """The arguments themselves are refused (exit 2)."""


class OutputFolderError(Exception):
    """OUTDIR cannot take a file: the run ends before any document (exit 1)."""


class Summary(collections.namedtuple("Summary", "converted skipped failed messages output_failed")):
    """The result of run(): messages are the skipped and failed files, "FILE:
    reason", and the damaged documents converted, "FILE: first finding", in
    input order, and the stop of a run, if any; output_failed: some output
    (or the report) could not be written (exit 1 rather than 3); damaged:
    how many converted documents were damaged, which makes the exit status
    5 when strict and it would be 0. The last two are attributes beside the
    tuple's five fields, which unpack as they always have."""

    damaged = 0
    strict = False

    @property
    def exit_status(self):
        status = _core.batch_exit_status(self.failed, self.output_failed)
        return EXIT_DAMAGED if status == EXIT_OK and self.strict and self.damaged else status


def show(name):
    """A name (bytes or str) as en4 shows it in messages."""
    return _text(_core.show_name(os.fsencode(name)))


def _text(data):
    return data.decode("utf-8", "surrogateescape")


def plan(to, outdir, sources, report=None, premis=None):
    """The plan of a run, made by the engine: every job in en4's order.
    Raises UsageError for a SRC folder that is OUTDIR or lies inside it, and
    for a report or PREMIS path (when given) over an input, an output of the
    run, a folder or each other, before anything is made; and
    OutputFolderError when OUTDIR, made if need be, cannot take a file (not
    a folder, no permission, a read-only file system, a full disk)."""
    extension = os.fsencode(enable4._MODES[to][0])
    refusal, message, jobs = _core.batch_plan(os.fsencode(outdir), [os.fsencode(s) for s in sources], extension,
                                              os.fsencode(report or b""), os.fsencode(premis or b""))
    if refusal == 1:
        raise UsageError(_text(message))
    if refusal == 2:
        raise OutputFolderError(_text(message))
    return jobs


class Progress:
    """The progress line on standard error, while it is a terminal."""

    def __init__(self, jobs, stream):
        self.jobs = jobs
        self.stream = stream
        self.shown = stream.isatty()

    def draw(self):
        if self.shown:
            total, converted, skipped, failed = self.jobs.counts()
            self.stream.write("\r%s: %d/%d files: %d converted, %d skipped, %d failed" % (
                PROGRAM, converted + skipped + failed, total, converted, skipped, failed))
            self.stream.flush()

    def clear(self):
        if self.shown and len(self.jobs):
            self.stream.write("\r\033[K")
            self.stream.flush()

    def say(self, message):
        self.clear()
        self.stream.write("%s: %s\n" % (PROGRAM, message))
        self.draw()


@contextlib.contextmanager
def _no_code_capture():
    """Dask keeps the source of the code that submits each task, for its
    dashboard, by reading the caller's file again: a few milliseconds a
    chunk, the largest part of the client's cost of one. A batch submits
    many, and its source says nothing a dashboard needs."""
    import dask
    key = "distributed.diagnostics.computations.ignore-modules"
    ignored = list(dask.config.get(key, default=[]))
    with dask.config.set({key: ignored + [".*"]}):
        yield


def run(client, to, outdir, sources, *, encoding="CP437", fields=None, chunk_size=None, stream=None,
        task=None, any=False, strict=False, report=None, premis=None, max_output=None, max_memory=None,
        _plan=None):
    """Converts sources (paths) into outdir on the cluster of client.

    Gives a Summary. Raises UsageError or OutputFolderError (see plan())
    before any document. Shows progress on stream (standard error by
    default) while it is a terminal, and reports there any worker that died;
    the documents it held are tried once more, one at a time, on the workers
    left. An output failure that every file would meet (a full disk, a
    quota, a read-only file system) stops the run: the files not started
    count as failed. fields: the (date, time) the fields show, by default
    those of the moment the plan is made (or SOURCE_DATE_EPOCH), the same for
    every document of the run. task: what a worker runs on each chunk,
    _worker.convert_chunk unless given (a test's stand-in that makes its
    worker die). any: convert implausible files too (they are skipped by
    default); strict: a damaged document makes the exit status 5. report,
    premis: the paths of the JSON Lines report and the PREMIS document of
    the run, written by the engine on this client as the outcomes come
    back, in the walk's order (no chunk is sent far past the oldest record
    not yet written, so what waits stays bounded), through a temporary
    renamed into place at the end (each source is then read whole once
    more, for its SHA-256); names over an input, an output of the run or
    each other raise UsageError before any document. max_output,
    max_memory: each document's work budget in bytes, as en4's --max-output
    and --max-memory (None: enable4.MAX_OUTPUT and enable4.MAX_MEMORY; 0: no
    bound); a document past it fails, its reason naming the bound. A budget
    that is not such a number raises TypeError or ValueError, as
    enable4.convert() does, before anything is read.
    """
    from distributed import as_completed
    from distributed.scheduler import KilledWorker

    max_output = enable4._budget("max_output", max_output)
    max_memory = enable4._budget("max_memory", max_memory)
    jobs = _plan if _plan is not None else plan(to, outdir, sources, report, premis)
    fixity = bool(report or premis)
    if fixity:
        # Checked against the plan before any document, as en4 checks them:
        # never over an input, an output of the run, or the other file.
        refusal, failure = jobs.open_report(
            os.fsencode(report or b""), os.fsencode(premis or b""), to, encoding,
            _core.DEFAULT_MAX_OUTPUT if max_output is None else max_output,
            _core.DEFAULT_MAX_MEMORY if max_memory is None else max_memory, bool(strict), bool(any))
        if refusal == 1:
            raise UsageError(_text(failure))
        if refusal:
            raise OutputFolderError(_text(failure))
    run_fields = jobs.fields if fields is None else (fields[0], fields[1], jobs.fields[2])
    progress = Progress(jobs, stream if stream is not None else sys.stderr)
    progress.draw()
    task = task or _worker.convert_chunk
    outdir_b = os.fsencode(outdir)
    # Not normalised: "a/../b" must mean what it means to the kernel when a
    # is a link, as it does for en4.
    out_abs = outdir_b if outdir_b.startswith(b"/") else os.getcwdb() + b"/" + outdir_b
    items = jobs.items()

    stop_error = 0
    if items:
        workers = max(1, sum(client.nthreads().values()))
        if chunk_size is None:
            # Several chunks per worker, to balance, and at most 256 jobs
            # each: a dead worker's chunk is tried again a document at a
            # time. Large enough that the client's cost of a chunk (a few
            # milliseconds to submit one and take its outcomes) stays far
            # below the workers' time on it.
            chunk_size = max(1, min(256, math.ceil(len(items) / (workers * 8))))
        window = max(jobs.report_window, 8 * workers * chunk_size)
        run_id = uuid.uuid4().hex
        waiting = collections.deque(items[i:i + chunk_size] for i in range(0, len(items), chunk_size))
        chunks = {}      # key: the chunk it converts
        again = []       # documents of dead chunks, to try once more
        trying = [None]  # the key of the one document being tried again
        done = as_completed([], with_results=True, raise_errors=False)

        def submit(chunk, retry=False):
            key = "enable4-%s-%s%d" % (run_id, "retry-" if retry else "", chunk[0][0])
            with _no_code_capture():
                future = client.submit(task, _worker.Chunk(chunk), to, encoding, run_fields, out_abs, outdir_b, run_id,
                                       any, fixity, max_output, max_memory, key=key, pure=False)
            chunks[future.key] = chunk
            done.add(future)
            return future

        def submit_more():
            # Four chunks for each thread of the cluster: each worker has its
            # next chunk at hand when it ends one, rather than waiting for
            # the round trip through the scheduler and this client (with two,
            # a worker still waited for its next chunk a few milliseconds in
            # every fifteen). When the run stops, no
            # chunk is sent any more, and the worker that met the stop
            # starts none of the run's that it holds; another goes on until
            # it meets the stop itself, at its next output as a rule, as
            # en4's other threads end the document each holds.
            if stop_error:
                return
            # With a report, whose records go out in the walk's order, no
            # chunk goes far past the oldest record not yet written: what
            # waits for its turn on this client stays bounded.
            while waiting and len(chunks) - (trying[0] is not None) < 4 * workers and \
                    (not fixity or waiting[0][-1][0] < jobs.report_next + window):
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
                stop = jobs.record(result)
                if not stop_error:
                    stop_error = stop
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
                    if isinstance(result, KilledWorker):
                        reason = "the worker converting it died, and so did the one that tried again"
                    elif isinstance(result, MemoryError):
                        # As en4 names it: the document fails alone.
                        reason = "out of memory"
                    else:
                        reason = "worker error: %r" % (result,)
                    for item in chunk:
                        jobs.fail(item[0], reason)
            progress.draw()
            submit_more()

    # Leftovers of killed runs go from the folders written to, once this
    # run's own temporary files are gone: a worker cannot tell a leftover
    # from a live file of a worker on another machine by its process id.
    jobs.sweep()
    progress.clear()
    converted, skipped, failed, messages, output_failed, _, damaged = jobs.summary(stop_error, strict)
    messages = [_text(m) for m in messages]
    failure = jobs.close_report()
    if failure:
        messages.append(failure)
        output_failed = True
    summary = Summary(converted, skipped, failed, messages, output_failed)
    summary.damaged, summary.strict = damaged, strict
    return summary


def _prog():
    """The command as it was typed: the installed script, or the module."""
    return "enable4-batch" if os.path.basename(sys.argv[0] or "") == "enable4-batch" else "python3 -m enable4.batch"


class _Formatter(argparse.HelpFormatter):
    """"Usage:" as en4 and coreutils spell it (and help2man finds it)."""

    def add_usage(self, usage, actions, groups, prefix=None):
        super().add_usage(usage, actions, groups, "Usage: " if prefix is None else prefix)


class _Parser(argparse.ArgumentParser):
    """argparse, with a usage error told as en4 and coreutils tell one: the
    reason, then where the help is; not the whole usage after it."""

    def error(self, message):
        self.exit(_usage(self, message))


def _parser():
    views = [name for name in enable4.formats() if enable4._MODES[name][0]]
    p = _Parser(
        prog=_prog(), formatter_class=_Formatter,
        usage="%(prog)s --to FORMAT -o OUTDIR [--workers N | --scheduler ADDRESS] [OPTIONS] SRC...",
        description="Converts every Enable Word Processor 4.x document under the paths into OUTDIR "
                    "on a Dask cluster, as `en4 FORMAT -o OUTDIR SRC...` does.")
    # The headings as en4's help has them, which the manual page takes as
    # its sections.
    p._positionals.title, p._optionals.title = "Arguments", "Options"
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
    p.add_argument("--any", action="store_true",
                   help="convert files whose header passes but whose records are no document's (implausible)")
    p.add_argument("--strict", action="store_true", help="a damaged document makes the exit status 5")
    # en4's words, but that a document past its budget fails as any other
    # does here (exit 3).
    p.add_argument("--max-output", metavar="SIZE",
                   help="the most one document's conversion writes (default 1G); past it the document fails, "
                        "leaving no file")
    p.add_argument("--max-memory", metavar="SIZE",
                   help="the most a view holds in memory for one document: the office views' styles "
                        "(default 128M). SIZE: bytes, or a number with K, M or G; 0 is no bound")
    p.add_argument("--report", metavar="FILE", help="a JSON Lines record of each source and what became of it")
    p.add_argument("--premis", metavar="FILE", help="the same run as a PREMIS 3 XML document")
    p.add_argument("-V", "--version", action="version", version="%(prog)s " + enable4.__version__,
                   help="show the version and exit")
    p.add_argument("sources", nargs="+", metavar="SRC", help="a document, or a folder of them")
    return p


def _workers_without_package(client):
    """None when every worker of the cluster imports this package, at this
    version; else the one message that says which do not and why. Asked
    once, before any document: a worker without the package would fail
    every document sent to it, each with a line of its own."""
    def probe(version):
        # Defined here, so that it goes to the worker by value: a function of
        # this module would be sent by its name, and unpickled only by
        # importing the very package whose presence is in question.
        try:
            import enable4
            from enable4 import _core  # noqa: F401 (the compiled part, with the libraries it loads)
        except Exception as e:  # noqa: BLE001 (whatever the import raises is the answer)
            return "%s: %s" % (type(e).__name__, e)
        if enable4.__version__ != version:
            return "enable4 %s there, %s here" % (enable4.__version__, version)
        return None

    try:
        answers = client.run(probe, enable4.__version__)
    except Exception as e:  # noqa: BLE001
        return "cannot ask the workers whether they import enable4: %s" % (e,)
    bad = sorted((address, why) for address, why in answers.items() if why)
    if not bad:
        return None
    address, why = bad[0]
    more = " (and %d more of %d workers)" % (len(bad) - 1, len(answers)) if len(bad) > 1 else ""
    return ("a worker cannot import enable4: %s: %s%s; install the package where each worker runs, or start the "
            "workers with PYTHONPATH naming its folder" % (show(address), show(why), more))


def _close(client, cluster, scratch):
    if client is not None:
        with contextlib.suppress(Exception):
            client.close()
        _test_signal("close")  # where a Ctrl-C at the end of a run lands as a rule
    if cluster is not None:
        with contextlib.suppress(Exception):
            cluster.close()
    if scratch is not None:
        shutil.rmtree(scratch, ignore_errors=True)


def _test_signal(where):
    """For the tests: EN4_BATCH_TEST_SIGNAL=WHERE:SIGNUM[,SIGNUM...] makes
    this process send itself each signal in turn at where ("close": between
    the client's close and the cluster's; "exit": in the interpreter's
    shutdown, before Dask's and multiprocessing's exit handlers)."""
    at, _, signums = os.environ.get("EN4_BATCH_TEST_SIGNAL", "").partition(":")
    if at == where:
        for signum in signums.split(","):
            if signum.isdigit():
                os.kill(os.getpid(), int(signum))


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


def _usage(parser, message, shown=False):
    # The message may hold what was typed: shown escaped, as file names are
    # (shown: it is already).
    _say(message if shown else show(message))
    sys.stderr.write("Try '%s --help' for more information.\n" % parser.prog)
    sys.stderr.flush()
    return EXIT_USAGE


class _Stopped(Exception):
    """A signal that ends the run (SIGTERM, SIGHUP), raised where the
    client is, as Ctrl-C raises KeyboardInterrupt."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def _stop(signum, frame):
    raise _Stopped(signum)


@contextlib.contextmanager
def _ignoring(signum):
    """signum ignored while the block runs: processes started in it ignore
    it too."""
    old = signal.signal(signum, signal.SIG_IGN)
    try:
        yield
    finally:
        signal.signal(signum, old)


# The local cluster's workers keep their files in a folder of the run's own,
# removed when it ends: Dask's shared folder would keep the lock files of a
# run killed outright, and the next run would report them "stale" as it
# purged them. Such a run's own folder is removed by the next run instead.
_SCRATCH_PREFIX = "enable4-batch-"


def _scratch():
    base = tempfile.gettempdir()
    try:
        names = os.listdir(base)
    except OSError:
        names = []
    for name in names:
        if not name.startswith(_SCRATCH_PREFIX):
            continue
        pid = name[len(_SCRATCH_PREFIX):].split("-", 1)[0]
        path = os.path.join(base, name)
        try:
            if not pid.isdigit() or os.lstat(path).st_uid != os.geteuid():
                continue
            os.kill(int(pid), 0)
        except ProcessLookupError:
            shutil.rmtree(path, ignore_errors=True)  # its run is gone
        except OSError:
            pass
    return tempfile.mkdtemp(prefix="%s%d-" % (_SCRATCH_PREFIX, os.getpid()))


def _quiet_resource_tracker():
    """multiprocessing's resource tracker, started now with its warning
    about leaked semaphores off. A run killed outright (SIGKILL) leaves the
    semaphores of its worker processes to the tracker, which removes them
    as it should, but says so on the terminal, where the next run is; the
    tracker takes the warning filters of the process that starts it."""
    from multiprocessing import resource_tracker
    quiet = "ignore:resource_tracker:UserWarning"
    sys.warnoptions.append(quiet)
    try:
        resource_tracker.ensure_running()
    finally:
        sys.warnoptions.remove(quiet)


def _end_by(signum):
    """Ends the process by signum's own action, as en4 does on Ctrl-C: the
    shell sees the signal (130 for SIGINT), and prints nothing."""
    for stream in (sys.stdout, sys.stderr):
        # What is said already goes out; a stream that cannot take it (a
        # closed pipe) does not turn the end into a traceback.
        with contextlib.suppress(Exception):
            stream.flush()
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)
    os._exit(128 + signum)  # not reached but for a signal that is blocked


_ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class _Ending:
    """Made when the run's work is done (the outputs, the report and the
    PREMIS document renamed into place, the leftovers swept): from then on
    a signal that ends the run no longer raises where the code happens to
    be. Raised in the cluster's close, it would leave the cluster open and
    its folder behind; in the summary, a line cut short; in the shutdown of
    the interpreter, in Dask's and multiprocessing's exit handlers, a
    traceback and the status of a run that went well. Until the summary is
    out, such a signal is held: the cluster is closed and its folder
    removed, and the process then ends by it (settle). After it, the
    process ends by the signal as it comes, whatever runs then (at_once).
    A second signal while the cluster closes (a close that waits on a
    scheduler gone quiet) ends the process at once, the folder of its
    workers removed first."""

    def __init__(self, scratch):
        self.pending = None
        self.scratch = scratch
        self.closing = True
        for signum in _ENDING_SIGNALS:
            signal.signal(signum, self._hold)

    def _hold(self, signum, frame):
        if self.pending is None:
            self.pending = signum
        elif self.closing:
            if self.scratch is not None:
                shutil.rmtree(self.scratch, ignore_errors=True)
            _end_by(self.pending)

    def settle(self):
        """Ends the process by the signal held, if one came."""
        self.closing = False
        if self.pending is not None:
            _end_by(self.pending)

    def at_once(self):
        """What is said is out: a signal ends the process as it comes."""
        for signum in _ENDING_SIGNALS:
            signal.signal(signum, _end_at_once)
        self.settle()


def _end_at_once(signum, frame):
    _end_by(signum)


def main(argv=None):
    # SIGTERM and SIGHUP end the run as Ctrl-C does: the cluster closed, its
    # folder removed, the run's own temporary files gone.
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, _stop)
    try:
        return _main(argv)
    except KeyboardInterrupt:
        _end_by(signal.SIGINT)
    except _Stopped as e:
        _end_by(e.signum)


def _main(argv):
    parser = _parser()
    args = parser.parse_args(argv)
    if not args.output:
        return _usage(parser, "-o needs the name of a folder")
    if not args.encoding:
        # iconv would take an empty name for the locale's character set.
        return _usage(parser, "-e needs the name of a code page")
    try:
        _core.check_encoding(args.encoding)
        _core.field_values()  # SOURCE_DATE_EPOCH is checked before anything is made
    except ValueError as e:
        return _usage(parser, str(e))
    budget = {}
    for option, text in (("--max-output", args.max_output), ("--max-memory", args.max_memory)):
        if text is not None:
            try:
                budget[option[2:].replace("-", "_")] = _core.parse_budget_size(os.fsencode(text), option)
            except ValueError as e:
                return _usage(parser, str(e), shown=True)  # en4's words, the SIZE shown escaped
    # What refuses the run is told before a cluster is started for it; the
    # plan made for that is the run's.
    try:
        jobs = plan(args.to, args.output, args.sources, args.report, args.premis)
    except UsageError as e:
        return _usage(parser, str(e))
    except OutputFolderError as e:
        _say(e)
        return EXIT_FAILURE

    import dask
    from distributed import Client, LocalCluster

    cluster = None
    client = None
    scratch = None
    summary = None
    try:
        try:
            if args.scheduler:
                client = Client(args.scheduler, timeout=dask.config.get("distributed.comm.timeouts.connect"))
            else:
                n = args.workers or max(1, min(os.cpu_count() or 1, 16))
                scratch = _scratch()
                _quiet_resource_tracker()
                # A worker that dies fails its tasks at once; run() reports
                # it and tries its documents once more itself. The workers
                # ignore Ctrl-C from the start (they inherit it) and after
                # a restart (the plugin).
                with dask.config.set({"distributed.scheduler.allowed-failures": 0}), _ignoring(signal.SIGINT):
                    # No dashboard; the scheduler's HTTP server, which is
                    # there even so, on loopback at a free port: on 8787,
                    # the default, it would listen on every interface, and
                    # a cluster already there would make Dask warn on
                    # standard error, among the run's messages. Dask's own
                    # errors are not the run's either: what fails reaches
                    # this client and is told here, once, by file; a worker
                    # left behind by a run killed outright would log its
                    # lost connections, with tracebacks, on the terminal.
                    cluster = LocalCluster(n_workers=n, processes=True, threads_per_worker=1,
                                           dashboard_address=None, silence_logs=logging.CRITICAL,
                                           scheduler_kwargs={"dashboard_address": "127.0.0.1:0"},
                                           local_directory=scratch)
                client = Client(cluster)
                client.register_worker_plugin(_worker.IgnoreCtrlC())
        except (OSError, TimeoutError) as e:
            _say("cannot reach the cluster %s: %s" % (show(args.scheduler or ""), e))
            status = EXIT_FAILURE
        else:
            missing = _workers_without_package(client)
            if missing:
                _say(missing)
                status = EXIT_WORKERS
            else:
                try:
                    summary = run(client, args.to, args.output, args.sources, encoding=args.encoding,
                                  chunk_size=args.chunk_size, any=args.any, strict=args.strict,
                                  report=args.report, premis=args.premis, _plan=jobs, **budget)
                except UsageError as e:
                    status = _usage(parser, str(e))
                except OutputFolderError as e:
                    _say(e)
                    status = EXIT_FAILURE
        # The last step of the try: a signal before it is the interrupt
        # below, one after it is held.
        ending = _Ending(scratch)
    except (KeyboardInterrupt, _Stopped):
        # The run ends here, quietly: what the cluster says as it is closed
        # under running tasks is not the run's, and the temporary files of
        # the documents being converted are removed once their workers are
        # gone.
        with _ignoring(signal.SIGINT):
            logging.disable(logging.CRITICAL)
            _close(client, cluster, scratch)
            with contextlib.suppress(Exception):
                jobs.sweep(everywhere=cluster is not None)
        raise
    _close(client, cluster, scratch)
    # A signal in the close: the cluster is closed and its folder gone; the
    # run ends by it now, as anywhere else, with nothing said.
    ending.settle()
    if summary is not None:
        for message in summary.messages:
            _say(message)
        try:
            damaged = " (%d damaged)" % summary.damaged if summary.damaged else ""
            print("converted %d%s, skipped %d, failed %d" % (summary.converted, damaged, summary.skipped,
                                                              summary.failed))
            sys.stdout.flush()
            status = summary.exit_status
        except OSError as e:
            _say("standard output: %s" % (os.strerror(e.errno) if e.errno else e))
            status = EXIT_FAILURE
    ending.at_once()
    # The tests' signal at the interpreter's exit, first of the exit handlers
    # (those of the packages imported before run after it); none otherwise.
    if os.environ.get("EN4_BATCH_TEST_SIGNAL", "").startswith("exit:"):
        atexit.register(_test_signal, "exit")
    return status


if __name__ == "__main__":
    sys.exit(main())
