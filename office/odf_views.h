// The office views of a document, each a ParagraphSink that drives a
// librevenge generator through the revenge sink: an ODF text package or
// flat ODF XML written by libodfgen, and librevenge's raw listing of the
// calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/output.h"
#include "office/revenge_sink.h"

namespace office {

enum class OdfForm {
    kPackage,  // a zipped ODF text package (.odt)
    kFlat,     // one flat ODF XML file (.fodt)
};

// libodfgen holds the whole document until it ends, so the output is
// written at End. packageTime: the time stamp of every package member
// (seconds since 1970, taken in UTC).
std::unique_ptr<convert::ParagraphSink> MakeOdfView(convert::Output& out, OdfForm form, const RevengeDocumentInfo& info,
                                           std::int64_t packageTime,
                                           std::uint64_t maxHeld = convert::Budget::kDefaultMaxHeld);

// librevenge's raw text generator writes its listing to the C library's
// standard output as the calls come; nothing goes to an Output.
std::unique_ptr<convert::ParagraphSink> MakeRawView(const RevengeDocumentInfo& info,
                                                   std::uint64_t maxOutput = convert::Budget::kDefaultMaxOutput);

struct PackageMember {
    std::string name;
    std::string data;
    bool stored = false;  // kept uncompressed
};

// Zips the members, in their order, into out; false with error set when
// libzip fails. Every member carries time (UTC), so the same members and
// time give the same bytes.
bool WritePackage(const std::vector<PackageMember>& members, std::int64_t time, convert::Output& out,
                  std::string& error);

}  // namespace office
