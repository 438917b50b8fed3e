// Writes one of the benchmark documents to a file, for measuring whole
// processes (en4 against iconv, peak memory):
//   make_document plain|escapes|rulers|paragraphs|zeros|tabruns MIB OUT
// "zeros" is MIB of zero bytes after a valid header; "tabruns" a document of
// tab repeat runs, one paragraph of millions of tabs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_documents.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_document KIND MIB OUT\n");
        return 2;
    }
    const std::string kind = argv[1];
    const std::size_t bytes = static_cast<std::size_t>(std::strtod(argv[2], nullptr) * 1024 * 1024);
    std::vector<std::uint8_t> doc;
    using en4bench::DocKind;
    if (kind == "plain") {
        doc = en4bench::MakeDocument(DocKind::kPlain, bytes);
    } else if (kind == "escapes") {
        doc = en4bench::MakeDocument(DocKind::kEscapes, bytes);
    } else if (kind == "rulers") {
        doc = en4bench::MakeDocument(DocKind::kRulers, bytes);
    } else if (kind == "paragraphs") {
        doc = en4bench::MakeDocument(DocKind::kParagraphs, bytes);
    } else if (kind == "zeros") {
        doc = en4bench::MakeZeroDocument(bytes);
    } else if (kind == "tabruns") {
        doc = en4bench::MakeTabRunDocument(bytes);
    } else {
        std::fprintf(stderr, "make_document: unknown kind %s\n", kind.c_str());
        return 2;
    }
    std::FILE* f = std::fopen(argv[3], "wb");
    if (f == nullptr || std::fwrite(doc.data(), 1, doc.size(), f) != doc.size() || std::fclose(f) != 0) {
        std::perror(argv[3]);
        return 1;
    }
    return 0;
}
