"""A markitdown plugin: Enable Word Processor 4.x documents as Markdown.

    pip install enable4[markitdown]
    markitdown --use-plugins report.ewp

markitdown finds it by its entry point (group markitdown.plugin) and calls
register_converters; the Markdown is enable4.convert(to="md")'s, with the
document's headings as # headings. Importing enable4 alone does not import
markitdown.
"""

import os as _os

from markitdown import DocumentConverter, DocumentConverterResult

import enable4 as _enable4

__plugin_interface_version__ = 1

__all__ = ["Enable4Converter", "register_converters"]

_EXTENSIONS = (".ewp",)
# The header and the first records: enough for identify() to tell a file
# whose header the module takes from any other, so that a document with
# another name is still taken, and nothing else is read whole to find out.
_SNIFF_BYTES = 4096
_NOT_TAKEN = ("not-this-format", "unreadable")


class Enable4Converter(DocumentConverter):
    """Converts a stream whose name ends in .ewp, or whose first bytes are an
    Enable Word Processor 4.x document's."""

    def __init__(self, encoding="CP437"):
        super().__init__()
        self.encoding = encoding

    def accepts(self, file_stream, stream_info, **kwargs):
        extension = (stream_info.extension or "").lower()
        if extension in _EXTENSIONS:
            return True
        at = file_stream.tell()
        try:
            head = file_stream.read(_SNIFF_BYTES)
        finally:
            file_stream.seek(at)
        return bool(head) and _enable4.identify(head)["verdict"] not in _NOT_TAKEN

    def convert(self, file_stream, stream_info, **kwargs):
        data = file_stream.read()
        title = stream_info.filename or (
            _os.path.basename(stream_info.local_path) if stream_info.local_path else None)
        markdown = _enable4.convert(data, "md", encoding=self.encoding)
        return DocumentConverterResult(markdown=markdown, title=title)


def register_converters(markitdown, **kwargs):
    """Called by markitdown with plugins enabled (markitdown --use-plugins,
    MarkItDown(enable_plugins=True)); a keyword of MarkItDown's sets the
    documents' DOS code page (enable4_encoding="CP850")."""
    # Tried before markitdown's own converters: those for plain text would
    # take a document's text bytes for a text file.
    markitdown.register_converter(Enable4Converter(encoding=kwargs.get("enable4_encoding", "CP437")), priority=0.0)
