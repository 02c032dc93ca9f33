// The vocabulary of the market-data component: sampling frequencies, the request record a caller hands to a source
// or to the data service, and the column descriptions sources report. Requests are plain values, copied whole.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo_data {

enum class Frequency : uint8_t { Tick = 0, Min1, Min5, Min15, Min30, Hour1, Hour4, Day1, Week1, Month1 };
inline constexpr int kFrequencyCount = 10;

// "tick", "1m", "5m", "15m", "30m", "1h", "4h", "1d", "1w", "1M" (case matters: "1m" is a minute, "1M" a month).
const char* text(Frequency f);
inline bool is_bar(Frequency f) { return f != Frequency::Tick; }

// A UTC instant with nanosecond resolution over the whole proleptic Gregorian calendar: the day (days since
// 1970-01-01), the seconds since midnight and the nanoseconds within the second. Ordered as instants.
struct UtcDateTime {
    int32_t days = 0;
    uint32_t secs = 0;   // 0 ..= 86399
    uint32_t nanos = 0;  // 0 ..= 999'999'999

    // From calendar fields; the caller passes a valid date and time of day.
    static UtcDateTime from_civil(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                  unsigned second, uint32_t nanos);
    void to_civil(int& year, unsigned& month, unsigned& day, unsigned& hour, unsigned& minute,
                  unsigned& second) const;
    // "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]+00:00", the shortest exact fraction, none when zero.
    std::string rfc3339() const;

    friend bool operator==(const UtcDateTime&, const UtcDateTime&) = default;
    friend auto operator<=>(const UtcDateTime&, const UtcDateTime&) = default;
};

// RFC 3339 text of signed nanoseconds since the Unix epoch (the form `loaded_at` is shown in).
std::string rfc3339_of_ns(int64_t ns);

struct DataRequest {
    std::string symbol;
    UtcDateTime start;
    UtcDateTime end;
    Frequency frequency = Frequency::Tick;
    std::vector<std::string> fields;
    std::optional<std::string> source;

    // True when start is not later than end. Nothing else is checked, and nothing checks this on its own.
    bool is_valid() const { return start <= end; }

    friend bool operator==(const DataRequest&, const DataRequest&) = default;
};

// The bytes a request's cache key is hashed from: all six fields in declared order, integers little-endian,
// texts terminated by 0xFF (never valid inside UTF-8), so two requests share the input exactly when all fields agree.
std::string hash_input(const DataRequest& r);

// Column types a source may describe. Their texts are "f64", "i64", "bool", "string", "timestamp".
enum class DataType : uint8_t { F64 = 0, I64 = 1, Bool = 2, String = 3, Timestamp = 4 };
inline constexpr int kDataTypeCount = 5;
const char* text(DataType t);

struct SchemaField {
    std::string name;
    DataType dtype = DataType::F64;
};

}  // namespace kelvo_data
