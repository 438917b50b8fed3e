// The built module as the dynamic linker sees it: which names it exports and
// where it looks for our host libraries. Read from the ELF file itself.
#include <elf.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "module_fixture.h"

namespace {

struct DynSymbol {
    unsigned type;  // STT_FUNC, STT_OBJECT, ...
    std::uint64_t size;
};

// Holds the whole file in memory and reads ELF structures in place. Valid must return true before
// any other method is called, because they follow the header's offsets without checking them
// again.
class ElfImage {
public:
    // A file that cannot be opened leaves the bytes empty, which Valid then reports as false.
    explicit ElfImage(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    bool Valid() const {
        // The size is checked before Header is used, as the fields read below lie inside that
        // structure. The last condition keeps the section header table within the file.
        if (bytes_.size() < sizeof(Elf64_Ehdr)) return false;
        const auto& h = Header();
        return std::memcmp(h.e_ident, ELFMAG, SELFMAG) == 0 && h.e_ident[EI_CLASS] == ELFCLASS64 &&
               h.e_shoff + std::uint64_t{h.e_shnum} * sizeof(Elf64_Shdr) <= bytes_.size();
    }

    // Symbols of the dynamic symbol table that the library defines.
    std::map<std::string, DynSymbol> DefinedDynamicSymbols() const {
        std::map<std::string, DynSymbol> out;
        for (const Elf64_Shdr* s : Sections(SHT_DYNSYM)) {
            const auto* syms = At<Elf64_Sym>(s->sh_offset);
            // Entry 0 of an ELF symbol table is reserved and names nothing, so the walk starts at
            // 1.
            for (std::size_t i = 1; i < s->sh_size / sizeof(Elf64_Sym); ++i) {
                // Undefined entries are the names the module imports from other libraries.
                if (syms[i].st_shndx == SHN_UNDEF) continue;
                // For a symbol table, sh_link is the index of the section that holds its names.
                out[String(s->sh_link, syms[i].st_name)] = {ELF64_ST_TYPE(syms[i].st_info), syms[i].st_size};
            }
        }
        return out;
    }

    // Entries of the dynamic section whose value is a string, by tag.
    std::multimap<std::int64_t, std::string> DynamicStrings() const {
        // A multimap because a library usually has several DT_NEEDED entries under the same tag.
        std::multimap<std::int64_t, std::string> out;
        for (const Elf64_Shdr* s : Sections(SHT_DYNAMIC)) {
            const auto* dyn = At<Elf64_Dyn>(s->sh_offset);
            // DT_NULL ends the list, and the section may be larger than the entries in use.
            for (std::size_t i = 0; i < s->sh_size / sizeof(Elf64_Dyn) && dyn[i].d_tag != DT_NULL; ++i) {
                const auto tag = dyn[i].d_tag;
                // Only for these tags is the value taken as an offset into the string table; other
                // tags can hold addresses, sizes or flags.
                if (tag == DT_NEEDED || tag == DT_RPATH || tag == DT_RUNPATH || tag == DT_SONAME)
                    out.emplace(tag, String(s->sh_link, dyn[i].d_un.d_val));
            }
        }
        return out;
    }

private:
    const Elf64_Ehdr& Header() const { return *At<Elf64_Ehdr>(0); }
    template <typename T>
    const T* At(std::uint64_t offset) const {
        // The offset counts from the start of the file and is not a load address.
        return reinterpret_cast<const T*>(bytes_.data() + offset);
    }
    // The returned pointers refer into bytes_, so they are valid only as long as this image lives.
    std::vector<const Elf64_Shdr*> Sections(std::uint32_t type) const {
        std::vector<const Elf64_Shdr*> out;
        const auto* sh = At<Elf64_Shdr>(Header().e_shoff);
        for (unsigned i = 0; i < Header().e_shnum; ++i)
            if (sh[i].sh_type == type) out.push_back(&sh[i]);
        return out;
    }
    std::string String(std::uint32_t strtabSection, std::uint64_t offset) const {
        const auto& strtab = At<Elf64_Shdr>(Header().e_shoff)[strtabSection];
        // Copies up to the first NUL, which is how names are separated in an ELF string table.
        return std::string(At<char>(strtab.sh_offset + offset));
    }

    std::vector<char> bytes_;
};

std::string ModulePath() { return frametest::OutDir() + "/libenable4.so.1"; }

TEST(LibraryImage, ExportsExactlyTheEntryPointsAndTheThreeDataRecords) {
    ElfImage image(ModulePath());
    ASSERT_TRUE(image.Valid()) << ModulePath();

    const std::set<std::string> functions = {
        "VwGetRtns",          "VwAllocProc",          "VwFreeProc",         "VwLocalUp",
        "VwLocalDown",        "VwSetUser",            "VwSetSoRtn",         "VwStreamOpen",
        "VwStreamSection",    "VwStreamRead",         "VwStreamTell",       "VwStreamSeek",
        "VwGetInfo",          "VwGetData",            "VwSetData",          "VwStreamClose",
        "VwStreamReadRecord", "VwGetSectionDataFunc", "VwSetSectionDataFunc", "VwDoSpecial",
        "SODummy"};
    const std::map<std::string, std::uint64_t> data = {
        {"VwEn4OverlayId", 36}, {"VwStreamStaticName", 388}, {"version", sizeof(void*)}};
    // A set silently drops repeats, so the size shows that no name above was entered twice.
    ASSERT_EQ(functions.size(), 21u);

    std::set<std::string> expected(functions);
    for (const auto& [name, size] : data) expected.insert(name);
    std::set<std::string> actual;
    const auto symbols = image.DefinedDynamicSymbols();
    for (const auto& [name, sym] : symbols) actual.insert(name);
    // Comparing whole sets makes an unexpected extra export fail just as a missing one does.
    EXPECT_EQ(actual, expected);

    for (const auto& name : functions) {
        // A missing name was already reported by the comparison above; looking it up with `at`
        // would throw and end the test early.
        if (symbols.count(name)) {
            EXPECT_EQ(symbols.at(name).type, STT_FUNC) << name;
        }
    }
    for (const auto& [name, size] : data) {
        if (!symbols.count(name)) continue;
        EXPECT_EQ(symbols.at(name).type, STT_OBJECT) << name;
        EXPECT_EQ(symbols.at(name).size, size) << name;
    }
}

TEST(LibraryImage, FindsOurHostLibrariesBesideItself) {
    ElfImage image(ModulePath());
    ASSERT_TRUE(image.Valid()) << ModulePath();
    const auto strings = image.DynamicStrings();

    // Must be fatal, since the next line dereferences the result of find. The dynamic linker
    // replaces $ORIGIN with the folder of the module itself.
    ASSERT_EQ(strings.count(DT_RUNPATH), 1u);
    EXPECT_EQ(strings.find(DT_RUNPATH)->second, "$ORIGIN");
    EXPECT_EQ(strings.count(DT_RPATH), 0u);  // RPATH would override the host's own search path

    std::set<std::string> needed;
    // Only membership is checked below, so the module may need other libraries, such as the C
    // runtime, as well.
    for (auto [it, end] = strings.equal_range(DT_NEEDED); it != end; ++it) needed.insert(it->second);
    EXPECT_TRUE(needed.count("libhostmem.so.1"));
    EXPECT_TRUE(needed.count("libhostopt.so.1"));
}

}  // namespace
