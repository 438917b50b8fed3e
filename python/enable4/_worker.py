"""What a batch worker runs: convert a chunk of documents and write each
output as en4 batch does.

An output is written to a temporary file beside its final name and renamed
into place once complete, so a reader never sees half an output under the
final name and a failed or skipped document leaves nothing. The folders on
the way are opened one at a time without following symbolic links, so
nothing is written outside the output folder whatever it already holds.
"""

import errno
import os
import secrets

import enable4

_DIR_FLAGS = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC
_TEMP_FLAGS = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC

CONVERTED, SKIPPED, FAILED = "converted", "skipped", "failed"


def _open_folder(dir_fd, parts):
    """The folder below dir_fd named by parts, made where missing; a new descriptor."""
    fd = os.dup(dir_fd)
    try:
        for part in parts:
            try:
                os.mkdir(part, 0o777, dir_fd=fd)
            except FileExistsError:
                pass
            next_fd = os.open(part, _DIR_FLAGS, dir_fd=fd)
            os.close(fd)
            fd = next_fd
    except BaseException:
        os.close(fd)
        raise
    return fd


def write_output(dir_fd, rel, data):
    """Writes data to rel (bytes, plain components) below the folder open as dir_fd."""
    parts = rel.split(b"/")
    folder = _open_folder(dir_fd, parts[:-1])
    name = parts[-1]
    temp = None
    try:
        # A dot name with the process and a random part: never an output
        # name of ours, and O_EXCL makes it this call's alone, also among
        # workers of other machines writing to one shared folder.
        for _ in range(100):
            temp = b".%s.en4-%d-%s" % (name, os.getpid(), secrets.token_hex(4).encode())
            try:
                fd = os.open(temp, _TEMP_FLAGS, 0o666, dir_fd=folder)
                break
            except FileExistsError:
                temp = None
        else:
            raise OSError(errno.EEXIST, os.strerror(errno.EEXIST))
        try:
            view = memoryview(data)
            while view:
                view = view[os.write(fd, view):]
        finally:
            os.close(fd)
        os.replace(temp, name, src_dir_fd=folder, dst_dir_fd=folder)
        temp = None
    finally:
        if temp is not None:
            try:
                os.unlink(temp, dir_fd=folder)
            except OSError:
                pass
        os.close(folder)


def convert_chunk(items, to, encoding, fields, outdir, outdir_shown):
    """Converts each (index, input, input as shown, output name) of items.

    input is the path to open (bytes, absolute), output the name below
    outdir. Gives (index, state, reason) for each, reason as en4 batch
    reports it.
    """
    results = []
    try:
        dir_fd = os.open(outdir, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError as e:
        reason = "%s: %s" % (outdir_shown, os.strerror(e.errno or errno.EIO))
        return [(index, FAILED, reason) for index, _, _, _ in items]
    try:
        for index, path, shown, rel in items:
            title = os.path.basename(os.fsdecode(shown))
            try:
                data = enable4.convert(os.fsdecode(path), to, encoding=encoding, title=title, _fields=fields, _raw=True)
            except enable4.NotThisFormat:
                results.append((index, SKIPPED, ""))
                continue
            except enable4.Error as e:
                results.append((index, FAILED, e.reason))
                continue
            except Exception as e:  # one document's trouble is not its chunk's
                results.append((index, FAILED, "%s: %s" % (type(e).__name__, e)))
                continue
            try:
                write_output(dir_fd, rel, data)
            except OSError as e:
                shown_out = os.path.join(os.fsdecode(outdir_shown), os.fsdecode(rel))
                results.append((index, FAILED, "%s: %s" % (shown_out, os.strerror(e.errno or errno.EIO))))
                continue
            results.append((index, CONVERTED, ""))
    finally:
        os.close(dir_fd)
    return results
