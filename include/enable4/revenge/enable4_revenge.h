// libenable4-revenge: Enable Word Processor 4.x documents for librevenge
// consumers. Hand it any librevenge::RVNGInputStream (a file, memory, a
// stream of your own) and any librevenge::RVNGTextInterface (libodfgen's
// OdtGenerator, librevenge's raw, text or HTML generators, your own): the
// document is decoded by the enable4 module, reached through its entry
// points, and reported one paragraph at a time as text-interface calls with
// ODF-named properties.
//
//   librevenge::RVNGFileStream input("letter.ewp");
//   if (!libenable4::isSupported(&input)) return;
//   librevenge::RVNGRawTextGenerator raw(false);
//   libenable4::parse(&input, &raw);
#ifndef ENABLE4_REVENGE_H
#define ENABLE4_REVENGE_H

#include <string>

#include <librevenge-stream/librevenge-stream.h>
#include <librevenge/librevenge.h>

#define ENABLE4_REVENGE_API __attribute__((visibility("default")))

namespace libenable4 {

enum class Result {
    kOk,             // the document was read and reported (a cut document: as far as it goes)
    kNotThisFormat,  // not an Enable Word Processor 4.x document
    kReadError,      // no input, or the input cannot be read from its start
    kModuleError,    // the enable4 module cannot be found or loaded, or failed; or the
                     // encoding named is one iconv does not know
};

struct Options {
    std::string title;              // dc:title of the document; none when empty
    std::string encoding = "CP437";  // the DOS code page of the text, any that iconv knows
    std::string date;               // what date fields show; empty: today, YYYY-MM-DD
    std::string time;               // what time fields show; empty: now, HH:MM
    std::string creationDate;       // meta:creation-date (ISO 8601); none when empty
    std::string modulePath;         // the module; empty: libenable4.so.1 beside this library
};

// Whether the module takes the document. Reads what it needs from the start
// of input and leaves input at its start.
ENABLE4_REVENGE_API bool isSupported(librevenge::RVNGInputStream* input);

// Decodes the document from the start of input into document: metadata,
// one page span, and the paragraphs as they are decoded. document hears
// nothing unless the result is kOk.
ENABLE4_REVENGE_API Result parse(librevenge::RVNGInputStream* input, librevenge::RVNGTextInterface* document,
                                 const Options& options = Options());

// A short English description of a result, for messages.
ENABLE4_REVENGE_API const char* describe(Result result);

}  // namespace libenable4

#endif
