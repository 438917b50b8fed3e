// The page's property values: the strings, properties and property lists
// of librevenge's text interface, as far as the revenge sink and the ODF
// writer use them, for the browser build, where librevenge itself is not
// built. They keep what the writer's output rests on: a list's keys in
// their sorted order, a measure written with four decimals and its unit
// ("0.5000in", "12.0000pt", "200.0000%"). The page's tests hold the ODF it
// writes to en4's, byte for byte.
#include <librevenge/librevenge.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace librevenge {

// Strings, property lists and list vectors here each own one heap-allocated implementation object,
// created in the constructor and deleted in the destructor, so copies are deep and share nothing.
// An insert wraps its argument in a property object of the matching kind and stores it under its
// name in a sorted map, and a nested vector of lists is stored as a child instead of a value. A
// reader looks entries up by name or walks them with the iterator, then asks the property for its
// text, which is formatted at that moment. Copying a list recurses through clone() and the child
// vectors down to the innermost list.
class RVNGStringImpl {
public:
    std::string s;
};

RVNGString::RVNGString() : m_stringImpl(new RVNGStringImpl) {}
RVNGString::RVNGString(const RVNGString& other) : m_stringImpl(new RVNGStringImpl(*other.m_stringImpl)) {}
RVNGString::RVNGString(const char* str) : m_stringImpl(new RVNGStringImpl) {
    if (str != nullptr) m_stringImpl->s = str;
}
RVNGString::~RVNGString() { delete m_stringImpl; }
const char* RVNGString::cstr() const { return m_stringImpl->s.c_str(); }
// Counts UTF-8 characters, not bytes, by skipping continuation bytes (binary 10xxxxxx): "é" is C3
// A9, so len() gives 1 where size() gives 2.
int RVNGString::len() const {
    int n = 0;
    for (const unsigned char c : m_stringImpl->s) n += (c & 0xC0) != 0x80;
    return n;
}
unsigned long RVNGString::size() const { return m_stringImpl->s.size(); }
bool RVNGString::empty() const { return m_stringImpl->s.empty(); }
// Formats in two passes: the first only measures, the second writes into a string of exactly that
// length. A result that is empty or fails to format leaves the string empty.
void RVNGString::sprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up args, so the writing pass needs its own copy, taken before the
    // first is read.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string s(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    // The size passed counts the terminating NUL, which lands on the string's own terminator;
    // without the + 1 the last character would be cut off.
    if (n > 0) std::vsnprintf(s.data(), s.size() + 1, format, again);
    va_end(again);
    // Replaced only after formatting is done, so an argument may point into this string's own
    // cstr().
    m_stringImpl->s = std::move(s);
}
void RVNGString::append(const RVNGString& s) { m_stringImpl->s += s.m_stringImpl->s; }
void RVNGString::append(const char* s) { m_stringImpl->s += s; }
void RVNGString::append(const char c) { m_stringImpl->s += c; }
void RVNGString::clear() { m_stringImpl->s.clear(); }
RVNGString& RVNGString::operator=(const RVNGString& str) {
    m_stringImpl->s = str.m_stringImpl->s;
    return *this;
}
RVNGString& RVNGString::operator=(const char* s) {
    m_stringImpl->s = s != nullptr ? s : "";
    return *this;
}
// Comparisons with a C string take null as the empty string, as construction and assignment from
// one do.
bool RVNGString::operator==(const char* s) const { return m_stringImpl->s == (s != nullptr ? s : ""); }
bool RVNGString::operator==(const RVNGString& str) const { return m_stringImpl->s == str.m_stringImpl->s; }
bool RVNGString::operator<(const char* s) const { return m_stringImpl->s < (s != nullptr ? s : ""); }
bool RVNGString::operator<(const RVNGString& str) const { return m_stringImpl->s < str.m_stringImpl->s; }

RVNGProperty::~RVNGProperty() {}

namespace {

// Writes a measure with four decimals and its unit. The unit goes in as an argument, not as part
// of the format, so "%" needs no escaping.
RVNGString Measure(double value, const char* unit) {
    RVNGString s;
    // Values this close to zero are written as a plain zero: -0.00003 would otherwise come out as
    // "-0.0000", and 0.00007 would round up to "0.0001". Exactly 0.0001 takes the other branch.
    if (value < 0.0001 && value > -0.0001) {
        s.sprintf("0.0000%s", unit);
    } else {
        s.sprintf("%.4f%s", value, unit);
    }
    return s;
}

// Text is never parsed as a number: a property holding "12" still gives 0 from getInt() and
// getDouble(), and its unit is the error unit. A null pointer becomes the empty string through
// RVNGString's constructor.
class StringProperty final : public RVNGProperty {
public:
    explicit StringProperty(const char* s) : s_(s) {}
    int getInt() const override { return 0; }
    double getDouble() const override { return 0; }
    RVNGUnit getUnit() const override { return RVNG_UNIT_ERROR; }
    RVNGString getStr() const override { return s_; }
    RVNGProperty* clone() const override { return new StringProperty(*this); }

private:
    RVNGString s_;
};

class IntProperty final : public RVNGProperty {
public:
    explicit IntProperty(int v) : v_(v) {}
    int getInt() const override { return v_; }
    double getDouble() const override { return v_; }
    RVNGUnit getUnit() const override { return RVNG_GENERIC; }
    RVNGString getStr() const override {
        RVNGString s;
        s.sprintf("%i", v_);
        return s;
    }
    RVNGProperty* clone() const override { return new IntProperty(*this); }

private:
    int v_;
};

class BoolProperty final : public RVNGProperty {
public:
    explicit BoolProperty(bool v) : v_(v) {}
    int getInt() const override { return v_ ? 1 : 0; }
    double getDouble() const override { return v_ ? 1 : 0; }
    RVNGUnit getUnit() const override { return RVNG_GENERIC; }
    RVNGString getStr() const override { return v_ ? "true" : "false"; }
    RVNGProperty* clone() const override { return new BoolProperty(*this); }

private:
    bool v_;
};

// A number with its unit. The numeric getters give the value as it was inserted, getInt() dropping
// the fraction; only getStr() scales or adds a suffix.
class MeasureProperty final : public RVNGProperty {
public:
    MeasureProperty(double v, RVNGUnit unit) : v_(v), unit_(unit) {}
    int getInt() const override { return static_cast<int>(v_); }
    double getDouble() const override { return v_; }
    RVNGUnit getUnit() const override { return unit_; }
    RVNGString getStr() const override {
        switch (unit_) {
        case RVNG_INCH: return Measure(v_, "in");
        case RVNG_POINT: return Measure(v_, "pt");
        // Percentages are held as fractions: 2.0 is written as "200.0000%", while getDouble()
        // still gives 2.0.
        case RVNG_PERCENT: return Measure(v_ * 100, "%");
        case RVNG_TWIP: return Measure(v_, "*");
        // Any other unit, RVNG_GENERIC among them, is written as the bare number with four
        // decimals.
        default: return Measure(v_, "");
        }
    }
    RVNGProperty* clone() const override { return new MeasureProperty(*this); }

private:
    double v_;
    RVNGUnit unit_;
};

}  // namespace

// One named entry, holding either a value or a child vector: each way of inserting resets the
// other pointer, so a name never answers to both.
struct PropertyEntry {
    std::unique_ptr<RVNGProperty> value;
    std::unique_ptr<RVNGPropertyListVector> child;
};

class RVNGPropertyListImpl {
public:
    // Ordered by the bytes of the key, whatever the order of insertion: "style:name" put in before
    // "fo:color" still comes out after it.
    std::map<std::string, PropertyEntry> entries;

    RVNGPropertyListImpl() = default;
    RVNGPropertyListImpl(const RVNGPropertyListImpl& other) { *this = other; }
    // The entries hold unique_ptrs, which cannot be copied, so each value is cloned and each child
    // vector copied anew. The self-assignment test must come first, since clearing would otherwise
    // empty the source too.
    RVNGPropertyListImpl& operator=(const RVNGPropertyListImpl& other) {
        if (this == &other) return *this;
        entries.clear();
        for (const auto& [key, e] : other.entries) {
            PropertyEntry& mine = entries[key];
            if (e.value) mine.value.reset(e.value->clone());
            if (e.child) mine.child = std::make_unique<RVNGPropertyListVector>(*e.child);
        }
        return *this;
    }
    // Takes ownership of prop, which must come from new and belong to nobody else. An earlier
    // value or child under the same name is destroyed, so the last insert wins and pointers got
    // from the old entry no longer hold.
    void Set(const char* name, RVNGProperty* prop) {
        PropertyEntry& e = entries[name];
        e.child.reset();
        e.value.reset(prop);
    }
};

RVNGPropertyList::RVNGPropertyList() : m_impl(new RVNGPropertyListImpl) {}
RVNGPropertyList::RVNGPropertyList(const RVNGPropertyList& other) : m_impl(new RVNGPropertyListImpl(*other.m_impl)) {}
RVNGPropertyList::~RVNGPropertyList() { delete m_impl; }
void RVNGPropertyList::insert(const char* name, RVNGProperty* prop) { m_impl->Set(name, prop); }
void RVNGPropertyList::insert(const char* name, const char* val) { m_impl->Set(name, new StringProperty(val)); }
void RVNGPropertyList::insert(const char* name, const int val) { m_impl->Set(name, new IntProperty(val)); }
void RVNGPropertyList::insert(const char* name, const bool val) { m_impl->Set(name, new BoolProperty(val)); }
void RVNGPropertyList::insert(const char* name, const RVNGString& val) {
    m_impl->Set(name, new StringProperty(val.cstr()));
}
void RVNGPropertyList::insert(const char* name, const double val, const RVNGUnit units) {
    m_impl->Set(name, new MeasureProperty(val, units));
}
// Stores its own deep copy, so later changes to vec do not reach the list.
void RVNGPropertyList::insert(const char* name, const RVNGPropertyListVector& vec) {
    PropertyEntry& e = m_impl->entries[name];
    e.value.reset();
    e.child = std::make_unique<RVNGPropertyListVector>(vec);
}
void RVNGPropertyList::remove(const char* name) { m_impl->entries.erase(name); }
void RVNGPropertyList::clear() { m_impl->entries.clear(); }
bool RVNGPropertyList::empty() const { return m_impl->entries.empty(); }
// Gives null both for a missing name and for one that holds a child vector; child() is the mirror
// of this. Using find() keeps a lookup from adding an empty entry. The list keeps ownership of
// what is returned.
const RVNGProperty* RVNGPropertyList::operator[](const char* name) const {
    const auto at = m_impl->entries.find(name);
    return at == m_impl->entries.end() ? nullptr : at->second.value.get();
}
const RVNGPropertyListVector* RVNGPropertyList::child(const char* name) const {
    const auto at = m_impl->entries.find(name);
    return at == m_impl->entries.end() ? nullptr : at->second.child.get();
}
// Self-assignment is caught in the implementation's operator=, which does the deep copy.
const RVNGPropertyList& RVNGPropertyList::operator=(const RVNGPropertyList& propList) {
    *m_impl = *propList.m_impl;
    return *this;
}

// A position in a list's map, borrowed and not copied: the list must outlive the iterator, and the
// entry it stands on must not be removed meanwhile.
class RVNGPropertyListIterImpl {
public:
    const std::map<std::string, PropertyEntry>* entries = nullptr;
    std::map<std::string, PropertyEntry>::const_iterator at;
    // False until the first next(), which then stays on the first entry instead of stepping past
    // it.
    bool started = false;
};

RVNGPropertyList::Iter::Iter(const RVNGPropertyList& propList) : m_iterImpl(new RVNGPropertyListIterImpl) {
    m_iterImpl->entries = &propList.m_impl->entries;
    rewind();
}
RVNGPropertyList::Iter::~Iter() { delete m_iterImpl; }
void RVNGPropertyList::Iter::rewind() {
    m_iterImpl->started = false;
    m_iterImpl->at = m_iterImpl->entries->begin();
}
// Made to be called before each read, as in while (i.next()). With two entries it returns true,
// true, false, and keeps returning false after that; on an empty list the first call is already
// false.
bool RVNGPropertyList::Iter::next() {
    if (m_iterImpl->started) {
        if (m_iterImpl->at != m_iterImpl->entries->end()) ++m_iterImpl->at;
    } else {
        m_iterImpl->started = true;
    }
    return m_iterImpl->at != m_iterImpl->entries->end();
}
// True once the position is past the final entry, not while it stands on it. The accessors below
// dereference the position, so they may be called only while this is false.
bool RVNGPropertyList::Iter::last() { return m_iterImpl->at == m_iterImpl->entries->end(); }
const RVNGProperty* RVNGPropertyList::Iter::operator()() const { return m_iterImpl->at->second.value.get(); }
const char* RVNGPropertyList::Iter::key() const { return m_iterImpl->at->first.c_str(); }
const RVNGPropertyListVector* RVNGPropertyList::Iter::child() const { return m_iterImpl->at->second.child.get(); }

class RVNGPropertyListVectorImpl {
public:
    std::vector<RVNGPropertyList> lists;
};

// The vector is itself a property, so it has to answer the scalar getters, which it does with
// neutral values: zero, the error unit and an empty string. Its content is reached through count()
// and operator[].
RVNGPropertyListVector::RVNGPropertyListVector() : m_impl(new RVNGPropertyListVectorImpl) {}
RVNGPropertyListVector::RVNGPropertyListVector(const RVNGPropertyListVector& other)
    : RVNGProperty(), m_impl(new RVNGPropertyListVectorImpl(*other.m_impl)) {}
RVNGPropertyListVector::~RVNGPropertyListVector() { delete m_impl; }
int RVNGPropertyListVector::getInt() const { return 0; }
double RVNGPropertyListVector::getDouble() const { return 0; }
RVNGUnit RVNGPropertyListVector::getUnit() const { return RVNG_UNIT_ERROR; }
RVNGString RVNGPropertyListVector::getStr() const { return RVNGString(); }
RVNGProperty* RVNGPropertyListVector::clone() const { return new RVNGPropertyListVector(*this); }
// Stores a deep copy of elem, so the caller can go on to reuse or clear its list.
void RVNGPropertyListVector::append(const RVNGPropertyList& elem) { m_impl->lists.push_back(elem); }
void RVNGPropertyListVector::append(const RVNGPropertyListVector& vec) {
    m_impl->lists.insert(m_impl->lists.end(), vec.m_impl->lists.begin(), vec.m_impl->lists.end());
}
unsigned long RVNGPropertyListVector::count() const { return m_impl->lists.size(); }
bool RVNGPropertyListVector::empty() const { return m_impl->lists.empty(); }
void RVNGPropertyListVector::clear() { m_impl->lists.clear(); }
// The index is not checked and must be below count(). The reference lasts only until the vector is
// next changed, since an append may move the lists.
const RVNGPropertyList& RVNGPropertyListVector::operator[](unsigned long index) const {
    return m_impl->lists[index];
}
RVNGPropertyListVector& RVNGPropertyListVector::operator=(const RVNGPropertyListVector& vect) {
    if (this != &vect) m_impl->lists = vect.m_impl->lists;
    return *this;
}

}  // namespace librevenge
