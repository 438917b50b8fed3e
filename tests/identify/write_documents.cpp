// Writes the documents the registries' signature must name into a folder,
// one file each, without the .ewp extension (so that a match is by bytes
// alone): every kind that bench/make_document makes, and documents of the
// builder whose text starts lie at the edges of the signature's ranges.
//   write_documents FOLDER
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_documents.h"
#include "docbuilder/document_builder.h"

namespace {

bool Write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) std::fprintf(stderr, "write_documents: %s: cannot be written\n", path.c_str());
    return static_cast<bool>(out);
}

std::string Of(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_documents FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    constexpr std::size_t kSize = 64 * 1024;
    using en4bench::DocKind;
    bool ok = Write(dir + "/plain", Of(en4bench::MakeDocument(DocKind::kPlain, kSize))) &&
              Write(dir + "/escapes", Of(en4bench::MakeDocument(DocKind::kEscapes, kSize))) &&
              Write(dir + "/rulers", Of(en4bench::MakeDocument(DocKind::kRulers, kSize))) &&
              Write(dir + "/paragraphs", Of(en4bench::MakeDocument(DocKind::kParagraphs, kSize))) &&
              Write(dir + "/zeros", Of(en4bench::MakeZeroDocument(kSize))) &&
              Write(dir + "/tabruns", Of(en4bench::MakeTabRunDocument(kSize)));
    // The lowest text start, each range's edges, the highest one.
    for (unsigned start : {11u, 16u, 255u, 256u, 1023u, 1024u, 1025u, 0x4FFu, 0x500u, 0x7FFu, 0x800u, 0xFFFu, 0x1000u,
                           0x1FFFu, 0x2000u, 0x3FFFu, 0x4000u, 0x7FFFu}) {
        docbuilder::Document doc(static_cast<std::uint16_t>(start));
        doc.Fonts({{3, 120}}).Text("A line.").End();
        ok = ok && Write(dir + "/start-" + std::to_string(start), doc.bytes());
    }
    return ok ? 0 : 1;
}
