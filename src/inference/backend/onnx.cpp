#include "inference/backend/onnx.hpp"

#include "inference/backend/onnx_graph.hpp"
#include "inference/backend/ort_runtime.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>

namespace kelvo_inference {

using namespace ort;

// One ONNX Runtime session. Runs take `lock` exclusively, so runs on one session never overlap; the input tensor and
// the output slots are kept here and reused under that lock, so an inference allocates nothing of its own beyond
// what the library does for its outputs.
class OnnxSession {
public:
    OnnxSession(const Runtime* rt, OrtSession* s) : rt_(rt), session_(s) {}
    ~OnnxSession() {
        if (input_value_) rt_->api.ReleaseValue(input_value_);
        rt_->api.ReleaseSession(session_);
    }
    OnnxSession(const OnnxSession&) = delete;
    OnnxSession& operator=(const OnnxSession&) = delete;

    Status read_names();
    // Decides, once per session, whether its model answers every row of a batch on its own: only then may a batch
    // go through one run. `seen` is the model file as it was before the session was built from it.
    void read_graph(const std::string& path, const struct stat& seen);
    Result<Action> run(const std::array<int64_t, 3>& shape, const std::vector<float>& features);
    // Whether rows of `row_shape` ([1, d1, d2]) can go through runs of [n, d1, d2] tensors: the model answers rows
    // apart (`read_graph`), its first input is declared with three dimensions, the first without a fixed size and
    // the others matching (or free), and its first output's first dimension has no fixed size either.
    bool takes_batches(const std::array<int64_t, 3>& row_shape) const;
    // One run over `rows` observations (each of row_shape[2] features); appends one action per row. False, with
    // nothing appended, when an observation has another number of features (found before the run), the run fails or
    // its first output does not hold one float row per observation (the caller then falls back to one run per
    // observation, which gives the errors).
    bool run_rows(const std::array<int64_t, 3>& row_shape, std::span<const Observation* const> rows,
                  std::vector<ActionRow>& out);

private:
    Status prepare_input(const std::array<int64_t, 3>& shape, size_t n);
    Result<Action> decode_first_output();
    void release_outputs();

    const Runtime* rt_;
    OrtSession* session_;
    std::mutex lock_;
    std::string input_name_;  // the first declared input; empty when the model declares none
    bool has_input_ = false;
    std::vector<int64_t> input_dims_;  // declared dimensions of the first input (empty when unknown)
    int64_t output_first_ = 0;          // the first output's first dimension: -1 when it has no fixed size
    bool rows_apart_ = false;           // every row of a run is answered as a run of that row alone would answer it
    std::vector<std::string> output_names_;
    std::vector<const char*> output_name_ptrs_;
    // Reused under `lock_`.
    std::vector<float> input_;
    std::vector<float> batch_input_;  // the rows of a batch run, back to back
    OrtValue* input_value_ = nullptr;
    std::array<int64_t, 3> input_shape_{};
    std::vector<OrtValue*> outputs_;
};

namespace {

class OnnxBuiltSession final : public BuiltSession {
public:
    explicit OnnxBuiltSession(std::shared_ptr<OnnxSession> s) : session(std::move(s)) {}
    std::shared_ptr<OnnxSession> session;
};

InferenceError onnx_status(const Api& api, OrtStatus* s) { return InferenceError::onnx(take_message(api, s)); }

const char* element_name(int t) {
    switch (t) {
        case ElemFloat: return "f32";
        case ElemUint8: return "u8";
        case ElemInt8: return "i8";
        case ElemUint16: return "u16";
        case ElemInt16: return "i16";
        case ElemInt32: return "i32";
        case ElemInt64: return "i64";
        case ElemString: return "String";
        case ElemBool: return "bool";
        case ElemFloat16: return "f16";
        case ElemDouble: return "f64";
        case ElemUint32: return "u32";
        case ElemUint64: return "u64";
        case ElemComplex64: return "Complex64";
        case ElemComplex128: return "Complex128";
        case ElemBfloat16: return "bf16";
        default: return "Undefined";
    }
}

const char* value_type_name(int t) {
    switch (t) {
        case TypeTensor: return "Tensor";
        case TypeSequence: return "Sequence";
        case TypeMap: return "Map";
        case TypeOpaque: return "Opaque";
        case TypeSparseTensor: return "SparseTensor";
        case TypeOptional: return "Optional";
        default: return "Unknown";
    }
}

// Decimal text of a product of non-negative 64-bit factors, exact at any size (base-1e9 limbs, least significant
// first).
std::string exact_product_text(const std::array<int64_t, 3>& f) {
    std::vector<uint32_t> limbs{1};
    for (int64_t x : f) {
        unsigned __int128 carry = 0;
        for (uint32_t& l : limbs) {
            unsigned __int128 v = (unsigned __int128)l * (uint64_t)x + carry;
            l = (uint32_t)(v % 1000000000u);
            carry = v / 1000000000u;
        }
        while (carry) {
            limbs.push_back((uint32_t)(carry % 1000000000u));
            carry /= 1000000000u;
        }
    }
    while (limbs.size() > 1 && limbs.back() == 0) limbs.pop_back();
    std::string out = std::to_string(limbs.back());
    for (size_t i = limbs.size() - 1; i-- > 0;) {
        std::string part = std::to_string(limbs[i]);
        out += std::string(9 - part.size(), '0') + part;
    }
    return out;
}

std::string shape_text(const std::array<int64_t, 3>& s) {
    return "[" + std::to_string(s[0]) + ", " + std::to_string(s[1]) + ", " + std::to_string(s[2]) + "]";
}

}  // namespace

// ---- Decoding and the tensor check ----

namespace {

// Without branches on the scores: a batch's scores are as good as random, and a mispredicted branch per row cost more
// than the rest of the decoding (inference_bench / peers/onnx_inference, batches of 1,024 rows).
inline ActionRow decode_scores(const float* v, size_t m) {
    ActionRow a;
    if (m > 2) {
        // best = 0; best = 1 unless v[0] > v[1]; best = 2 unless v[best] > v[2]: a tie or NaN goes to the later score.
        const float v0 = v[0], v1 = v[1], v2 = v[2];
        const int first = v0 > v1;
        const float lead = first ? v0 : v1;
        const int kept = lead > v2;
        static constexpr ActionType kByIndex[3] = {ActionType::Buy, ActionType::Sell, ActionType::Hold};
        a.action_type = kByIndex[2 - kept * (1 + first)];
        a.confidence = kept ? lead : v2;
        a.target_position = v0;
    } else {
        float raw = m == 0 ? 0.0f : v[0];
        float c = raw < -1.0f ? -1.0f : (raw > 1.0f ? 1.0f : raw);  // NaN stays NaN
        a.action_type = c > 0.1f ? ActionType::Buy : (c < -0.1f ? ActionType::Sell : ActionType::Hold);
        a.confidence = std::fabs(c);
        a.target_position = raw;
    }
    return a;
}

// Copies one row of features. Rows are a few dozen floats: fixed-size pieces written out in place cost less than a
// call to the library's copy per row (a 16-feature row in one 64-byte piece: half the time of 16-byte pieces). The
// empty statements keep the compiler from turning the loops back into that call.
inline void copy_row(float* __restrict dst, const float* __restrict src, size_t n) {
    size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        __builtin_memcpy(dst + k, src + k, 16 * sizeof(float));
        asm("");
    }
    for (; k + 4 <= n; k += 4) {
        __builtin_memcpy(dst + k, src + k, 4 * sizeof(float));
        asm("");
    }
    for (; k < n; ++k) {
        dst[k] = src[k];
        asm("");
    }
}

}  // namespace

Action decode_output(const float* v, size_t m) {
    ActionRow r = decode_scores(v, m);
    Action a;
    a.action_type = r.action_type;
    a.confidence = r.confidence;
    a.target_position = r.target_position;
    return a;
}

Status check_tensor_size(const std::array<int64_t, 3>& shape, size_t n) {
    bool negative = shape[0] < 0 || shape[1] < 0 || shape[2] < 0;
    int64_t product = 0;
    bool overflow = false;
    if (!negative) {
        int64_t p01;
        overflow = __builtin_mul_overflow(shape[0], shape[1], &p01) || __builtin_mul_overflow(p01, shape[2], &product);
    }
    if (!negative && !overflow && (uint64_t)product == n) return ok();
    std::string count = negative ? "0" : (overflow ? exact_product_text(shape) : std::to_string(product));
    return InferenceError::onnx("Cannot create a tensor from raw data; shape " + shape_text(shape) + " (" + count +
                                " elements) is different from the length of the data provided (" +
                                std::to_string(n) + " elements)");
}

// ---- Session ----

Status OnnxSession::read_names() {
    const Api& api = rt_->api;
    auto take_name = [&](SessionGetNameFn get, size_t i, std::string& out) -> Status {
        char* name = nullptr;
        if (OrtStatus* s = get(session_, i, rt_->allocator, &name)) return onnx_status(api, s);
        out = name ? name : "";
        if (name) take_message(api, api.AllocatorFree(rt_->allocator, name));
        return ok();
    };
    size_t inputs = 0, outputs = 0;
    if (OrtStatus* s = api.SessionGetInputCount(session_, &inputs)) return onnx_status(api, s);
    if (OrtStatus* s = api.SessionGetOutputCount(session_, &outputs)) return onnx_status(api, s);
    if (inputs > 0) {
        Status st = take_name(api.SessionGetInputName, 0, input_name_);
        if (!st) return st;
        has_input_ = true;
    }
    output_names_.resize(outputs);
    for (size_t i = 0; i < outputs; ++i) {
        Status st = take_name(api.SessionGetOutputName, i, output_names_[i]);
        if (!st) return st;
    }
    for (const auto& n : output_names_) output_name_ptrs_.push_back(n.c_str());
    outputs_.assign(outputs, nullptr);
    // Declared shapes, read only to decide whether a batch may go through one run; a model whose shapes cannot be
    // read is served one observation per run, as before.
    auto declared = [&](SessionGetTypeInfoFn get, size_t i) {
        std::vector<int64_t> dims;
        OrtTypeInfo* type = nullptr;
        if (OrtStatus* st = get(session_, i, &type)) {
            take_message(api, st);
            return dims;
        }
        const OrtTensorTypeAndShapeInfo* info = nullptr;
        size_t count = 0;
        OrtStatus* st = api.CastTypeInfoToTensorInfo(type, &info);
        if (!st && info) st = api.GetDimensionsCount(info, &count);
        if (!st && info && count > 0) {
            dims.assign(count, 0);
            st = api.GetDimensions(info, dims.data(), count);
        }
        if (st) {
            take_message(api, st);
            dims.clear();
        }
        api.ReleaseTypeInfo(type);
        return dims;
    };
    if (has_input_) input_dims_ = declared(api.SessionGetInputTypeInfo, 0);
    if (outputs > 0) {
        std::vector<int64_t> out_dims = declared(api.SessionGetOutputTypeInfo, 0);
        output_first_ = out_dims.empty() ? 0 : out_dims[0];
    }
    // Nothing could ever be decoded from such a model: refuse it here, so the serving session stays in place.
    if (outputs == 0) return InferenceError::onnx("model declares no outputs");
    return ok();
}

Status OnnxSession::prepare_input(const std::array<int64_t, 3>& shape, size_t n) {
    if (input_value_ && shape == input_shape_ && input_.size() == std::max<size_t>(n, 1)) return ok();
    if (input_value_) {
        rt_->api.ReleaseValue(input_value_);
        input_value_ = nullptr;
    }
    input_.assign(std::max<size_t>(n, 1), 0.0f);
    OrtValue* v = nullptr;
    if (OrtStatus* s = rt_->api.CreateTensorWithDataAsOrtValue(rt_->cpu_memory, input_.data(), n * sizeof(float),
                                                               shape.data(), 3, ElemFloat, &v))
        return onnx_status(rt_->api, s);
    input_value_ = v;
    input_shape_ = shape;
    return ok();
}

void OnnxSession::release_outputs() {
    for (OrtValue*& v : outputs_) {
        if (v) rt_->api.ReleaseValue(v);
        v = nullptr;
    }
}

Result<Action> OnnxSession::run(const std::array<int64_t, 3>& shape, const std::vector<float>& features) {
    const Api& api = rt_->api;
    std::lock_guard<std::mutex> g(lock_);
    if (!has_input_) return InferenceError::onnx("model declares no inputs");
    if (outputs_.empty()) return InferenceError::onnx("model declares no outputs");
    Status st = prepare_input(shape, features.size());
    if (!st) return st.error();
    // The one copy of the features: into the input tensor's buffer.
    if (!features.empty()) std::memcpy(input_.data(), features.data(), features.size() * sizeof(float));
    const char* in_name = input_name_.c_str();
    const OrtValue* in_value = input_value_;
    if (OrtStatus* s = api.Run(session_, nullptr, &in_name, &in_value, 1, output_name_ptrs_.data(),
                               output_name_ptrs_.size(), outputs_.data())) {
        release_outputs();
        return onnx_status(api, s);
    }
    Result<Action> r = decode_first_output();
    release_outputs();
    return r;
}

void OnnxSession::read_graph(const std::string& path, const struct stat& seen) {
    // The tensor fed to the model always has three dimensions, its rows along the first.
    if (!has_input_ || input_dims_.size() != 3 || output_names_.empty()) return;
    std::optional<RowwiseGraph> graph = rowwise_graph_of_file(path, seen, 3);
    rows_apart_ = graph && graph->input == input_name_ && graph->output == output_names_[0];
}

bool OnnxSession::takes_batches(const std::array<int64_t, 3>& row_shape) const {
    if (!rows_apart_ || !has_input_ || input_dims_.size() != 3 || row_shape[0] != 1) return false;
    // A leading dimension fixed at some size would take a batch of that size that one observation alone cannot be.
    if (input_dims_[0] >= 0 || output_first_ >= 0) return false;
    for (size_t k = 1; k < 3; ++k)
        if (input_dims_[k] >= 0 && input_dims_[k] != row_shape[k]) return false;
    return true;
}

bool OnnxSession::run_rows(const std::array<int64_t, 3>& row_shape, std::span<const Observation* const> batch,
                           std::vector<ActionRow>& out) {
    const Api& api = rt_->api;
    std::lock_guard<std::mutex> g(lock_);
    const size_t rows = batch.size(), width = (size_t)row_shape[2];
    // The one copy of the features: into the reused input buffer (capacity kept between runs).
    if (batch_input_.size() < rows * width) batch_input_.resize(rows * width);
    float* dst = batch_input_.data();
    for (size_t i = 0; i < rows; ++i, dst += width) {
        const std::vector<float>& features = batch[i]->features;
        if (features.size() != width) return false;
        copy_row(dst, features.data(), width);
    }
    const std::array<int64_t, 3> shape{(int64_t)rows, row_shape[1], row_shape[2]};
    OrtValue* input = nullptr;
    if (OrtStatus* s = api.CreateTensorWithDataAsOrtValue(rt_->cpu_memory, batch_input_.data(),
                                                          rows * width * sizeof(float), shape.data(), 3,
                                                          ElemFloat, &input)) {
        take_message(api, s);
        return false;
    }
    const char* in_name = input_name_.c_str();
    const OrtValue* in_value = input;
    OrtStatus* s = api.Run(session_, nullptr, &in_name, &in_value, 1, output_name_ptrs_.data(),
                           output_name_ptrs_.size(), outputs_.data());
    api.ReleaseValue(input);
    if (s) {
        take_message(api, s);
        release_outputs();
        return false;
    }
    // The first output must be a float tensor whose first dimension is the row count.
    bool fits = false;
    OrtValue* value = outputs_[0];
    OnnxType type = TypeUnknown;
    OrtTensorTypeAndShapeInfo* info = nullptr;
    ElementType elem = ElemUndefined;
    size_t count = 0, rank = 0;
    int64_t first = -1;
    if (!api.GetValueType(value, &type) && type == TypeTensor && !api.GetTensorTypeAndShape(value, &info)) {
        OrtStatus* st = api.GetTensorElementType(info, &elem);
        if (!st) st = api.GetTensorShapeElementCount(info, &count);
        if (!st) st = api.GetDimensionsCount(info, &rank);
        if (!st && rank > 0) {
            std::vector<int64_t> dims(rank);
            st = api.GetDimensions(info, dims.data(), rank);
            if (!st) first = dims[0];
        }
        if (st) take_message(api, st);
        api.ReleaseTensorTypeAndShapeInfo(info);
        fits = !st && elem == ElemFloat && first == (int64_t)rows && count % rows == 0;
    }
    void* data = nullptr;
    if (fits && count > 0) {
        if (OrtStatus* st = api.GetTensorMutableData(value, &data)) {
            take_message(api, st);
            fits = false;
        }
    }
    if (fits) {
        const size_t per_row = count / rows;
        const float* v = static_cast<const float*>(data);
        const size_t first_row = out.size();
        out.resize(first_row + rows);
        ActionRow* dst = out.data() + first_row;
        for (size_t i = 0; i < rows; ++i) dst[i] = decode_scores(v + i * per_row, per_row);
    }
    release_outputs();
    return fits;
}

// Output 0 must be a tensor of 32-bit floats. Sessions use no execution provider besides the CPU, so every output
// is in CPU memory.
Result<Action> OnnxSession::decode_first_output() {
    const Api& api = rt_->api;
    OrtValue* out = outputs_[0];
    OnnxType type = TypeUnknown;
    if (OrtStatus* s = api.GetValueType(out, &type)) return onnx_status(api, s);
    if (type != TypeTensor)
        return InferenceError::onnx(std::string("Cannot extract a Tensor<f32> from ") + value_type_name(type));
    OrtTensorTypeAndShapeInfo* info = nullptr;
    if (OrtStatus* s = api.GetTensorTypeAndShape(out, &info)) return onnx_status(api, s);
    ElementType elem = ElemUndefined;
    size_t count = 0;
    OrtStatus* s = api.GetTensorElementType(info, &elem);
    if (!s) s = api.GetTensorShapeElementCount(info, &count);
    api.ReleaseTensorTypeAndShapeInfo(info);
    if (s) return onnx_status(api, s);
    if (elem != ElemFloat)
        return InferenceError::onnx(std::string("Cannot extract Tensor<f32> from Tensor<") + element_name(elem) + ">");
    void* data = nullptr;
    if (count > 0) {
        if (OrtStatus* st = api.GetTensorMutableData(out, &data)) return onnx_status(api, st);
    }
    return decode_output(static_cast<const float*>(data), count);
}

// ---- Backend ----

Result<std::unique_ptr<BuiltSession>> OnnxBackend::build_session(const std::string& path) {
    struct stat st;
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0)
        return InferenceError::model_not_found(path);
    Result<const Runtime*> rt = runtime();
    if (!rt) return rt.error();
    const Api& api = (*rt)->api;

    OrtSessionOptions* options = nullptr;
    if (OrtStatus* s = api.CreateSessionOptions(&options)) return onnx_status(api, s);
    // Optimisation level 3 (the C API's value 3, not 99, which enables every optimisation).
    OrtStatus* s = api.SetSessionGraphOptimizationLevel(options, 3);
    if (!s) s = api.SetIntraOpNumThreads(options, (int)std::min<uint64_t>(config_.num_threads, INT_MAX));
    OrtSession* raw = nullptr;
    if (!s) s = api.CreateSession((*rt)->env, path.c_str(), options, &raw);
    api.ReleaseSessionOptions(options);
    if (s) return onnx_status(api, s);

    auto session = std::make_shared<OnnxSession>(*rt, raw);
    Status names = session->read_names();
    if (!names) return names.error();
    session->read_graph(path, st);
    return std::unique_ptr<BuiltSession>(new OnnxBuiltSession(std::move(session)));
}

Status OnnxBackend::load(const std::string& path) {
    Result<std::unique_ptr<BuiltSession>> built = build_session(path);
    if (!built) return built.error();
    return replace_session(std::move(*built));
}

Status OnnxBackend::replace_session(std::unique_ptr<BuiltSession> session) {
    auto* onnx = dynamic_cast<OnnxBuiltSession*>(session.get());
    if (!onnx) return InferenceError::onnx("replace_session expects a session built by the ONNX engine");
    session_ = std::move(onnx->session);  // the previous session goes when its last holder lets go
    return ok();
}

Result<Action> OnnxBackend::infer(const Observation& obs) {
    if (!session_) return InferenceError::inference_failed("model not loaded");
    const auto& d = config_.input_shape;
    if (obs.features.size() != d[2]) return InferenceError::dimension_mismatch(d[2], obs.features.size());
    std::array<int64_t, 3> shape{(int64_t)d[0], (int64_t)d[1], (int64_t)d[2]};
    Status st = check_tensor_size(shape, obs.features.size());
    if (!st) return st.error();
    return session_->run(shape, obs.features);
}

namespace {
// Rows per session run of a batch: bounds the input tensor and the outputs ONNX Runtime allocates at once.
constexpr size_t kMaxRowsPerRun = 4096;
}  // namespace

// A batch goes through one session run per chunk when the model takes a batch dimension and answers each row apart
// from the others, as decided once when its session was built (one run per observation cost ~10x more per row on
// small models: inference_bench / peers/onnx_inference); a model whose rows could meet (a mean or softmax over the
// rows, the row count read as data, an operator not known to keep rows apart) answers one observation per run.
// Anything that path does not cover exactly (an observation the single path would refuse, a run that fails, an output
// that is not one row per observation) is left to the per-observation loop, so with a free batch dimension the
// actions and errors are those of `infer`, in order. A model whose batch dimension is fixed takes the loop too, so a
// batch answers what its observations answer one by one (its errors included). The actions carry no model id and
// share the batch's time, so the answer is rows (`infer_batch` spells them out as actions).
Result<BatchActions> OnnxBackend::infer_rows(std::span<const Observation* const> obs) {
    auto start = std::chrono::steady_clock::now();
    BatchActions out;
    std::vector<ActionRow>& rows_out = out.rows;
    rows_out.reserve(obs.size());
    const auto& d = config_.input_shape;
    const std::array<int64_t, 3> shape{(int64_t)d[0], (int64_t)d[1], (int64_t)d[2]};
    bool batched = session_ && obs.size() > 1 && session_->takes_batches(shape) &&
                   check_tensor_size(shape, d[2]);
    if (batched) {
        for (size_t first = 0; batched && first < obs.size(); first += kMaxRowsPerRun) {
            size_t rows = std::min(kMaxRowsPerRun, obs.size() - first);
            batched = session_->run_rows(shape, obs.subspan(first, rows), rows_out);
        }
        if (!batched) rows_out.clear();
    }
    if (!batched) {
        for (const Observation* o : obs) {
            Result<Action> a = infer(*o);  // no model id: `decode_output`
            if (!a) return a.error();
            rows_out.push_back({a->action_type, a->confidence, a->target_position});
        }
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    uint64_t micros = ns > 0 ? (uint64_t)ns / 1000u : 0;
    out.inference_time_us = micros / std::max<uint64_t>(rows_out.size(), 1);
    return out;
}

Result<std::vector<Action>> OnnxBackend::infer_batch(std::span<const Observation* const> obs) {
    Result<BatchActions> r = infer_rows(obs);
    if (!r) return r.error();
    std::vector<Action> out(r->rows.size());
    for (size_t i = 0; i < out.size(); ++i) {
        out[i].action_type = r->rows[i].action_type;
        out[i].confidence = r->rows[i].confidence;
        out[i].target_position = r->rows[i].target_position;
        out[i].model_id = r->model_id;
        out[i].inference_time_us = r->inference_time_us;
    }
    return out;
}

}  // namespace kelvo_inference
