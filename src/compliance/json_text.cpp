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

constexpr int64_t kNsPerSec = 1000000000;
constexpr int64_t kSecPerDay = 86400;

void split(kelvo_core::UtcTime t, int64_t& days, int64_t& sod, int64_t& nanos) {
    int64_t secs = t.ns / kNsPerSec;
    nanos = t.ns % kNsPerSec;
    if (nanos < 0) {
        nanos += kNsPerSec;
        --secs;
    }
    days = secs / kSecPerDay;
    sod = secs % kSecPerDay;
    if (sod < 0) {
        sod += kSecPerDay;
        --days;
    }
}

void put2(char* p, unsigned v) {
    p[0] = char('0' + v / 10);
    p[1] = char('0' + v % 10);
}

}  // namespace

void append_time(std::string& out, kelvo_core::UtcTime t) {
    int64_t days, sod, nanos;
    split(t, days, sod, nanos);
    int64_t y;
    unsigned m, d;
    kelvo_core::civil_from_days(days, y, m, d);
    char buf[48];
    size_t n;
    if (y >= 0 && y <= 9999) {
        put2(buf, unsigned(y / 100));
        put2(buf + 2, unsigned(y % 100));
        n = 4;
    } else {
        n = (size_t)std::snprintf(buf, sizeof buf, "%+05lld", (long long)y);
    }
    char* p = buf + n;
    p[0] = '-';
    put2(p + 1, m);
    p[3] = '-';
    put2(p + 4, d);
    p[6] = 'T';
    put2(p + 7, unsigned(sod / 3600));
    p[9] = ':';
    put2(p + 10, unsigned(sod / 60 % 60));
    p[12] = ':';
    put2(p + 13, unsigned(sod % 60));
    n += 15;
    out.append(buf, n);
    if (nanos != 0) {
        int width;
        int64_t frac;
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
        for (int i = width; i >= 1; --i) {
            fb[i] = char('0' + frac % 10);
            frac /= 10;
        }
        out.append(fb, (size_t)width + 1);
    }
    out.push_back('Z');
}

std::string time_text(kelvo_core::UtcTime t) {
    std::string s;
    append_time(s, t);
    return s;
}

Date date_of(kelvo_core::UtcTime t) {
    int64_t days, sod, nanos;
    split(t, days, sod, nanos);
    Date d{};
    kelvo_core::civil_from_days(days, d.year, d.month, d.day);
    return d;
}

std::string date_text(const Date& d) {
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", (long long)d.year, d.month, d.day);
    return std::string(buf, (size_t)n);
}

kelvo_core::UtcTime midnight(const Date& d) {
    return kelvo_core::UtcTime{kelvo_core::days_from_civil(d.year, d.month, d.day) * kSecPerDay * kNsPerSec};
}

}  // namespace kelvo_compliance::json
