// The ONNX engine: sessions over the ONNX Runtime library, single and batch inference, and the decoding of a model's
// first output into a trading action. Of its configuration it reads only `input_shape` (tensor shape and expected
// feature count) and `num_threads` (intra-op threads); tensors always live in CPU memory.
#pragma once

#include "inference/engine.hpp"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace kelvo_inference {

class OnnxSession;  // one ONNX Runtime session with its own lock

class OnnxBackend final : public InferenceEngine {
public:
    explicit OnnxBackend(ModelConfig config) : config_(std::move(config)) {}

    Status load(const std::string& path) override;
    Result<Action> infer(const Observation& obs) override;
    Result<std::vector<Action>> infer_batch(std::span<const Observation* const> obs) override;
    Result<BatchActions> infer_rows(std::span<const Observation* const> obs) override;
    Result<std::unique_ptr<BuiltSession>> build_session(const std::string& path) override;
    Status replace_session(std::unique_ptr<BuiltSession> session) override;

    const ModelConfig& config() const { return config_; }
    bool loaded() const { return session_ != nullptr; }

private:
    ModelConfig config_;
    std::shared_ptr<OnnxSession> session_;  // empty until the first successful load or replacement
};

// ---- Pieces with rules of their own, open for tests. ----

// The action of a model's first output: values `v[0..m)`. More than two values: three scores (Buy, Sell, Hold; ties
// and NaN go to the later score), confidence the winner, target position the first score. Otherwise one signed
// score clamped to [-1, 1]: Buy above 0.1, Sell below -0.1, else Hold; confidence |clamped|, target the raw score.
// Its actions carry no model id.
Action decode_output(const float* v, size_t m);

// The tensor check: the element count of `shape` (read as signed 64-bit dimensions; a negative one makes the count
// 0) must equal `n`. Overflowing products are a mismatch. The error carries the specified tensor text, with the
// exact product even when it exceeds 64 bits.
Status check_tensor_size(const std::array<int64_t, 3>& shape, size_t n);

}  // namespace kelvo_inference
