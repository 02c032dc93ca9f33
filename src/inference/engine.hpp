// The engine interface and the shared engine handle. One engine is reached by the Python engine, the batch pipeline
// and the hot reloader through copies of one `SharedEngine`: inference and session building take its lock shared,
// a load and a session swap take it exclusively. Lock order: engine lock, then the engine's own session lock.
#pragma once

#include "inference/error.hpp"

#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

namespace kelvo_inference {

// An owned session made by one engine's `build_session`; `replace_session` of the same kind of engine consumes it.
class BuiltSession {
public:
    virtual ~BuiltSession() = default;
};

class InferenceEngine {
public:
    virtual ~InferenceEngine() = default;
    // Needs exclusive access: builds a session from `path` and puts it in the session slot.
    virtual Status load(const std::string& path) = 0;
    // Need shared access only.
    virtual Result<Action> infer(const Observation& obs) = 0;
    // One action per observation, in order; the first failure fails the whole batch.
    virtual Result<std::vector<Action>> infer_batch(std::span<const Observation* const> obs) = 0;
    virtual Result<std::unique_ptr<BuiltSession>> build_session(const std::string& path) = 0;
    // Needs exclusive access: takes the session made by `build_session` into the slot.
    virtual Status replace_session(std::unique_ptr<BuiltSession> session) = 0;
};

// The reader-writer lock around one engine.
struct EngineCell {
    explicit EngineCell(std::unique_ptr<InferenceEngine> e) : engine(std::move(e)) {}
    std::shared_mutex lock;
    std::unique_ptr<InferenceEngine> engine;
};

// Reference-counted handle: the engine lives until the last copy is released.
using SharedEngine = std::shared_ptr<EngineCell>;

inline SharedEngine make_shared_engine(std::unique_ptr<InferenceEngine> e) {
    return std::make_shared<EngineCell>(std::move(e));
}

}  // namespace kelvo_inference
