// The office views of a document, each a ParagraphSink behind the revenge
// sink: an ODF text package or flat ODF XML written as the calls come
// (odf_writer.h), and librevenge's raw listing of the calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "convert/convert.h"
#include "convert/output.h"
#include "office/revenge_sink.h"

namespace office {

enum class OdfForm {
    kPackage,  // a zipped ODF text package (.odt)
    kFlat,     // one flat ODF XML file (.fodt)
};

// The body waits in a temporary file, and the output is written at End,
// when the styles that come before the body are known. packageTime: the
// time stamp of every package member (seconds since 1970, taken in UTC).
// maxBody: the most bytes of body XML; maxHeld: of the styles kept in
// memory.
std::unique_ptr<convert::ParagraphSink> MakeOdfView(convert::Output& out, OdfForm form, const RevengeDocumentInfo& info,
                                           std::int64_t packageTime,
                                           std::uint64_t maxBody = convert::Budget::kDefaultMaxOutput,
                                           std::uint64_t maxHeld = convert::Budget::kDefaultMaxHeld);

// librevenge's raw text generator writes its listing to the C library's
// standard output as the calls come; nothing goes to an Output.
std::unique_ptr<convert::ParagraphSink> MakeRawView(const RevengeDocumentInfo& info,
                                                   std::uint64_t maxOutput = convert::Budget::kDefaultMaxOutput);

}  // namespace office
