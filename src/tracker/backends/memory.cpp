/*
 * Keeps a run's parameters, tags, metrics and status in memory under one mutex, and every call
 * reports success. Parameters and tags replace an earlier value for the same key while keeping the
 * first-set order. Metrics are only appended, so get_metrics returns them in logging order.
 */
#include "tracker/backends/memory.hpp"

#include "tracker/backends/common.hpp"

namespace kelvo_tracker {

// The identifier is in milliseconds since the epoch: a clock reading of 5,000,000,000 ns gives
// "run_5000".
MemoryTracker::MemoryTracker() : run_id_("run_" + std::to_string(system_now_ns() / 1000000)) {}

TrackerStatus MemoryTracker::log_param(const std::string& key, ParamValue value) {
    std::lock_guard lock(mu_);
    set_entry(params_, key, std::move(value));
    return std::nullopt;
}

TrackerStatus MemoryTracker::log_metric(const std::string& key, double value, uint64_t step) {
    std::lock_guard lock(mu_);
    metrics_.push_back(MetricEntry{key, MetricValue{value}, step, system_now_ns()});
    return std::nullopt;
}

TrackerStatus MemoryTracker::set_tag(const std::string& key, const std::string& value) {
    std::lock_guard lock(mu_);
    set_entry(tags_, key, value);
    return std::nullopt;
}

TrackerStatus MemoryTracker::finish(RunStatus status) {
    std::lock_guard lock(mu_);
    // finish only records the status; later log calls are still accepted.
    status_ = status;
    return std::nullopt;
}

std::string MemoryTracker::run_id() const {
    std::lock_guard lock(mu_);
    return run_id_;
}

std::vector<MetricEntry> MemoryTracker::get_metrics() const {
    std::lock_guard lock(mu_);
    return metrics_;
}

RunStatus MemoryTracker::status() const {
    std::lock_guard lock(mu_);
    return status_;
}

}  // namespace kelvo_tracker
