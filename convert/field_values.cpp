/*
 * Gives the date and time fields their text and the conversion its moment, all from a single time
 * value so that they agree. SOURCE_DATE_EPOCH, when set, replaces the clock and switches the
 * fields to UTC, which makes them the same on every machine; otherwise they show local time.
 */
#include "convert/field_values.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace convert {

namespace {

// The last moment the fields can show: they are YYYY-MM-DD.
constexpr unsigned long long kLastEpoch = 253402300799ULL;  // 9999-12-31 23:59:59 UTC

bool FieldTime(std::time_t t, bool utc, const char* format, std::string& out) {
    std::tm tm{};
    if ((utc ? gmtime_r(&t, &tm) : localtime_r(&t, &tm)) == nullptr) return false;
    char buf[64];
    if (std::strftime(buf, sizeof buf, format, &tm) == 0) return false;
    out = buf;
    return true;
}

}  // namespace

bool MakeFieldValues(FieldValues& fields, std::int64_t& moment, std::string& error) {
    std::time_t t = std::time(nullptr);
    bool utc = false;
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr) {
        unsigned long long v = 0;
        char* end = nullptr;
        errno = 0;
        // strtoull itself would skip blanks and accept a sign, turning "-1" into a huge number.
        // Without a leading digit end stays null, and the next test refuses the text, an empty one
        // included.
        if (*epoch >= '0' && *epoch <= '9') v = std::strtoull(epoch, &end, 10);
        if (end == nullptr || *end != '\0' || errno != 0) {
            error = "SOURCE_DATE_EPOCH is not a number of seconds: " + std::string(epoch);
            return false;
        }
        if (v > kLastEpoch) {
            error = "SOURCE_DATE_EPOCH is past 9999-12-31, the last date a field can show: " + std::string(epoch);
            return false;
        }
        t = static_cast<std::time_t>(v);
        utc = true;
    }
    if (!FieldTime(t, utc, "%Y-%m-%d", fields.date) || !FieldTime(t, utc, "%H:%M", fields.time)) {
        error = "the current date cannot be shown";
        return false;
    }
    moment = static_cast<std::int64_t>(t);
    return true;
}

}  // namespace convert
