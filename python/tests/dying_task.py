"""A stand-in for the batch task whose worker process dies on a document
named "poison": once (a marker beside it remembers), or every time for
"poison-always". Imported by the workers by name, as the real task is."""

import os

from enable4 import _worker


def convert_chunk(items, *args):
    for _, path, _, _ in items:
        name = os.path.basename(path)
        if name.startswith(b"poison"):
            marker = path + b".died"
            if name.startswith(b"poison-always") or not os.path.exists(marker):
                open(marker, "wb").close()
                os._exit(17)
    return _worker.convert_chunk(items, *args)
