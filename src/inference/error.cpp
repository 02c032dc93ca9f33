/*
 * Turns the component's enumerations into their texts and back: back-end and device names in
 * several spellings, action type names with a reverse lookup, and an error's code name and display
 * message. Each switch names every enumerator, so the return after it is reached only by a value
 * outside the enumeration, which falls back to the first member's text (or, for a message, to the
 * bare text).
 */
#include "inference/error.hpp"

namespace kelvo_inference {

const char* backend_text(InferenceBackend b) {
    switch (b) {
        case InferenceBackend::Onnx: return "onnx";
        case InferenceBackend::Tch: return "tch";
        case InferenceBackend::Candle: return "candle";
    }
    return "onnx";
}

const char* backend_debug_name(InferenceBackend b) {
    switch (b) {
        case InferenceBackend::Onnx: return "Onnx";
        case InferenceBackend::Tch: return "Tch";
        case InferenceBackend::Candle: return "Candle";
    }
    return "Onnx";
}

const char* Device::kind() const {
    switch (tag) {
        case Tag::Cpu: return "cpu";
        case Tag::Cuda: return "cuda";
        case Tag::Metal: return "metal";
    }
    return "cpu";
}

std::string Device::debug() const {
    switch (tag) {
        case Tag::Cpu: return "Cpu";
        // Only Cuda shows its id: a device with tag Cuda and id 3 gives "Cuda(3)", while Cpu and
        // Metal ignore device_id.
        case Tag::Cuda: return "Cuda(" + std::to_string(device_id) + ")";
        case Tag::Metal: return "Metal";
    }
    return "Cpu";
}

std::string Device::python_text() const {
    switch (tag) {
        case Tag::Cpu: return "Device.cpu()";
        case Tag::Cuda: return "Device.cuda(" + std::to_string(device_id) + ")";
        case Tag::Metal: return "Device.metal()";
    }
    return "Device.cpu()";
}

const char* action_type_text(ActionType t) {
    switch (t) {
        case ActionType::Hold: return "hold";
        case ActionType::Buy: return "buy";
        case ActionType::Sell: return "sell";
        case ActionType::ReduceLong: return "reduce_long";
        case ActionType::ReduceShort: return "reduce_short";
    }
    return "hold";
}

// The reverse of action_type_text for the four non-Hold texts; "hold" and every unmatched text,
// such as "BUY", both land on Hold, so each of the five texts round-trips.
ActionType action_type_from_text(std::string_view text) {
    if (text == "buy") return ActionType::Buy;
    if (text == "sell") return ActionType::Sell;
    if (text == "reduce_long") return ActionType::ReduceLong;
    if (text == "reduce_short") return ActionType::ReduceShort;
    return ActionType::Hold;
}

const char* InferenceError::code_text() const {
    switch (code_) {
        case Code::ModelNotFound: return "ModelNotFound";
        case Code::ModelLoadFailed: return "ModelLoadFailed";
        case Code::ModelNotLoaded: return "ModelNotLoaded";
        case Code::InferenceFailed: return "InferenceFailed";
        case Code::DimensionMismatch: return "DimensionMismatch";
        case Code::DeviceUnavailable: return "DeviceUnavailable";
        case Code::HotReloadFailed: return "HotReloadFailed";
        case Code::Onnx: return "Onnx";
        case Code::Tch: return "Tch";
        case Code::Candle: return "Candle";
    }
    return "Onnx";
}

// Most codes prefix text_, but ModelNotLoaded ignores it. DimensionMismatch is built from
// expected_ and got_ (expected 12, got 0 gives "dimension mismatch: expected 12, got 0").
// DeviceUnavailable uses the device's debug form, e.g. "device unavailable: Cuda(1)".
std::string InferenceError::message() const {
    switch (code_) {
        case Code::ModelNotFound: return "model file not found: " + text_;
        case Code::ModelLoadFailed: return "model load failed: " + text_;
        case Code::ModelNotLoaded: return "model not loaded: call backend.load(path) before infer";
        case Code::InferenceFailed: return "inference failed: " + text_;
        case Code::DimensionMismatch:
            return "dimension mismatch: expected " + std::to_string(expected_) + ", got " + std::to_string(got_);
        case Code::DeviceUnavailable: return "device unavailable: " + device_.debug();
        case Code::HotReloadFailed: return "hot reload failed: " + text_;
        case Code::Onnx: return "onnx error: " + text_;
        case Code::Tch: return "tch error: " + text_;
        case Code::Candle: return "candle error: " + text_;
    }
    return text_;
}

}  // namespace kelvo_inference
