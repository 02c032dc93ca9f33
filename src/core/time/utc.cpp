/*
 * Converts between nanosecond UTC instants, whole-second date-times with a fraction, and calendar
 * fields, and reads and writes their RFC 3339 text. Both calendar directions count days from
 * 1970-01-01 in 400-year eras of 146097 days, and negative values use floor division rather than
 * C++ truncation. Formatting runs from instant to UtcDateTime to CivilTime to text with a trimmed
 * fraction. Parsing runs the other way: parse_rfc3339 first reads into the wide UtcDateTime and
 * then narrows it to nanoseconds with overflow checks. A local cursor holds the read position and
 * keeps only the first error text.
 */
#include "core/time/utc.hpp"

#include <chrono>
#include <cstdio>

namespace kelvo_core {

UtcTime UtcTime::now() {
    return UtcTime{(int64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count()};
}

UtcDateTime UtcDateTime::of(UtcTime t) {
    constexpr int64_t kNsPerSec = 1000000000;
    // C++ division truncates toward zero, so a negative instant leaves a negative remainder;
    // borrowing one second folds it into [0, 1e9), so -1 ns becomes secs -1, nanos 999,999,999.
    int64_t secs = t.ns / kNsPerSec, nanos = t.ns % kNsPerSec;
    if (nanos < 0) {
        nanos += kNsPerSec;
        --secs;
    }
    return UtcDateTime{secs, (uint32_t)nanos};
}

UtcDateTime UtcDateTime::now() { return of(UtcTime::now()); }

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March so that the leap day falls at the end of a counted year;
    // January and February belong to the year before.
    y -= m <= 2;
    // Floor division for negative years: y = -1 gives era -1, not 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = (unsigned)(y - era * 400);
    // Day of the year counted from March 1: March 1 gives (153*0+2)/5 + 0 = 0, and January 1
    // (shifted month 10) gives (1530+2)/5 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The subtraction makes 1970-01-01 map to day 0.
    return era * 146097 + (int64_t)doe - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    // Moves the origin back to 0000-03-01 so that every era starts on a March 1, as in
    // days_from_civil.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = (unsigned)(z - era * 146097);
    // Removes the leap days at the 4-, 100- and 400-year marks before dividing by 365; doe runs
    // from 0 to 146096.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = (int64_t)yoe + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // Shifted months 10 and 11 are January and February, so the next line moves them into the
    // following year.
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

CivilTime civil_of(UtcTime t) { return civil_of(UtcDateTime::of(t)); }

CivilTime civil_of(UtcDateTime t) {
    constexpr int64_t kSecPerDay = 86400;
    const int64_t secs = t.secs;
    const uint32_t nanos = t.nanos;
    // The same floor correction as in UtcDateTime::of, applied to days: second -1 gives day -1 at
    // 23:59:59.
    int64_t days = secs / kSecPerDay, sod = secs % kSecPerDay;
    if (sod < 0) {
        sod += kSecPerDay;
        --days;
    }
    CivilTime c;
    c.days = days;
    civil_from_days(days, c.year, c.month, c.day);
    c.hour = (unsigned)(sod / 3600);
    c.minute = (unsigned)(sod / 60 % 60);
    c.second = (unsigned)(sod % 60);
    c.nanos = (uint32_t)nanos;
    return c;
}

void append_second_fraction(std::string& out, uint32_t nanos) {
    if (nanos == 0) return;
    int width;
    uint32_t frac;
    // The fraction is trimmed in groups of three digits: 1,000 ns gives width 6 and frac 1, so
    // ".000001".
    if (nanos % 1000000 == 0) {
        width = 3;
        frac = nanos / 1000000;
    } else if (nanos % 1000 == 0) {
        width = 6;
        frac = nanos / 1000;
    } else {
        width = 9;
        frac = nanos;
    }
    char fb[12];
    fb[0] = '.';
    // Digits are filled from the right so that leading zeros stay: frac 5 at width 3 gives ".005".
    for (int i = width; i >= 1; --i) {
        fb[i] = char('0' + frac % 10);
        frac /= 10;
    }
    out.append(fb, (size_t)width + 1);
}

std::string format_rfc3339(UtcTime t) {
    const CivilTime c = civil_of(t);
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u", (long long)c.year, c.month, c.day, c.hour,
                          c.minute, c.second);
    std::string out(buf, (size_t)n);
    append_second_fraction(out, c.nanos);
    out += "+00:00";
    return out;
}

namespace {

struct Cursor {
    std::string_view s;
    size_t i = 0;
    const char* error = nullptr;

    // Only the first failure sets the text, so the message names the earliest fault.
    bool fail(const char* e) {
        if (!error) error = e;
        return false;
    }
    // Exactly n digits.
    bool digits(int n, int& out) {
        out = 0;
        for (int k = 0; k < n; ++k) {
            if (i >= s.size()) return fail("premature end of input");
            char c = s[i];
            if (c < '0' || c > '9') return fail("input contains invalid characters");
            out = out * 10 + (c - '0');
            ++i;
        }
        return true;
    }
    bool expect(char c) {
        if (i >= s.size()) return fail("premature end of input");
        if (s[i] != c) return fail("input contains invalid characters");
        ++i;
        return true;
    }
};

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

UtcDateTimeParse parse_rfc3339_datetime(std::string_view text) {
    UtcDateTimeParse out;
    Cursor c{text};
    int year, mon, day, hh, mm, ss;
    // The && chain stops at the first failing step, and the cursor holds that step's error.
    bool ok = c.digits(4, year) && c.expect('-') && c.digits(2, mon) && c.expect('-') && c.digits(2, day);
    if (ok) {
        if (c.i >= text.size()) {
            ok = c.fail("premature end of input");
        } else if (text[c.i] == 'T' || text[c.i] == 't' || text[c.i] == ' ') {
            ++c.i;
        } else {
            ok = c.fail("input contains invalid characters");
        }
    }
    ok = ok && c.digits(2, hh) && c.expect(':') && c.digits(2, mm) && c.expect(':') && c.digits(2, ss);
    int64_t nanos = 0;
    if (ok && c.i < text.size() && text[c.i] == '.') {
        ++c.i;
        int count = 0;
        while (c.i < text.size() && text[c.i] >= '0' && text[c.i] <= '9') {
            // Digits after the ninth are read but dropped, so ".1234567891" truncates to 123456789
            // ns.
            if (count < 9) nanos = nanos * 10 + (text[c.i] - '0');
            ++count;
            ++c.i;
        }
        if (count == 0) ok = c.fail(c.i >= text.size() ? "premature end of input" : "input contains invalid characters");
        // Scales a short fraction up to nanoseconds: ".5" gives 5 × 10^8 = 500,000,000.
        for (int k = count; k < 9; ++k) nanos *= 10;
    }
    int offset_sec = 0;
    if (ok) {
        if (c.i >= text.size()) {
            ok = c.fail("premature end of input");
        } else if (text[c.i] == 'Z' || text[c.i] == 'z') {
            ++c.i;
        } else if (text[c.i] == '+' || text[c.i] == '-') {
            int sign = text[c.i] == '-' ? -1 : 1;
            ++c.i;
            int oh, om;
            ok = c.digits(2, oh) && c.expect(':') && c.digits(2, om);
            if (ok && (oh > 23 || om > 59)) ok = c.fail("input is out of range");
            offset_sec = sign * (oh * 3600 + om * 60);
        } else {
            ok = c.fail("input contains invalid characters");
        }
    }
    if (ok && c.i != text.size()) ok = c.fail("trailing input");
    if (ok) {
        static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // A month outside 1 to 12 gives 0 days, so the range check below fails for any day.
        int dim = (mon >= 1 && mon <= 12) ? kDays[mon - 1] + (mon == 2 && leap(year) ? 1 : 0) : 0;
        // A leap second (:60) is read as the first instant of the next minute.
        if (mon < 1 || mon > 12 || day < 1 || day > dim || hh > 23 || mm > 59 || ss > 60)
            ok = c.fail("input is out of range");
    }
    if (!ok) {
        out.error = c.error ? c.error : "input contains invalid characters";
        return out;
    }
    const int64_t days = days_from_civil(year, (unsigned)mon, (unsigned)day);
    const int64_t secs = days * 86400 + hh * 3600 + mm * 60 + ss - offset_sec;
    // An offset may carry the UTC instant out of the four-digit years.
    static const int64_t kFirst = days_from_civil(0, 1, 1) * 86400, kEnd = days_from_civil(10000, 1, 1) * 86400;
    // Bounds are inclusive at 0000-01-01 and exclusive at 10000-01-01.
    if (secs < kFirst || secs >= kEnd) {
        out.error = "input is out of range";
        return out;
    }
    out.ok = true;
    out.value = UtcDateTime{secs, (uint32_t)nanos};
    return out;
}

UtcParse parse_rfc3339(std::string_view text) {
    UtcParse out;
    UtcDateTimeParse wide = parse_rfc3339_datetime(text);
    if (!wide.ok) {
        out.error = std::move(wide.error);
        return out;
    }
    // The nanosecond count must fit a signed 64-bit integer.
    int64_t ns;
    // The 64-bit nanosecond count ends in 2262, so a valid date after that fails here with "input
    // is out of range".
    if (__builtin_mul_overflow(wide.value.secs, (int64_t)1000000000, &ns) ||
        __builtin_add_overflow(ns, (int64_t)wide.value.nanos, &ns)) {
        out.error = "input is out of range";
        return out;
    }
    out.ok = true;
    out.value = UtcTime{ns};
    return out;
}

}  // namespace kelvo_core
