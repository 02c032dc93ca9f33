// UTC instants with nanosecond resolution, and their RFC 3339 text forms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvo_core {

// Nanoseconds since the Unix epoch, UTC.
struct UtcTime {
    int64_t ns = 0;

    static UtcTime now();
    friend bool operator==(const UtcTime&, const UtcTime&) = default;
    friend auto operator<=>(const UtcTime&, const UtcTime&) = default;
};

// "YYYY-MM-DDTHH:MM:SS+00:00", with a fraction of the second of 3, 6 or 9 digits (the shortest that is exact)
// before the offset; no fraction when it is zero.
std::string format_rfc3339(UtcTime t);

// A UTC date-time of the years 0000 to 9999 at nanosecond resolution, for records whose times come from outside
// (trade and report times may lie far beyond the +-292 years that `UtcTime` spans). Whole seconds since the Unix
// epoch, then the fraction; ordered by instant.
struct UtcDateTime {
    int64_t secs = 0;
    uint32_t nanos = 0;  // 0 to 999,999,999

    static UtcDateTime now();
    static UtcDateTime of(UtcTime t);
    friend bool operator==(const UtcDateTime&, const UtcDateTime&) = default;
    friend auto operator<=>(const UtcDateTime&, const UtcDateTime&) = default;
};

struct UtcParse {
    bool ok = false;
    UtcTime value;
    std::string error;
};

// RFC 3339 date-time with an offset ("Z" or "+HH:MM" / "-HH:MM"; "T", "t" or a blank between date and time; any
// number of fractional digits, nanoseconds kept), converted to UTC. The error texts describe the fault:
// "premature end of input", "input contains invalid characters", "trailing input", "input is out of range".
UtcParse parse_rfc3339(std::string_view text);

struct UtcDateTimeParse {
    bool ok = false;
    UtcDateTime value;
    std::string error;
};
// The same reader for every instant whose UTC date lies in the years 0000 to 9999 ("input is out of range" beyond).
UtcDateTimeParse parse_rfc3339_datetime(std::string_view text);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d);
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d);

// The UTC calendar fields of an instant; an instant before 1970 counts from the start of its own second and day.
struct CivilTime {
    int64_t days = 0;  // since 1970-01-01
    int64_t year = 1970;
    unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
    uint32_t nanos = 0;
};
CivilTime civil_of(UtcTime t);
CivilTime civil_of(UtcDateTime t);
// Appends ".fff", ".ffffff" or ".fffffffff", the shortest of the three that shows `nanos` exactly; nothing for 0.
void append_second_fraction(std::string& out, uint32_t nanos);

}  // namespace kelvo_core
