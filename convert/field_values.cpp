#include "convert/field_values.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace en4 {

namespace {

std::string FieldTime(std::time_t t, bool utc, const char* format) {
    std::tm tm{};
    if (utc) {
        gmtime_r(&t, &tm);
    } else {
        localtime_r(&t, &tm);
    }
    char buf[64];
    return std::strftime(buf, sizeof buf, format, &tm) ? buf : "";
}

}  // namespace

bool MakeFieldValues(FieldValues& fields, std::int64_t& moment, std::string& error) {
    std::time_t t = std::time(nullptr);
    bool utc = false;
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr) {
        unsigned long long v = 0;
        char* end = nullptr;
        errno = 0;
        if (*epoch >= '0' && *epoch <= '9') v = std::strtoull(epoch, &end, 10);
        if (end == nullptr || *end != '\0' || errno != 0 || v > static_cast<unsigned long long>(INT64_MAX / 2)) {
            error = "SOURCE_DATE_EPOCH is not a number of seconds: " + std::string(epoch);
            return false;
        }
        t = static_cast<std::time_t>(v);
        utc = true;
    }
    moment = static_cast<std::int64_t>(t);
    fields.date = FieldTime(t, utc, "%Y-%m-%d");
    fields.time = FieldTime(t, utc, "%H:%M");
    return true;
}

}  // namespace en4
