/*
 * Turns tracker values into JSON. Parameters and metric values become one-key objects naming their
 * form, such as {"Int":3}, and run statuses become upper-case names. append_metric_line builds one
 * compact line per metric entry, writing the scalar case directly and falling back to
 * metric_value_json for the others. The timestamp is split into whole seconds and leftover
 * nanoseconds since the epoch.
 */
#include "tracker/types.hpp"

#include "core/json/float_writer.hpp"

#include <nlohmann/json.hpp>

#include <charconv>

namespace kelvo_tracker {

using nlohmann::ordered_json;
namespace json = kelvo_core::json;

// A value outside the four listed yields an empty string.
const char* status_text(RunStatus s) {
    switch (s) {
        case RunStatus::Running: return "RUNNING";
        case RunStatus::Finished: return "FINISHED";
        case RunStatus::Failed: return "FAILED";
        case RunStatus::Killed: return "KILLED";
    }
    return "";
}

namespace {

// For example, tagged("Int", 3) gives {"Int":3}.
ordered_json tagged(const char* tag, ordered_json payload) {
    ordered_json o = ordered_json::object();
    o[tag] = std::move(payload);
    return o;
}

const char* format_text(ImageFormat f) {
    switch (f) {
        case ImageFormat::Png: return "Png";
        case ImageFormat::Jpeg: return "Jpeg";
        case ImageFormat::Svg: return "Svg";
    }
    return "";
}

void append_uint(std::string& out, uint64_t v) {
    // 24 bytes hold any uint64, whose largest value has 20 digits, so to_chars never runs out of
    // room.
    char b[24];
    auto r = std::to_chars(b, b + sizeof b, v);
    out.append(b, (size_t)(r.ptr - b));
}

}  // namespace

ordered_json param_json(const ParamValue& p) {
    // The variant index picks the tag: 0 Int, 1 Float, 2 String, 3 Bool, and anything else is the
    // list, whose elements are converted recursively.
    switch (p.v.index()) {
        case 0: return tagged("Int", std::get<0>(p.v));
        case 1: return tagged("Float", std::get<1>(p.v));
        case 2: return tagged("String", std::get<2>(p.v));
        case 3: return tagged("Bool", std::get<3>(p.v));
        default: {
            ordered_json a = ordered_json::array();
            for (const auto& e : std::get<4>(p.v)) a.push_back(param_json(e));
            return tagged("List", std::move(a));
        }
    }
}

ordered_json metric_value_json(const MetricValue& m) {
    switch (m.v.index()) {
        case 0: return tagged("Scalar", std::get<0>(m.v));
        case 1: {
            const auto& h = std::get<1>(m.v);
            ordered_json o = ordered_json::object();
            o["values"] = h.values;
            o["bins"] = h.bins;
            return tagged("Histogram", std::move(o));
        }
        case 2: {
            const auto& i = std::get<2>(m.v);
            ordered_json o = ordered_json::object();
            o["data"] = ordered_json::array();
            // Image bytes become a JSON array of numbers, one per byte.
            for (uint8_t b : i.data) o["data"].push_back(b);
            o["format"] = format_text(i.format);
            o["width"] = i.width;
            o["height"] = i.height;
            return tagged("Image", std::move(o));
        }
        default: {
            const auto& t = std::get<3>(m.v);
            ordered_json o = ordered_json::object();
            o["columns"] = t.columns;
            o["rows"] = t.rows;
            return tagged("Table", std::move(o));
        }
    }
}

bool append_metric_line(std::string& out, const MetricEntry& e) {
    // A timestamp before the epoch leaves out untouched and returns false; flush_locked reports
    // that as a serialization error.
    if (e.timestamp_ns < 0) return false;
    out += "{\"key\":";
    json::append_string(out, e.key);
    out += ",\"value\":";
    if (e.value.v.index() == 0) {  // the common case, written without building a document
        out += "{\"Scalar\":";
        json::append_float(out, std::get<0>(e.value.v));
        out += "}";
    } else {
        json::append_compact(out, metric_value_json(e.value));
    }
    out += ",\"step\":";
    append_uint(out, e.step);
    out += ",\"timestamp\":{\"secs_since_epoch\":";
    // For example, 1,500,000,000,123 ns gives secs_since_epoch 1500 and nanos_since_epoch 123.
    append_uint(out, (uint64_t)(e.timestamp_ns / 1000000000));
    out += ",\"nanos_since_epoch\":";
    append_uint(out, (uint64_t)(e.timestamp_ns % 1000000000));
    out += "}}";
    return true;
}

}  // namespace kelvo_tracker
