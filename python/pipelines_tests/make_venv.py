"""Makes the virtual environment the retrieval frameworks' tests run in, from
PyPI's packages at the pinned versions, and keeps it while the pins are the
same: a rerun finds it made and returns at once.

    make_venv.py VENV_DIR PIN...

Debian's Python packages stay out of it (no --system-site-packages), so that
the tests meet the frameworks as a user's pip install gives them. The
markitdown plugin's entry point is declared by a small .dist-info, as the
installed enable4 package declares it; the package itself comes from the
build tree (PYTHONPATH).
"""

import fcntl
import hashlib
import os
import pathlib
import shutil
import subprocess
import sys
import sysconfig

ENTRY_POINTS = "[markitdown.plugin]\nenable4 = enable4.markitdown_plugin\n"


def main(argv):
    venv = pathlib.Path(argv[1]).resolve()
    pins = sorted(argv[2:])
    key = hashlib.sha256(("\n".join(pins) + "\n" + sys.version).encode()).hexdigest()
    venv.parent.mkdir(parents=True, exist_ok=True)
    # Two runs at once (ctest -j, two build folders' tests) make it once.
    with open(str(venv) + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        stamp = venv / "enable4-pins.sha256"
        if stamp.exists() and stamp.read_text() == key:
            return 0
        shutil.rmtree(venv, ignore_errors=True)
        subprocess.run([sys.executable, "-m", "venv", str(venv)], check=True)
        python = venv / "bin" / "python"
        subprocess.run([str(python), "-m", "pip", "install", "--quiet", "--no-input", *pins], check=True)
        purelib = subprocess.run(
            [str(python), "-c", "import sysconfig; print(sysconfig.get_path('purelib'))"],
            check=True, capture_output=True, text=True).stdout.strip()
        info = pathlib.Path(purelib) / "enable4_entry_points-0.dist-info"
        info.mkdir(exist_ok=True)
        (info / "METADATA").write_text("Metadata-Version: 2.1\nName: enable4-entry-points\nVersion: 0\n")
        (info / "entry_points.txt").write_text(ENTRY_POINTS)
        # Written last: a run stopped half-way leaves no stamp, and the next makes it again.
        stamp.write_text(key)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
