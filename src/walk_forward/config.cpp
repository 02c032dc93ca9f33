/*
 * Reads a WalkForwardConfig from its JSON text through the shared record reader and checks it
 * separately. read_config hands read_record to read_document, and read_record maps each named
 * field by its index in the key list. read_config never calls validate, so a caller has to check a
 * configuration it has read.
 */
#include "walk_forward/config.hpp"

#include "core/text/float_text.hpp"

#include <cmath>

namespace kelvo_walk_forward {

using kelvo_core::json::Fields;
using kelvo_core::json::Value;

const char* display_name(WindowType w) { return w == WindowType::Rolling ? "Rolling" : "Expanding"; }

std::optional<std::string> WalkForwardConfig::validate() const {
    if (train_size == 0) return std::string("train_size must be > 0");
    if (test_size == 0) return std::string("test_size must be > 0");
    if (step_size == 0) return std::string("step_size must be > 0");
    // NaN fails every comparison, so without the finiteness test it would pass the range check.
    // Both ends, 0.0 and 1.0, are accepted.
    if (!std::isfinite(embargo_pct) || embargo_pct < 0.0 || embargo_pct > 1.0)
        return "embargo_pct (" + kelvo_core::text::display(embargo_pct) + ") must be in [0.0, 1.0]";
    return std::nullopt;
}

namespace {

WindowType read_window_type(const Value& v) {
    // Only the two texts: neither an index nor any other form names a window kind.
    if (!v.is_string()) v.invalid_type("variant identifier");
    // Index 0 of the list, "rolling", gives Rolling; any other index gives Expanding.
    return kelvo_core::json::read_variant(v, {{"rolling"}, {"expanding"}}) == 0 ? WindowType::Rolling
                                                                                 : WindowType::Expanding;
}

WalkForwardConfig read_record(const Value& v) {
    // The numbers passed to required and or_default are positions in this key list, so the two
    // must stay in the same order.
    Fields f(v, "WalkForwardConfig",
             {"train_size", "validation_size", "test_size", "step_size", "window_type", "purge_gap", "embargo_pct"});
    auto u64 = [](const Value& x) { return x.as_u64(); };
    WalkForwardConfig c;
    c.train_size = f.required(0).as_u64();
    c.validation_size = f.or_default<uint64_t>(1, 0, u64);
    c.test_size = f.required(2).as_u64();
    c.step_size = f.required(3).as_u64();
    c.window_type = read_window_type(f.required(4));
    c.purge_gap = f.or_default<uint64_t>(5, 0, u64);
    c.embargo_pct = f.or_default<double>(6, 0.01, [](const Value& x) { return x.as_f64(); });
    return c;
}

}  // namespace

std::variant<WalkForwardConfig, kelvo_core::json::ReadError> read_config(std::string_view json_text) {
    return kelvo_core::json::read_document<WalkForwardConfig>(json_text, read_record);
}

}  // namespace kelvo_walk_forward
