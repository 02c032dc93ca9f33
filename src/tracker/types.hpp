// Value types of the experiment trackers: parameter values, metric values and entries, run status. Their JSON forms
// are externally tagged ({"Int": 3}, {"Scalar": 0.25}); non-finite floats are written null.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kelvo_tracker {

struct ParamValue;
using ParamList = std::vector<ParamValue>;

struct ParamValue {
    // Int, Float, String, Bool, List, in this order.
    std::variant<int64_t, double, std::string, bool, ParamList> v;
};

enum class ImageFormat { Png, Jpeg, Svg };

struct Histogram {
    std::vector<double> values;
    std::vector<double> bins;
};
struct Image {
    std::vector<uint8_t> data;
    ImageFormat format = ImageFormat::Png;
    uint32_t width = 0;
    uint32_t height = 0;
};
struct Table {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
};

struct MetricValue {
    // Scalar, Histogram, Image, Table, in this order.
    std::variant<double, Histogram, Image, Table> v;
};

struct MetricEntry {
    std::string key;
    MetricValue value;
    uint64_t step = 0;
    int64_t timestamp_ns = 0;  // system clock when logged, nanoseconds since the Unix epoch
};

enum class RunStatus { Running, Finished, Failed, Killed };
// "RUNNING", "FINISHED", "FAILED", "KILLED".
const char* status_text(RunStatus s);

nlohmann::ordered_json param_json(const ParamValue& p);
nlohmann::ordered_json metric_value_json(const MetricValue& m);

// Appends one compact metrics line object (no line break):
// {"key":…,"value":{…},"step":…,"timestamp":{"secs_since_epoch":…,"nanos_since_epoch":…}}.
// False (nothing appended) when the timestamp lies before the Unix epoch.
bool append_metric_line(std::string& out, const MetricEntry& e);

}  // namespace kelvo_tracker
