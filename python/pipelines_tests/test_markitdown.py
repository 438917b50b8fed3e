import io
import subprocess
import sys

import pytest
from markitdown import MarkItDown, StreamInfo

import enable4


def test_markitdown_command_prints_our_markdown(report):
    out = subprocess.run([sys.executable, "-m", "markitdown", "--use-plugins", str(report)],
                         capture_output=True, check=True, text=True).stdout
    assert out.strip() == enable4.convert(report, "md").strip()


@pytest.mark.parametrize("info", [StreamInfo(), StreamInfo(extension=".ewp")], ids=["sniffed", "by-extension"])
def test_a_stream_is_taken_by_its_bytes_or_its_name(report, info):
    data = report.read_bytes()
    result = MarkItDown(enable_plugins=True).convert_stream(io.BytesIO(data), stream_info=info)
    assert result.markdown.strip() == enable4.convert(data, "md").strip()


def test_other_files_go_to_markitdowns_own_converters(tmp_path):
    notes = tmp_path / "notes.txt"
    notes.write_text("plain text\n")
    assert MarkItDown(enable_plugins=True).convert(str(notes)).markdown.strip() == "plain text"
