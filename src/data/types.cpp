/*
 * Turns the component's enums and instants into text, and lays a request out as the byte string
 * its cache key is hashed from. Calendar arithmetic goes through the core day-count helpers, and
 * the RFC 3339 text is built from the calendar fields they return.
 */
#include "data/types.hpp"

#include "core/time/utc.hpp"

#include <cstdio>

namespace kelvo_data {

const char* text(Frequency f) {
    // Indexed by the enumerator's value, so the entries must follow the order of the enum
    // declaration.
    static constexpr const char* kTexts[kFrequencyCount] = {"tick", "1m", "5m", "15m", "30m",
                                                           "1h",   "4h", "1d", "1w",  "1M"};
    return kTexts[(int)f];
}

const char* text(DataType t) {
    static constexpr const char* kTexts[kDataTypeCount] = {"f64", "i64", "bool", "string", "timestamp"};
    return kTexts[(int)t];
}

UtcDateTime UtcDateTime::from_civil(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                    unsigned second, uint32_t nanos) {
    UtcDateTime t;
    t.days = (int32_t)kelvo_core::days_from_civil(year, month, day);
    // No range check here; 12:34:56 gives 45296, which to_civil splits back as 45296/3600 = 12,
    // 45296/60%60 = 34 and 45296%60 = 56.
    t.secs = hour * 3600 + minute * 60 + second;
    t.nanos = nanos;
    return t;
}

void UtcDateTime::to_civil(int& year, unsigned& month, unsigned& day, unsigned& hour, unsigned& minute,
                           unsigned& second) const {
    int64_t y;
    kelvo_core::civil_from_days(days, y, month, day);
    year = (int)y;
    hour = secs / 3600;
    minute = secs / 60 % 60;
    second = secs % 60;
}

namespace {

std::string format(int year, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s, uint32_t nanos) {
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u", year, mo, d, h, mi, s);
    std::string out(buf, (size_t)n);
    kelvo_core::append_second_fraction(out, nanos);
    out += "+00:00";
    return out;
}

void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back((char)(v >> (8 * i)));
}
void put_u64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back((char)(v >> (8 * i)));
}
void put_text(std::string& out, const std::string& s) {
    out += s;
    out.push_back((char)0xFF);
}
void put_time(std::string& out, const UtcDateTime& t) {
    put_u32(out, (uint32_t)t.days);  // distinct days give distinct words
    put_u32(out, t.secs);
    put_u32(out, t.nanos);
}

}  // namespace

std::string UtcDateTime::rfc3339() const {
    int y;
    unsigned mo, d, h, mi, s;
    to_civil(y, mo, d, h, mi, s);
    return format(y, mo, d, h, mi, s, nanos);
}

std::string rfc3339_of_ns(int64_t ns) {
    // C++ division truncates toward zero, so a negative remainder is moved down one unit here and
    // below. For example, ns = -1 gives secs -1 and rem 999999999, then days -1 and sod 86399,
    // which is 1969-12-31T23:59:59.999999999+00:00.
    int64_t secs = ns / 1000000000, rem = ns % 1000000000;
    if (rem < 0) {
        rem += 1000000000;
        secs -= 1;
    }
    int64_t days = secs / 86400, sod = secs % 86400;
    if (sod < 0) {
        sod += 86400;
        days -= 1;
    }
    UtcDateTime t{(int32_t)days, (uint32_t)sod, (uint32_t)rem};
    return t.rfc3339();
}

std::string hash_input(const DataRequest& r) {
    std::string out;
    // The fixed part is 48 bytes, from two 12-byte times plus three 8-byte words; 16 bytes per
    // field is only an estimate.
    out.reserve(r.symbol.size() + 48 + (r.source ? r.source->size() : 0) + 16 * r.fields.size());
    put_text(out, r.symbol);
    put_time(out, r.start);
    put_time(out, r.end);
    put_u64(out, (uint64_t)r.frequency);
    put_u64(out, (uint64_t)r.fields.size());
    for (const std::string& f : r.fields) put_text(out, f);
    // The presence flag keeps a missing source apart from an empty source text.
    put_u64(out, r.source ? 1 : 0);
    if (r.source) put_text(out, *r.source);
    return out;
}

}  // namespace kelvo_data
