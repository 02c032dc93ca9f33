// kelvo: forwarding header. The task-context and intent records now live beside the harness (harness/records.hpp,
// namespace kelvo_harness) and the JSON value in core/json; this name stays for code written against it. Code that
// includes it depends on the harness component (declare `DEPS harness`).
#pragma once

#include "harness/records.hpp"

namespace kelvo_core::harness_types {
using kelvo_core::json::JsonValue;
using kelvo_harness::AgentIntent;
using kelvo_harness::TaskContext;
}  // namespace kelvo_core::harness_types
