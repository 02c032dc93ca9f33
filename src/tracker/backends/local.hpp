// A run kept as a directory "{base}/run_%Y%m%d_%H%M%S" (UTC creation second; "_1", "_2", ... when that name is taken,
// so two runs never share a directory) holding:
//   params.json    every parameter as pretty JSON, rewritten whole after each log_param;
//   metrics.jsonl  one compact JSON line per metric, appended by flush (each metric reaches the file once);
//   status.json    {"end_time": RFC 3339, "status": ...}, written by each finish.
// Whole-file writes land whole or not at all. Tags stay in memory. Each write enters the run directory below the base
// directory anew and never through a symbolic link, so a run directory swapped for a link is not written through.
#pragma once

#include "tracker/tracker.hpp"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kelvo_tracker {

class LocalTracker final : public ExperimentTracker {
public:
    // Creates the base directory (with its missing ancestors; "" is the current directory) and a new run directory.
    static std::pair<std::unique_ptr<LocalTracker>, TrackerStatus> create(std::string base_dir);

    TrackerStatus log_param(const std::string& key, ParamValue value) override;
    TrackerStatus log_metric(const std::string& key, double value, uint64_t step) override;
    TrackerStatus set_tag(const std::string& key, const std::string& value) override;
    TrackerStatus flush() override;
    TrackerStatus finish(RunStatus status) override;

    std::string run_id() const;
    std::string run_dir() const;
    size_t pending_metrics() const;

private:
    LocalTracker() = default;
    TrackerStatus flush_locked();

    mutable std::mutex mu_;
    std::string base_dir_;
    std::string run_id_;
    std::string run_dir_;
    std::string experiment_id_ = "exp_local";
    std::vector<MetricEntry> pending_;
    std::vector<std::pair<std::string, ParamValue>> params_;  // first-set order
    std::vector<std::pair<std::string, std::string>> tags_;
    RunStatus status_ = RunStatus::Running;
};

}  // namespace kelvo_tracker
