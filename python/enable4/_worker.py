"""What a batch worker runs on Dask: one chunk of the client's plan, through
the batch engine of en4 (enable4._core.batch_run).

The engine writes each output to a temporary file `.NAME.en4-PID-N` beside
its final name and renames it into place once complete (no fsync: the
kernel's page cache holds it, as in en4), so a reader never sees half an
output under the final name and a failed or skipped document leaves
nothing. The folders on the way are opened one at a time without following
symbolic links, and no output replaces the file it was made from.
"""

import signal

from enable4 import _core


class IgnoreCtrlC:
    """A worker plugin for enable4.batch's own local cluster, set up in each
    worker process, a restarted one too: Ctrl-C at the terminal reaches
    every process of the group, and it is the client's to end the run,
    closing the cluster; a worker would print a traceback and drop its
    document. (Set up on the worker's event loop, its main thread.)"""

    name = "enable4-ignore-ctrl-c"

    def setup(self, worker):
        signal.signal(signal.SIGINT, signal.SIG_IGN)


class Chunk(list):
    """The jobs of one chunk, as the client sends them. Dask looks for
    futures inside a task's arguments, walking every list and tuple item by
    item on the client: some two milliseconds of its time for a chunk of 256
    jobs, most of what a chunk costs it. A list of a type of its own it
    passes on whole, and the worker gets it as the list it is."""

    __slots__ = ()


def convert_chunk(items, to, encoding, fields, outdir, outdir_shown, run="", any=False, fixity=False,
                  max_output=None, max_memory=None):
    """Converts each (index, input to open, input as found, output name) of
    items into the folder outdir (bytes, absolute; outdir_shown: as the run
    was given it). Gives (index, state, reason, output errno, folder reached,
    identification) for each, as enable4.batch's plan records them (any:
    convert implausible files too; fixity: hash each source and output;
    max_output, max_memory: each document's work budget in bytes, None for
    the default, 0 for no bound); after an output failure every file would
    meet (a full disk), the rest stay pending, and so do the later chunks of
    the run (named run) that this worker is given."""
    return _core.batch_run(items, to, encoding, tuple(fields), outdir, outdir_shown, run, any, fixity,
                           max_output, max_memory)
