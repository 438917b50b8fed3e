"""What a batch worker runs: convert a chunk of documents and write each
output as en4 batch does.

An output is written to a temporary file `.NAME.en4-PID-N` beside its final
name, flushed to the disk and renamed into place once complete, so a reader
never sees half an output under the final name and a failed or skipped
document leaves nothing. The folders on the way are opened one at a time
without following symbolic links, so nothing is written outside the output
folder whatever it already holds. No output replaces the file it was made
from.
"""

import errno
import itertools
import os

import enable4
from enable4 import _core

_DIR_FLAGS = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC
_TEMP_FLAGS = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC
_NAME_MAX = 255
_TEMP_MARK = b".en4-"

# PENDING: not started, the run stopped before it.
CONVERTED, SKIPPED, FAILED, PENDING = "converted", "skipped", "failed", "pending"

IS_INPUT = "is the input itself, and is not replaced"

_counter = itertools.count()


def temp_name(name):
    """A temporary name beside name: a dot name with this process and a
    counter, which the walk passes over and no output name ever is. The name
    part is cut so that the whole stays a valid file name."""
    suffix = b"%s%d-%d" % (_TEMP_MARK, os.getpid(), next(_counter))
    return b"." + name[:_NAME_MAX - 1 - len(suffix)] + suffix


def temp_pid(name):
    """The process id in a temporary name (bytes) of some run, or None when
    name is no such name. The id is read as en4 reads it, also when it has
    too many digits."""
    if len(name) < 2 or name[:1] != b".":
        return None
    mark = name.rfind(_TEMP_MARK)
    if mark <= 0:
        return None
    rest = name[mark + len(_TEMP_MARK):]
    dash = rest.find(b"-")
    if dash <= 0 or dash + 1 == len(rest):
        return None
    value = 0
    for i, c in enumerate(rest):
        if i == dash:
            continue
        if not 0x30 <= c <= 0x39:
            return None
        if i < dash and value < 1 << 40:
            value = value * 10 + c - 0x30
    return (value + (1 << 31)) % (1 << 32) - (1 << 31)  # as a 32-bit pid_t


def is_output_failure_for_all(error):
    """An output failure that every later file would meet too."""
    return error in (errno.ENOSPC, errno.EDQUOT, errno.EROFS)


class OutputError(Exception):
    def __init__(self, reason, error=0):
        super().__init__(reason)
        self.reason = reason
        self.errno = error


def _strerror(e):
    return os.strerror(e.errno or errno.EIO)


def open_folder(dir_fd, parts, make=True):
    """The folder below dir_fd named by parts (made where missing when make);
    a new descriptor. No part may be a symbolic link."""
    fd = os.dup(dir_fd)
    try:
        for part in parts:
            if make:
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


def create_temp(folder, name):
    """(temporary name, descriptor) of a new file beside name in folder."""
    for _ in range(100):
        temp = temp_name(name)
        try:
            return temp, os.open(temp, _TEMP_FLAGS, 0o666, dir_fd=folder)
        except FileExistsError:
            continue
    raise OSError(errno.EEXIST, os.strerror(errno.EEXIST))


def _same(st, file_id):
    return file_id is not None and (st.st_dev, st.st_ino) == file_id


def write_output(dir_fd, rel, data, input_id=None, reached=None):
    """Writes data to rel (bytes, plain components) below the folder open as
    dir_fd; never over the file input_id, (st_dev, st_ino), names. Raises
    OutputError. reached: a list the folder of rel is added to once it is
    open."""
    parts = rel.split(b"/")
    try:
        folder = open_folder(dir_fd, parts[:-1])
    except OSError as e:
        raise OutputError(_strerror(e), e.errno) from None
    if reached is not None:
        reached.append(b"/".join(parts[:-1]))
    name = parts[-1]
    temp = None
    try:
        temp, fd = create_temp(folder, name)
        try:
            view = memoryview(data)
            while view:
                view = view[os.write(fd, view):]
        finally:
            os.close(fd)
        try:
            st = os.stat(name, dir_fd=folder, follow_symlinks=False)
        except OSError:
            st = None
        if st is not None and _same(st, input_id):
            raise OutputError(IS_INPUT)
        os.rename(temp, name, src_dir_fd=folder, dst_dir_fd=folder)
        temp = None
    except OSError as e:
        raise OutputError(_strerror(e), e.errno) from None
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
    outdir. Gives (index, state, reason, output errno or None, folders
    reached) for each, reason as en4 batch reports it; output errno is set
    when the failure is the output's (0 when no system error is behind it).
    After an output failure that every file would meet, the rest are left
    PENDING.
    """
    results = []
    try:
        dir_fd = os.open(outdir, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError as e:
        reason = "%s: %s" % (_core.show_name(outdir_shown).decode("utf-8", "surrogateescape"), _strerror(e))
        return [(index, FAILED, reason, e.errno or errno.EIO, []) for index, _, _, _ in items]
    stopped = False
    try:
        for index, path, shown, rel in items:
            if stopped:
                results.append((index, PENDING, "", None, []))
                continue
            state, reason, error, reached = _one(dir_fd, path, shown, rel, to, encoding, fields, outdir_shown)
            results.append((index, state, reason, error, reached))
            stopped = is_output_failure_for_all(error)
    finally:
        os.close(dir_fd)
    return results


def _one(dir_fd, path, shown, rel, to, encoding, fields, outdir_shown):
    def output_failure(reason, error):
        where = os.path.join(outdir_shown, rel)
        return FAILED, "%s: %s" % (_core.show_name(where).decode("utf-8", "surrogateescape"), reason), error, reached

    reached = []
    # An output that is the input itself is refused before anything is
    # read: the rename would destroy the document.
    try:
        st = os.stat(path)
        input_id = (st.st_dev, st.st_ino)
    except OSError:
        input_id = None
    if input_id is not None:
        try:
            if _same(os.stat(rel, dir_fd=dir_fd, follow_symlinks=False), input_id):
                return output_failure(IS_INPUT, 0)
        except OSError:
            pass
    title = os.path.basename(os.fsdecode(shown))
    try:
        data = enable4.convert(os.fsdecode(path), to, encoding=encoding, title=title, _fields=fields, _raw=True)
    except enable4.NotThisFormat:
        return SKIPPED, "", None, reached
    except enable4.Error as e:
        return FAILED, e.reason, None, reached
    except Exception as e:  # one document's trouble is not its chunk's
        return FAILED, "%s: %s" % (type(e).__name__, e), None, reached
    try:
        write_output(dir_fd, rel, data, input_id, reached)
    except OutputError as e:
        return output_failure(e.reason, e.errno)
    return CONVERTED, "", None, reached
