/*
 * Turns UTC instants into RFC 3339 text and calendar dates, and turns a date back into its
 * midnight instant. Each of these goes through the civil breakdown of the shared time layer.
 */
#include "compliance/json_text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kelvo_compliance::json {

namespace {

constexpr int64_t kSecPerDay = 86400;

void put2(char* p, unsigned v) {
    p[0] = char('0' + v / 10);
    p[1] = char('0' + v % 10);
}

}  // namespace

void append_time(std::string& out, kelvo_core::UtcDateTime t) {
    const kelvo_core::CivilTime c = kelvo_core::civil_of(t);
    char buf[48];
    size_t n;
    // Years 0 to 9999 are written as exactly four digits. Other years take a sign and at least
    // four digits, so -1 becomes "-0001" and 10000 becomes "+10000".
    if (c.year >= 0 && c.year <= 9999) {
        put2(buf, unsigned(c.year / 100));
        put2(buf + 2, unsigned(c.year % 100));
        n = 4;
    } else {
        n = (size_t)std::snprintf(buf, sizeof buf, "%+05lld", (long long)c.year);
    }
    char* p = buf + n;
    p[0] = '-';
    put2(p + 1, c.month);
    p[3] = '-';
    put2(p + 4, c.day);
    p[6] = 'T';
    put2(p + 7, c.hour);
    p[9] = ':';
    put2(p + 10, c.minute);
    p[12] = ':';
    put2(p + 13, c.second);
    // The fixed part after the year is always 15 characters, for example "-03-05T07:08:09".
    n += 15;
    out.append(buf, n);
    kelvo_core::append_second_fraction(out, c.nanos);
    out.push_back('Z');
}

std::string time_text(kelvo_core::UtcDateTime t) {
    std::string s;
    append_time(s, t);
    return s;
}

Date date_of(kelvo_core::UtcDateTime t) {
    const kelvo_core::CivilTime c = kelvo_core::civil_of(t);
    return Date{c.year, c.month, c.day};
}

std::string date_text(const Date& d) {
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", (long long)d.year, d.month, d.day);
    return std::string(buf, (size_t)n);
}

kelvo_core::UtcDateTime midnight(const Date& d) {
    // The date's day count times 86400 seconds, with a zero sub-second part.
    return kelvo_core::UtcDateTime{kelvo_core::days_from_civil(d.year, d.month, d.day) * kSecPerDay, 0};
}

}  // namespace kelvo_compliance::json
