// Each raw call of the module reaches the meaning it stands for, and a code
// without one reaches Unknown with what was sent.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "hostcore/document_listener.h"

namespace {

using hostcore::Alignment;
using hostcore::Attribute;

// Writes each meaning call as a short line.
class Recorder final : public hostcore::DocumentListener {
public:
    // Calls append in the order they arrive and each ends in a semicolon, so a missing, extra or
    // reordered call changes the string.
    std::string log;
    void Character(std::uint8_t b) override { log += "char " + std::to_string(b) + ";"; }
    // Enum values are logged as numbers, here and below, so the expected strings also pin the
    // order of the enums: renumbering Symbol, Attribute or Alignment breaks cases.
    void SymbolOut(hostcore::Symbol s) override { log += "symbol " + std::to_string(int(s)) + ";"; }
    void Tab() override { log += "tab;"; }
    void FieldOut(hostcore::Field f) override { log += f == hostcore::Field::kDate ? "date;" : "time;"; }
    void PageBreak() override { log += "page;"; }
    void AttributeChange(Attribute a, bool on) override {
        log += "attr " + std::to_string(int(a)) + (on ? " on;" : " off;");
    }
    void FontNumber(std::int32_t n) override { log += "font " + std::to_string(n) + ";"; }
    void FontSize(std::int32_t s) override { log += "size " + std::to_string(s) + ";"; }
    void Indents(std::int32_t l, std::int32_t r, std::int32_t f) override {
        log += "indents " + std::to_string(l) + " " + std::to_string(r) + " " + std::to_string(f) + ";";
    }
    void AlignmentChange(Alignment a) override { log += "align " + std::to_string(int(a)) + ";"; }
    // Each stop is written as type/alignChar/position, with the character as its number: '.' gives
    // 46.
    void TabStops(const hostcore::TabStop* stops, std::size_t n) override {
        log += "stops";
        for (std::size_t i = 0; i < n; ++i) {
            log += " " + std::to_string(int(stops[i].type)) + "/" + std::to_string(stops[i].alignChar) + "/" +
                   std::to_string(stops[i].position);
        }
        log += ";";
    }
    void LineSpacing(std::int32_t t) override { log += "spacing " + std::to_string(t) + ";"; }
    void ParagraphBreak() override { log += "para;"; }
    void EndOfDocument() override { log += "end;"; }
    // All four values are logged, also for routines that send fewer: SOSpecialOut with 5 reads "5
    // 0 0 0", which checks that the rest are filled with zeros.
    void Unknown(const char* routine, std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) override {
        log += std::string("unknown ") + routine + " " + std::to_string(a) + " " + std::to_string(b) + " " +
               std::to_string(c) + " " + std::to_string(d) + ";";
    }
};

// call gets the raw Listener side of the adapter, and meaning is the whole log expected
// afterwards; an empty string means the call must reach no method the recorder logs.
struct Case {
    const char* what;
    std::function<void(hostcore::Listener&)> call;
    const char* meaning;
};

TEST(Meaning, EachCodeReachesWhatItMeans) {
    // Raw codes and meanings are numbered apart: the raw attribute code 5 has no meaning and goes
    // to Unknown, while "attr 5" in a log is the enum value that SO_ATTR_STRIKE maps to. A
    // property that is known but carries an unknown value, such as alignment 0, is reported with
    // its property code first, here 12.
    const Case cases[] = {
        {"character", [](auto& l) { l.CharOut(0x41); }, "char 65;"},
        {"tab", [](auto& l) { l.SpecialOut(SO_SPECIAL_TAB); }, "tab;"},
        {"page break", [](auto& l) { l.SpecialOut(SO_SPECIAL_PAGE_BREAK); }, "page;"},
        {"byte 07", [](auto& l) { l.SpecialOut(SO_SPECIAL_BYTE07); }, "symbol 0;"},
        {"byte C4", [](auto& l) { l.SpecialOut(SO_SPECIAL_BYTEC4); }, "symbol 1;"},
        {"date", [](auto& l) { l.SpecialOut(SO_SPECIAL_DATE); }, "date;"},
        {"time", [](auto& l) { l.SpecialOut(SO_SPECIAL_TIME); }, "time;"},
        {"special 5", [](auto& l) { l.SpecialOut(5); }, "unknown SOSpecialOut 5 0 0 0;"},
        {"bold on", [](auto& l) { l.PropOut(SO_PROP_ATTRIBUTE, SO_ATTR_BOLD, 1, 0); }, "attr 0 on;"},
        {"strike off", [](auto& l) { l.PropOut(SO_PROP_ATTRIBUTE, SO_ATTR_STRIKE, 0, 0); }, "attr 5 off;"},
        {"superscript", [](auto& l) { l.PropOut(SO_PROP_ATTRIBUTE, SO_ATTR_SUPERSCRIPT, 1, 0); }, "attr 4 on;"},
        {"attribute 5", [](auto& l) { l.PropOut(SO_PROP_ATTRIBUTE, 5, 1, 0); }, "unknown SOPropOut 8 5 1 0;"},
        {"centre", [](auto& l) { l.PropOut(SO_PROP_ALIGNMENT, SO_ALIGN_CENTER, 0, 0); }, "align 1;"},
        {"right", [](auto& l) { l.PropOut(SO_PROP_ALIGNMENT, SO_ALIGN_RIGHT, 0, 0); }, "align 2;"},
        {"alignment 0", [](auto& l) { l.PropOut(SO_PROP_ALIGNMENT, 0, 0, 0); }, "unknown SOPropOut 12 0 0 0;"},
        {"indents", [](auto& l) { l.PropOut(SO_PROP_INDENTS, 144, 1440, -144); }, "indents 144 1440 -144;"},
        {"spacing", [](auto& l) { l.SpacingOut(SO_SPACING_TWIPS, 360, 0, 0); }, "spacing 360;"},
        {"spacing mode 1", [](auto& l) { l.SpacingOut(1, 360, 0, 0); }, "unknown SOSpacingOut 1 360 0 0;"},
        {"paragraph", [](auto& l) { l.BreakOut(SO_BREAK_PARAGRAPH, 0); }, "para;"},
        {"end", [](auto& l) { l.BreakOut(SO_BREAK_END, 0); }, "end;"},
        {"section", [](auto& l) { l.SectionOut(0, 0, 0); }, ""},
        {"fonts", [](auto& l) { l.FontNumberOut(3); l.FontSizeOut(65524); }, "font 3;size 65524;"},
        {"tab list",
         [](auto& l) {
             // The stops are gathered between the begin and end properties and handed over in one
             // TabStops call at the end.
             l.PropOut(SO_PROP_TABS_BEGIN, 0, 0, 0);
             l.TabStopOut(SOTabStop{SO_TAB_CHAR, '.', 0, 2880});
             // The raw position is unsigned, so -144 travels as 4294967152 and must come out as
             // -144 again.
             l.TabStopOut(SOTabStop{SO_TAB_LEFT, 0, 0, static_cast<std::uint32_t>(-144)});
             // Type 7 has no meaning: it is reported at once, so its line stands before the list,
             // and it is left out of the two stops that follow.
             l.TabStopOut(SOTabStop{7, 0, 0, 100});
             l.PropOut(SO_PROP_TABS_END, 0, 0, 0);
         },
         "unknown SOTabStopOut 7 0 0 100;stops 3/46/2880 0/0/-144;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new recorder and adapter for each case, so neither log text nor a half-gathered tab
        // list carries over to the next.
        Recorder r;
        hostcore::MeaningAdapter adapter(r);
        c.call(adapter);
        EXPECT_EQ(r.log, c.meaning);
    }
}

// An alignment code without a meaning here is told as one, so a view need
// not read the raw code, and still reaches Unknown with what was sent.
TEST(Meaning, AnAlignmentNoViewKnowsIsToldAsOne) {
    // Recorder does not override UnknownAlignment, so the case "alignment 0" above sees just
    // Unknown. This listener overrides both, which shows that the two calls come as a pair and in
    // which order.
    class Listener final : public hostcore::DocumentListener {
    public:
        std::string log;
        void AlignmentChange(Alignment a) override { log += "align " + std::to_string(int(a)) + ";"; }
        void UnknownAlignment(std::int32_t code) override { log += "unknown alignment " + std::to_string(code) + ";"; }
        // The last two values are dropped from the line, since the test sends 0 for both.
        void Unknown(const char* routine, std::int32_t a, std::int32_t b, std::int32_t, std::int32_t) override {
            log += std::string("unknown ") + routine + " " + std::to_string(a) + " " + std::to_string(b) + ";";
        }
    };
    Listener l;
    hostcore::MeaningAdapter adapter(l);
    // The known code stands between two unknown ones to show that it gives its own line alone, and
    // -1 shows that a negative code arrives with its sign.
    adapter.PropOut(SO_PROP_ALIGNMENT, 9, 0, 0);
    adapter.PropOut(SO_PROP_ALIGNMENT, SO_ALIGN_JUSTIFY, 0, 0);
    adapter.PropOut(SO_PROP_ALIGNMENT, -1, 0, 0);
    EXPECT_EQ(l.log, "unknown alignment 9;unknown SOPropOut 12 9;align 3;unknown alignment -1;unknown SOPropOut 12 -1;");
}

}  // namespace
