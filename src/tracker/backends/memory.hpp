// A run kept in memory only; its run identifier is "run_" and the creation time in milliseconds since the epoch.
// Every metric ever logged stays and can be read back in logging order.
#pragma once

#include "tracker/tracker.hpp"

#include <mutex>
#include <utility>
#include <vector>

namespace kelvo_tracker {

class MemoryTracker final : public ExperimentTracker {
public:
    MemoryTracker();

    TrackerStatus log_param(const std::string& key, ParamValue value) override;
    TrackerStatus log_metric(const std::string& key, double value, uint64_t step) override;
    TrackerStatus set_tag(const std::string& key, const std::string& value) override;
    TrackerStatus flush() override { return std::nullopt; }  // nothing is pending
    TrackerStatus finish(RunStatus status) override;

    std::string run_id() const;
    std::vector<MetricEntry> get_metrics() const;
    RunStatus status() const;

private:
    mutable std::mutex mu_;
    std::string run_id_;
    std::string experiment_id_ = "exp_memory";
    std::vector<MetricEntry> metrics_;
    std::vector<std::pair<std::string, ParamValue>> params_;
    std::vector<std::pair<std::string, std::string>> tags_;
    RunStatus status_ = RunStatus::Running;
};

}  // namespace kelvo_tracker
