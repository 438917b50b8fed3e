// Writes the seed corpus of the fuzz targets: small documents that reach
// every kind of record and escape, framed as each target reads its input.
// The files it writes are kept in fuzz/corpus/<target>/; the build's
// update_fuzz_corpus target remakes them (en4_seed_maker fuzz/corpus), and
// a test checks that they still match their maker:
//   en4_seed_maker --check fuzz/corpus
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "docbuilder/document_builder.h"
#include "enable4/filter/en4_save.h"

namespace {

namespace fs = std::filesystem;
using docbuilder::Bytes;
using docbuilder::Document;
using docbuilder::LineEnd;

struct Named {
    std::string name;
    Bytes bytes;
};

Bytes Byte(int b) { return Bytes(1, static_cast<char>(b)); }

// Documents that between them reach each record class, each escape, the dot
// commands, the command records and the ends a damaged file can have.
std::vector<Named> Documents() {
    using namespace docbuilder;
    std::vector<Named> docs;

    docs.push_back({"plain", Document().Text("Hello, world.").Text("Second paragraph.").End().bytes()});

    docs.push_back({"lines", Document()
                                 .Ruler("L" + Repeat(9, '-') + "T" + Repeat(9, '-') + "NR")
                                 .Text("a line that runs on", LineEnd::kSoft)
                                 .Text("into this one", LineEnd::kDecide)
                                 .Text("short", LineEnd::kDecide)
                                 .Empty()
                                 .Text(std::string(1, kTab) + "tabbed\x07\xC4", LineEnd::kParagraph)
                                 .End()
                                 .bytes()});

    docs.push_back({"fonts", Document()
                                 .Fonts({{1, 120}, {7, -125}, {3, 100}})
                                 .Text("x" + FontChange(1) + "y" + FontChange(2) + "z" + FontChange(120))
                                 .End()
                                 .bytes()});

    docs.push_back({"escapes", Document()
                                   .Text(Attr(kBold) + "bold" + Attr(kUnderline) + "under" + Attr(kItalic) + "it" +
                                         Attr(kPlain) + "plain")
                                   .Text(AlignRight() + "right" + ToggleStrike() + "on" + ToggleStrike() + "off")
                                   .Text(Repeat(5, '*') + Repeat(3, kTab) + Spaces(7) + "end")
                                   .Text("\xF8" + Byte(0) + "\x04a\xF8" + Byte(0) + "b\xF8\xE2z\xF8\xF0zzc\xF8\xFD\x04x" +
                                         "\xF8\xEA.\xF8\xE9\xF8\xFE-d")
                                   .Text("attrs", LineEnd::kParagraph, kBold)
                                   .End()
                                   .bytes()});

    docs.push_back({"outline", Document()
                                   .Ruler("LT" + Repeat(3, 'A') + "1" + Repeat(20, '-') + "R")
                                   .Text(std::string(1, kTab) + "# first")
                                   .Text(Repeat(2, kTab) + "#" + Spaces(3) + "second")
                                   .Text(Repeat(70, kTab) + "# deep" + Repeat(200, kTab) + Repeat(200, kTab) + "#x")
                                   .End()
                                   .bytes()});

    docs.push_back({"rulers", Document()
                                  .Ruler("T.T" + Repeat(5, 'X') + "\x01" + Repeat(4, '^') + Repeat(5, 'N') + "*" +
                                         "X,^iaIJ")
                                  .Text("one")
                                  .Ruler("", 21)
                                  .Text("two")
                                  .Ruler(std::string(61, 'T') + "R")
                                  .Text("three")
                                  .Ruler(Repeat(0, '1') + "j")
                                  .Text("four")
                                  .End()
                                  .bytes()});

    docs.push_back({"dots", Document()
                                .Text(Dot("date") + " and " + Dot("time") + " " + Dot("TIME") + "!")
                                .Text(Dot("gr landscape") + "x" + Dot("pause") + "y" + Dot("nothing") + "z")
                                .Text("100" + Dot("") + "%")
                                .End()
                                .bytes()});

    docs.push_back({"commands", Document()
                                    .LineSpacing("1.5")
                                    .Text("spaced")
                                    .LineSpacing("2")
                                    .ForcedBreak()
                                    .Text("broken", LineEnd::kDecide)
                                    .PageBreak()
                                    .Command("xy", 6, 0x0C)
                                    .LineSpacing("x.5")
                                    .End()
                                    .bytes()});

    // Records the loop passes over, and bodies whose lengths mislead.
    docs.push_back({"odd_records", Document()
                                       .Record(3, 0x01, 0x00, "abc")
                                       .Record(2, 0x00, 0x40, "de")
                                       .Record(1, 0x10, 0x00, "f")
                                       .Record(0x8000, 0x04, 0x00, "\xF4\x03z" + std::string(8, 'q'))
                                       .Text("after")
                                       .End()
                                       .bytes()});

    // A command whose text length is 65535, and a line-spacing scan that
    // runs to the end of the input.
    Bytes longCommand = Document().bytes();
    longCommand += Byte(9) + Byte(0) + Byte(0xC0) + Byte(0x48) + Byte(0xFF) + Byte(0xFF) + Byte(10) + Byte(0x0A) +
                   "abcde";
    longCommand += Byte(12) + Byte(0) + Byte(0xC0) + Byte(0x48) + Byte(3) + Byte(0) + "abcx" + Byte(6) + Byte(0x0D);
    docs.push_back({"long_command", longCommand});

    // Damaged files: cut in a header, in a body, in an escape's operands;
    // a text start past the end; a negative text start; a bad header.
    const Bytes full = docs[3].bytes;
    docs.push_back({"cut_header", full.substr(0, 16 + 2)});
    docs.push_back({"cut_body", full.substr(0, 16 + 4 + 6)});
    docs.push_back({"cut_escape", Document().Text("ab").bytes() + Byte(9) + Byte(0) + Byte(4) + Byte(0) + "\xFF" +
                                      "\xF8\xE6"});
    docs.push_back({"no_end", Document().Text("no end record").bytes()});
    docs.push_back({"start_past_end", Document(0x4000).bytes().substr(0, 40)});
    docs.push_back({"start_negative", Document(0x8010).bytes().substr(0, 32)});
    Bytes badHeader = Document().Text("x").End().bytes();
    badHeader[8] = 1;
    docs.push_back({"bad_header", badHeader});
    docs.push_back({"header_only", Document().bytes().substr(0, 10)});
    docs.push_back({"font_table_cut", Document().Fonts({{1, 10}, {2, 20}}).bytes().substr(0, 16 + 4 + 12)});
    return docs;
}

// Where the seeds go: written, or compared with the files already there.
struct Sink {
    bool check = false;
    std::set<fs::path> made;  // every seed path, for the check of files no maker writes
    int differences = 0;
};
Sink sink;

void Write(const fs::path& path, const Bytes& bytes) {
    sink.made.insert(path);
    if (sink.check) {
        if (!fs::is_regular_file(path)) {
            std::fprintf(stderr, "missing: %s\n", path.c_str());
            ++sink.differences;
            return;
        }
        std::ifstream in(path, std::ios::binary);
        const Bytes held{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (held != bytes) {
            std::fprintf(stderr, "differs from its maker: %s\n", path.c_str());
            ++sink.differences;
        }
        return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// document: settings byte, parameter byte, the file image.
void DocumentSeeds(const fs::path& dir, const std::vector<Named>& docs) {
    // Straight through; stopping at breaks with short reads and a small
    // buffer; resuming over the 32-bit path with the host elsewhere; with
    // the trace comparison against the plain reading.
    const std::pair<const char*, Bytes> framings[] = {
        {"straight", Byte(0x00) + Byte(0)},
        {"stops", Byte(0x01 | 0x04 | 0x08) + Byte(2)},
        {"resume", Byte(0x02 | 0x10 | 0x40) + Byte(5)},
        {"compare", Byte(0x80 | 0x04 | 0x08 | 0x20) + Byte(0x25)},
        {"resume_compare", Byte(0x80 | 0x02 | 0x08 | 0x10) + Byte(3)},
    };
    // Two framings for each document.
    for (std::size_t i = 0; i < docs.size(); ++i) {
        for (const std::size_t k : {i, i + 2}) {
            const auto& [framing, prefix] = framings[k % std::size(framings)];
            Write(dir / (docs[i].name + "_" + framing), prefix + docs[i].bytes);
        }
    }
}

Bytes AreaBytes(const En4Save& area) {
    return Bytes(reinterpret_cast<const char*>(&area), sizeof(area));
}

// save_area: settings byte, 428-byte save area, the file image.
void SaveAreaSeeds(const fs::path& dir, const std::vector<Named>& docs) {
    const Bytes& escapes = docs[3].bytes;
    const Bytes& outline = docs[4].bytes;

    En4Save start{};
    start.savedPos = 16;
    start.align = 1;
    start.attrs = 0x10;
    Write(dir / "start", Byte(0x02) + AreaBytes(start) + escapes);

    // A host that hands back an area it altered: more tabs than the table
    // holds, a font index past the table, odd margins and attributes, a
    // forced break pending, the outline flag.
    En4Save altered = start;
    altered.tabCount = 0xFFFF;
    altered.curFont = 150;
    altered.leftCol = 0xFFFF;
    altered.rightCol = 200;
    altered.attrs = 0xFF;
    altered.outline = 1;
    altered.breakPending = 1;
    altered.attr12On = 7;
    for (int i = 0; i < EN4_FONT_SLOTS; ++i) altered.fonts[i] = {static_cast<std::uint16_t>(i), 0xFFF4};
    Write(dir / "altered", Byte(0x01 | 0x04 | 0x08) + AreaBytes(altered) + outline);

    // A saved position in the middle of a record, one past the end, and a
    // negative one.
    En4Save inside = start;
    inside.savedPos = 16 + 6;
    Write(dir / "inside_record", Byte(0x01 | 0x10 | 0x80) + AreaBytes(inside) + escapes);
    En4Save past = start;
    past.savedPos = 0x7FFFFFF0;
    Write(dir / "past_end", Byte(0x20) + AreaBytes(past) + docs[0].bytes);
    En4Save negative = start;
    negative.savedPos = -5;
    Write(dir / "negative", Byte(0x01 | 0x08) + AreaBytes(negative) + docs[1].bytes);
}

// stream: setup byte, parameter byte, u16 content size, the content, then
// operations (see the target for their codes).
void StreamSeeds(const fs::path& dir) {
    Bytes content;
    for (int i = 0; i < 300; ++i) content += static_cast<char>(i * 7);
    const auto frame = [&](int setup, int parameter, const Bytes& ops) {
        Bytes out = Byte(setup) + Byte(parameter);
        docbuilder::PutU16(out, static_cast<std::uint16_t>(content.size()));
        return out + content + ops;
    };
    // Op codes: 0-2 read, 3 put back, 4 word, 5 seek start, 6 seek current,
    // 7 seek end, 8 odd mode, 9 position, 10 failure, 11 host moves,
    // 12 64-bit toggle, 13 read run.
    const Bytes reads = Byte(13) + Byte(200) + Byte(3) + Byte(0) + Byte(4) + Byte(9);
    const Bytes seeks = Byte(5) + Byte(10) + Byte(0) + Byte(0) + Byte(6) + Byte(0xFF) + Byte(0) + Byte(7) + Byte(0xF6) +
                        Byte(0xFF) + Byte(0) + Byte(0) + Byte(8) + Byte(1) + Byte(0x2C) + Byte(1) + Byte(0);
    const Bytes failures = Byte(10) + Byte(0) + Byte(0) + Byte(10) + Byte(0) + Byte(10) + Byte(1) + Byte(0) +
                           Byte(10) + Byte(1) + Byte(11) + Byte(0x40) + Byte(0) + Byte(13) + Byte(50) + Byte(12) +
                           Byte(1) + Byte(4) + Byte(4);
    const Bytes wide = Byte(0x85) + Byte(0xF0) + Byte(0xFF) + Byte(0xFF) + Byte(0x7F) + Byte(0) + Byte(0x86) +
                       Byte(0x10) + Byte(0) + Byte(0) + Byte(0x80) + Byte(0) + Byte(0x87) + Byte(0x00) + Byte(0x00) +
                       Byte(0x00) + Byte(0x80) + Byte(0) + Byte(0);
    Write(dir / "own_buffer_reads", frame(0x01, 12, reads + seeks + reads));
    Write(dir / "short_reads", frame(0x04 | 0x20, 0x13, reads + seeks + failures + reads));
    Write(dir / "no64", frame(0x08 | 0x02, 0, reads + failures + seeks));
    Write(dir / "wide_seeks", frame(0x01 | 0x10, 40, reads + wide + reads));
    Bytes empty = Byte(0) + Byte(0) + Byte(0) + Byte(0) + Byte(0) + Byte(3) + Byte(4) + Byte(9);
    Write(dir / "empty_file", empty);
}

// views: settings byte (code page, title, view), the file image. Each
// document once, in a view of its own (the replay reads each in every
// view), and documents whose text tries what each view must keep as text:
// markup characters of HTML, XML and Markdown, tabbed rows that make a
// table, styles that meet, and the runs that expand most.
void ViewSeeds(const fs::path& dir, const std::vector<Named>& docs) {
    using namespace docbuilder;
    for (std::size_t i = 0; i < docs.size(); ++i)
        Write(dir / docs[i].name, Byte(static_cast<int>((i % 8) | (i % 32) << 3)) + docs[i].bytes);

    const Bytes markup = Document()
                             .Text("<b>bold?</b> & &amp; &#64; \"quoted\" 'single' ]]> <!-- x --> <?pi?>")
                             .Text("*star* _under_ `code` ~~gone~~ \\ back | pipe [text](target) ![alt](img)")
                             .Text("# not a heading")
                             .Text("> not a quote")
                             .Text("1. not a list")
                             .Text("    four blanks and \xB0\xDB\xFE\x01\x7F high bytes  ")
                             .Text("a" + Attr(kBold) + "*b*" + Attr(kItalic) + "_c_" + Attr(kPlain) + "d" +
                                   Attr(kUnderline) + "<u>" + Attr(kPlain))
                             .End()
                             .bytes();
    Write(dir / "markup", Byte(0x04) + markup);

    // A last text record whose length runs past the file's end, which once
    // put a paragraph's end, and a chunk's, past the file (the settings
    // byte: CP1252, the chunks).
    const std::string found =
        "5b45573410000000000000000000000000190004000000000000000f0008000a004cf4092d54f4092d4e5200000014000010ff6120"
        "6c696e6520746861742072756e73206f6e0e000000ff696e746f2074682873206f6e650600000014ff73686f727400000a0000"
        "040400ff0974616262656407c4fffffff814626f6c";
    Bytes pastEnd;
    for (std::size_t i = 0; i + 1 < found.size(); i += 2) pastEnd += static_cast<char>(std::stoi(found.substr(i, 2), nullptr, 16));
    Write(dir / "record_past_end", pastEnd);
    // A long paragraph of a cut document whose later chunks' places ran on
    // from its last anchor past the file's end.
    const std::string runsOn =
        "5b45573410000000000000000000000000190004000000000000000f0008000a004cf4092d54f409ffffffffffff00000000"
        "00020000000034100000005b455f341000000000000000000000000019100000000000252525250000002525252525252531"
        "00000000000000000f0008000a004c54f4034131f4142d520000002525252425252525252525252525252500000000252525"
        "252525252525dbdada00090004000000000000000000740d000400ff4cf478f4";
    Bytes runsPast;
    for (std::size_t i = 0; i + 1 < runsOn.size(); i += 2) runsPast += static_cast<char>(std::stoi(runsOn.substr(i, 2), nullptr, 16));
    Write(dir / "anchor_past_end", runsPast);

    const std::string tab(1, kTab);
    const Bytes table = Document()
                            .Ruler("L" + Repeat(9, '-') + "T" + Repeat(9, '-') + "T" + Repeat(9, '-') + "R")
                            .Text("name" + tab + "value" + tab + "| note")
                            .Text("a*" + tab + "b_" + tab + "c`")
                            .Text(Attr(kBold) + "bold" + Attr(kPlain) + tab + "x" + tab + "-")
                            .Text("after the table")
                            .End()
                            .bytes();
    Write(dir / "table", Byte(0x01) + table);

    Bytes runs;
    for (int k = 0; k < 8; ++k) runs += Repeat(255, kTab) + Spaces(255) + Repeat(255, 'x');
    Write(dir / "runs", Byte(0x02) + Document().Text(runs).Text(Spaces(255) + "-").End().bytes());
}

// identify: settings byte (judge options, the longest read), the file
// image. Each document once, the settings going round; and the files that
// only the identification tells apart: bytes after the end-of-text record,
// a body that runs past the end, a text start that is no record's, one in
// the header.
void IdentifySeeds(const fs::path& dir, const std::vector<Named>& docs) {
    using namespace docbuilder;
    for (std::size_t i = 0; i < docs.size(); ++i)
        Write(dir / docs[i].name, Byte(static_cast<int>((i * 5) % 32)) + docs[i].bytes);
    Write(dir / "trailing", Byte(0x02) + docs[0].bytes + "after the end");
    Write(dir / "body_past_end", Byte(0x01) + Document().Text("x").bytes() + Byte(4) + Byte(0) + Byte(0xFF) +
                                     Byte(0x7F) + "ab");
    Write(dir / "passed_over_start", Byte(0x05) + Document().Record(0x20, 0x01, 0x00, "zz").bytes());
    // Nothing at all: the digest of no bytes, taken from no storage.
    Write(dir / "empty", Bytes());
    // A text start inside the header, from where the module still finds a
    // font table: the identification must give the same one.
    Write(dir / "start_in_header_fonts", Byte(0x1C) + Document(5).Fonts({{3, 120}, {7, 100}}).Text("x").End().bytes());
}

}  // namespace

int main(int argc, char** argv) {
    sink.check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
    if (argc != 2 && !sink.check) {
        std::fprintf(stderr, "usage: %s [--check] CORPUS-FOLDER\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[argc - 1];
    const char* const targets[] = {"document", "save_area", "stream", "views", "identify"};
    for (const char* target : targets) {
        if (!sink.check) {
            fs::create_directories(root / target);
        } else if (!fs::is_directory(root / target)) {
            std::fprintf(stderr, "missing: %s\n", (root / target).c_str());
            return 1;
        }
    }
    const std::vector<Named> docs = Documents();
    DocumentSeeds(root / "document", docs);
    SaveAreaSeeds(root / "save_area", docs);
    StreamSeeds(root / "stream");
    ViewSeeds(root / "views", docs);
    IdentifySeeds(root / "identify", docs);
    if (!sink.check) return 0;
    for (const char* target : targets)
        for (const auto& entry : fs::directory_iterator(root / target))
            if (!sink.made.contains(entry.path())) {
                std::fprintf(stderr, "no maker writes: %s\n", entry.path().c_str());
                ++sink.differences;
            }
    if (sink.differences != 0)
        std::fprintf(stderr, "%d seed(s) out of date: build the update_fuzz_corpus target and commit the corpus\n",
                     sink.differences);
    return sink.differences == 0 ? 0 : 1;
}
