// One experiment run: parameters, metrics at caller-chosen steps, tags and a final status. Every operation takes
// the tracker's own lock, so one tracker may be shared between threads.
#pragma once

#include "tracker/error.hpp"
#include "tracker/types.hpp"

#include <string>

namespace kelvo_tracker {

class ExperimentTracker {
public:
    virtual ~ExperimentTracker() = default;
    virtual TrackerStatus log_param(const std::string& key, ParamValue value) = 0;
    // A Scalar entry stamped with the current system time.
    virtual TrackerStatus log_metric(const std::string& key, double value, uint64_t step) = 0;
    virtual TrackerStatus set_tag(const std::string& key, const std::string& value) = 0;
    virtual TrackerStatus flush() = 0;
    virtual TrackerStatus finish(RunStatus status) = 0;
};

}  // namespace kelvo_tracker
