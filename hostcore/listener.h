// What a host hears of a document: one call per output-routine call of the
// module, and the result of each document entry point.
#pragma once

#include <cstdint>

#include "enable4/filter/en4_filter.h"

namespace hostcore {

class Listener {
public:
    virtual ~Listener() = default;
    virtual void CharOut(std::int32_t /*ch*/) {}
    virtual void SpecialOut(std::int32_t /*code*/) {}
    virtual void FontSizeOut(std::int32_t /*size*/) {}
    virtual void FontNumberOut(std::int32_t /*number*/) {}
    virtual void TabStopOut(const SOTabStop& /*stop*/) {}
    virtual void BreakOut(std::int32_t /*kind*/, std::int32_t /*arg*/) {}
    virtual void SectionOut(std::int32_t /*a*/, std::int32_t /*b*/, std::int32_t /*c*/) {}
    virtual void SpacingOut(std::int32_t /*mode*/, std::int32_t /*spacing*/, std::int32_t /*a*/, std::int32_t /*b*/) {}
    virtual void PropOut(std::int32_t /*selector*/, std::int32_t /*v1*/, std::int32_t /*v2*/, std::int32_t /*v3*/) {}
    // "VwStreamOpen", "VwStreamSection", "VwStreamRead", "VwStreamTell" or
    // "VwStreamSeek", with its result, when the call has returned.
    virtual void EntryResult(const char* /*name*/, std::uint32_t /*result*/) {}
    // Once the document is open and its section read, before the first
    // VwStreamRead: what the open found and the save area as it then stands
    // (the font table among it).
    virtual void SectionReady(const FileIdentity& /*identity*/, const En4Save& /*save*/) {}
};

}  // namespace hostcore
