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

// One decoded action of a batch, without the model id and time that every action of the batch shares.
struct ActionRow {
    ActionType action_type = ActionType::Hold;
    float confidence = 0.0f;
    float target_position = 0.0f;
};

// The actions of a batch as the batch paths hand them out: the rows, in order, and the model id and time each of
// them carries. An engine whose actions do not share those two gives the whole actions instead, `rows` left empty.
struct BatchActions {
    std::vector<ActionRow> rows;
    std::string model_id;
    uint64_t inference_time_us = 0;
    std::vector<Action> actions;  // only when the actions differ in model id or time

    size_t size() const { return actions.empty() ? rows.size() : actions.size(); }
};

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
    // The answer of `infer_batch` as rows. This default reshapes `infer_batch`'s actions; an engine whose actions
    // always share model id and time gives its rows directly, with no text per action.
    virtual Result<BatchActions> infer_rows(std::span<const Observation* const> obs);
    virtual Result<std::unique_ptr<BuiltSession>> build_session(const std::string& path) = 0;
    // Needs exclusive access: takes the session made by `build_session` into the slot.
    virtual Status replace_session(std::unique_ptr<BuiltSession> session) = 0;
};

inline Result<BatchActions> InferenceEngine::infer_rows(std::span<const Observation* const> obs) {
    Result<std::vector<Action>> r = infer_batch(obs);
    if (!r) return r.error();
    BatchActions out;
    std::vector<Action>& actions = *r;
    bool shared = true;
    for (const Action& a : actions)
        shared = shared && a.model_id == actions.front().model_id &&
                 a.inference_time_us == actions.front().inference_time_us;
    if (!shared) {
        out.actions = std::move(actions);
        return out;
    }
    out.rows.reserve(actions.size());
    for (const Action& a : actions) out.rows.push_back({a.action_type, a.confidence, a.target_position});
    if (!actions.empty()) {
        out.model_id = std::move(actions.front().model_id);
        out.inference_time_us = actions.front().inference_time_us;
    }
    return out;
}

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
