// Chunks for search and language-model pipelines, each pointing back to
// where it came from: one JSON line a chunk, as schema/chunks.schema.json
// describes, written as the document is decoded. The one chunker of en4
// chunks, enable4.chunks and the service's PUT /chunks.
//
// A chunk is whole paragraphs, in reading order: a heading starts a new one
// (the overlap does not reach back past it), and a chunk takes paragraphs
// while its text stays within maxChars code points; the next starts with
// the last `overlap` paragraphs of the one before, as many as fit. Empty
// paragraphs neither start nor end a chunk. Its text is the paragraphs'
// text view joined by newlines, so text_span cuts exactly it out of en4
// text's output.
//
// A paragraph longer than maxChars is a run of chunks of its own, each cut
// after a sentence's end ('.', '!' or '?' before a blank), else at a blank,
// else at maxChars, the blanks at a cut left out. Its source_bytes are
// narrowed by the character-to-byte map the assembler notes
// (Paragraph::anchors): a character of the text view comes from the one
// byte the module took for it; the characters of a repeat run, a field's
// value or a symbol all come from the escape's last byte; the space that
// joins two lines of one paragraph from the last byte of the first line.
// A cut chunk runs from the byte of its first character to the byte after
// that of its last (the paragraph's end for its last chunk).
//
// Memory: the paragraphs of the chunk in progress and of the overlap, at
// most maxChars code points and those paragraphs' overlap; a long
// paragraph is cut as it comes, in pieces too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "convert/output.h"
#include "convert/sink.h"

namespace convert {

struct ChunkSettings {
    static constexpr std::int64_t kDefaultMaxChars = 2000;
    std::int64_t maxChars = kDefaultMaxChars;  // at least 1
    std::int64_t overlap = 0;                  // paragraphs
    std::string documentSha;  // the file's SHA-256 in hex: each id is "<sha>:<index>"
};

std::unique_ptr<ParagraphSink> MakeChunkView(Output& out, const ChunkSettings& settings, const std::string& codePage);

}  // namespace convert
