// The values of the inference component: model and batch configurations, device and back-end kinds, the observation
// that goes into a model, the action that comes out, the pipeline counters, and the error enumeration with its display
// texts. All plain data: they own their texts and lists and are copied across the Python boundary.
#pragma once

#include "core/types/result.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kelvo_inference {

// The kind of engine a configuration asks for. Only Onnx has an engine.
enum class InferenceBackend : uint8_t { Onnx = 0, Tch = 1, Candle = 2 };
const char* backend_text(InferenceBackend b);        // "onnx", "tch", "candle"
const char* backend_debug_name(InferenceBackend b);  // "Onnx", "Tch", "Candle"

// A compute device: a tag and a device id that only Cuda uses.
struct Device {
    enum class Tag : uint32_t { Cpu = 0, Cuda = 1, Metal = 2 };
    Tag tag = Tag::Cpu;
    uint32_t device_id = 0;

    static Device cpu() { return {Tag::Cpu, 0}; }
    static Device cuda(uint32_t id) { return {Tag::Cuda, id}; }
    static Device metal() { return {Tag::Metal, 0}; }

    const char* kind() const;         // "cpu", "cuda", "metal"
    std::string debug() const;        // "Cpu", "Cuda(0)", "Metal"
    std::string python_text() const;  // "Device.cpu()", "Device.cuda(0)", "Device.metal()"
};

// One model. Only `input_shape` and `num_threads` shape loading and inference; `path` is the file a hot reload
// rebuilds from; `device`, `output_dim` and `fp16` are recorded and shown only.
struct ModelConfig {
    std::string path;
    InferenceBackend backend = InferenceBackend::Onnx;
    Device device;
    std::array<uint64_t, 3> input_shape{};
    uint64_t output_dim = 0;
    bool fp16 = false;
    uint64_t num_threads = 4;
};

// Settings of the batch pipeline; only the first two are read (by the pipeline), the rest are recorded.
struct BatchConfig {
    uint64_t max_batch_size = 32;
    uint64_t collect_timeout_us = 500;
    uint64_t num_workers = 2;
    uint64_t prealloc_buffer_size = 64;
    std::vector<uint32_t> collect_cpu_cores;
    std::optional<uint32_t> collect_gpu_device_id;
};

// The input of one inference. `symbol` and `timestamp_ns` are carried, not read by the engine.
struct Observation {
    std::string symbol;
    uint64_t timestamp_ns = 0;
    std::vector<float> features;
};

enum class ActionType : uint8_t { Hold = 0, Buy = 1, Sell = 2, ReduceLong = 3, ReduceShort = 4 };
const char* action_type_text(ActionType t);  // "hold", "buy", "sell", "reduce_long", "reduce_short"
// Exact, case-sensitive: "buy", "sell", "reduce_long", "reduce_short"; every other text is Hold.
ActionType action_type_from_text(std::string_view text);

// The output of one inference.
struct Action {
    ActionType action_type = ActionType::Hold;
    float confidence = 0.0f;
    float target_position = 0.0f;
    std::string model_id;
    uint64_t inference_time_us = 0;
};

// Counters of an inference service; the batch pipeline is the only writer.
struct InferenceStats {
    uint64_t total_inferences = 0;
    uint64_t total_batch_inferences = 0;
    double avg_latency_us = 0.0;
    double p99_latency_us = 0.0;
    uint64_t hot_reloads = 0;
    uint64_t errors = 0;
};

// The component's error enumeration. The code is the variant's name; `message()` is the display text users see.
class InferenceError {
public:
    enum class Code : uint8_t {
        ModelNotFound,
        ModelLoadFailed,
        ModelNotLoaded,
        InferenceFailed,
        DimensionMismatch,
        DeviceUnavailable,
        HotReloadFailed,
        Onnx,
        Tch,
        Candle,
    };

    static InferenceError model_not_found(std::string path) { return {Code::ModelNotFound, std::move(path)}; }
    static InferenceError model_load_failed(std::string t) { return {Code::ModelLoadFailed, std::move(t)}; }
    static InferenceError model_not_loaded() { return {Code::ModelNotLoaded, {}}; }
    static InferenceError inference_failed(std::string t) { return {Code::InferenceFailed, std::move(t)}; }
    static InferenceError dimension_mismatch(uint64_t expected, uint64_t got) {
        InferenceError e{Code::DimensionMismatch, {}};
        e.expected_ = expected;
        e.got_ = got;
        return e;
    }
    static InferenceError device_unavailable(Device d) {
        InferenceError e{Code::DeviceUnavailable, {}};
        e.device_ = d;
        return e;
    }
    static InferenceError hot_reload_failed(std::string t) { return {Code::HotReloadFailed, std::move(t)}; }
    static InferenceError onnx(std::string t) { return {Code::Onnx, std::move(t)}; }
    static InferenceError tch(std::string t) { return {Code::Tch, std::move(t)}; }
    static InferenceError candle(std::string t) { return {Code::Candle, std::move(t)}; }

    Code code() const { return code_; }
    const char* code_text() const;  // "ModelNotFound", ..., "Onnx", "Tch", "Candle"
    std::string message() const;    // "model file not found: m.onnx", "dimension mismatch: expected 8, got 5", ...
    const std::string& text() const { return text_; }

private:
    InferenceError(Code c, std::string t) : code_(c), text_(std::move(t)) {}
    Code code_;
    std::string text_;
    uint64_t expected_ = 0, got_ = 0;
    Device device_;
};

// A value or an InferenceError.
template <class T>
using Result = kelvo_core::Result<T, InferenceError>;

// Success without a value.
using kelvo_core::Unit;
using Status = Result<Unit>;
inline Status ok() { return Status(Unit{}); }

}  // namespace kelvo_inference
