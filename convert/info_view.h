// What info prints of each file: the text listing and the JSON array.
#pragma once

#include <cstdint>
#include <string>

#include "convert/output.h"
#include "convert/sink.h"

namespace convert {

struct InfoRecord {
    std::string file;
    std::string error;  // set when the file could not be read
    bool document = false;
    DocumentStart start;
    std::uint32_t filterId = 0;
    Counts counts;
};

// info's records, written one at a time as each file is done. The JSON form
// is one array: Begin, the records, End.
void WriteInfoText(Output& out, const InfoRecord& record);
void BeginInfoJson(Output& out);
void WriteInfoJson(Output& out, const InfoRecord& record, bool firstRecord);
void EndInfoJson(Output& out, bool anyRecord);

}  // namespace convert
