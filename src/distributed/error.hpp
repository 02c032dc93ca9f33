// The error of the distributed-training component: a variant and one message. Its only text form is the debug
// form, Variant("message") with the message escaped ("Validation(\"num_workers must be > 0\")" shows as
// Validation("num_workers must be > 0")).
#pragma once

#include <string>

namespace kelvo_distributed {

struct DistributedError {
    enum class Kind { Config, Validation, Toml, Io, Serialization, Cluster, Algorithm, Checkpoint, ParamServer };
    Kind kind;
    std::string message;

    std::string debug() const;
};

}  // namespace kelvo_distributed
