#include "inference/backend/onnx_graph.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace kelvo_inference {

const uint8_t* ModelBytes::at(uint64_t offset, size_t n) {
    if (n == 0 || n > kWindow || offset > size_ || n > size_ - offset) return nullptr;
    if (fd_ < 0) return data_ ? data_ + offset : nullptr;
    if (offset >= window_at_ && offset - window_at_ + n <= window_.size())
        return window_.data() + (offset - window_at_);
    window_.reserve(kWindow);
    window_.resize((size_t)std::min<uint64_t>(kWindow, size_ - offset));
    size_t got = 0;
    while (got < window_.size()) {
        ssize_t r = ::pread(fd_, window_.data() + got, window_.size() - got, (off_t)(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {  // an error, or the file became shorter than it was
            window_.clear();
            return nullptr;
        }
        got += (size_t)r;
    }
    window_at_ = offset;
    return window_.data();
}

namespace {

// What a model may hold and still be read; beyond any of these it is served one observation per run.
constexpr size_t kMaxText = 4096;                // one name, operator type or domain
constexpr size_t kMaxList = 64;                  // dimensions of a tensor; integers of an attribute or small constant
constexpr size_t kMaxNodes = 100000;
constexpr size_t kMaxNodeValues = 4096;          // inputs, or outputs, of one node
constexpr size_t kMaxAttributes = 64;            // of one node
constexpr size_t kMaxGraphValues = 100000;       // graph inputs, outputs and initializers, each
constexpr size_t kMaxValues = 400000;            // values defined by initializers and nodes, together
constexpr size_t kMaxOpsets = 1024;
constexpr uint64_t kMaxTextBytes = 64ull << 20;  // every name kept, together

enum Wire : uint32_t { Varint = 0, Fixed64 = 1, Bytes = 2, Fixed32 = 5 };

// One message's fields: [pos, end) of the model's bytes.
class Cursor {
public:
    Cursor() = default;
    Cursor(ModelBytes& b, uint64_t pos, uint64_t end) : b_(&b), pos_(pos), end_(end) {}

    bool more() const { return pos_ < end_; }

    bool varint(uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            const uint8_t* p = pos_ < end_ ? b_->at(pos_, 1) : nullptr;
            if (!p) return false;
            ++pos_;
            v |= uint64_t(*p & 0x7f) << shift;
            if (!(*p & 0x80)) return shift < 63 || *p <= 1;
        }
        return false;
    }
    bool key(uint32_t& field, uint32_t& wire) {
        uint64_t k;
        if (!varint(k) || k > 0xffffffffu) return false;
        field = uint32_t(k >> 3);
        wire = uint32_t(k & 7);
        return field != 0;
    }
    bool skip(uint32_t wire) {
        uint64_t n;
        switch (wire) {
            case Varint: return varint(n);
            case Fixed64: return advance(8);
            case Bytes: return length(n) && advance(n);
            case Fixed32: return advance(4);
            default: return false;  // groups and undefined wire types
        }
    }
    bool message(Cursor& out) {
        uint64_t n;
        if (!length(n)) return false;
        out = Cursor(*b_, pos_, pos_ + n);
        pos_ += n;
        return true;
    }
    bool text(std::string& out) {
        uint64_t n;
        if (!length(n) || n > kMaxText) return false;
        out.clear();
        if (n > 0) {
            const uint8_t* p = b_->at(pos_, (size_t)n);
            if (!p) return false;
            out.assign(reinterpret_cast<const char*>(p), (size_t)n);
        }
        pos_ += n;
        return true;
    }
    // A span of bytes left where it is: its offset and length.
    bool span(uint64_t& at, uint64_t& n) {
        if (!length(n)) return false;
        at = pos_;
        pos_ += n;
        return true;
    }
    // Appends integers of a repeated integer field, packed or not; past `kMaxList` it only counts them as too many.
    bool ints(uint32_t wire, bool is_int32, std::vector<int64_t>& out, bool& too_many) {
        auto take = [&](uint64_t v) {
            if (out.size() >= kMaxList) too_many = true;
            else out.push_back(is_int32 ? int64_t(int32_t(uint32_t(v))) : int64_t(v));
        };
        uint64_t v;
        if (wire == Varint) {
            if (!varint(v)) return false;
            take(v);
            return true;
        }
        if (wire != Bytes) return false;
        Cursor packed;
        if (!message(packed)) return false;
        if (packed.end_ - packed.pos_ > kMaxList * 10) {
            too_many = true;
            return true;
        }
        while (packed.more()) {
            if (!packed.varint(v)) return false;
            take(v);
        }
        return true;
    }

private:
    bool length(uint64_t& n) { return varint(n) && n <= end_ - pos_; }
    bool advance(uint64_t n) {
        if (n > end_ - pos_) return false;
        pos_ += n;
        return true;
    }

    ModelBytes* b_ = nullptr;
    uint64_t pos_ = 0, end_ = 0;
};

// A singular field seen twice would be merged or overwritten by a protobuf parser: such files are not read here.
struct Seen {
    uint64_t bits = 0;
    bool first(uint32_t field) {
        uint64_t bit = 1ull << (field & 63);
        if (bits & bit) return false;
        bits |= bit;
        return true;
    }
};

constexpr int32_t kInt32 = 6, kInt64 = 7;  // TensorProto data types

struct Tensor {
    std::string name;
    std::vector<int64_t> dims;
    bool dims_ok = true;
    int32_t data_type = 0;
    std::vector<int64_t> data;  // int32_data or int64_data
    uint32_t data_field = 0;
    bool data_too_many = false;
    uint64_t raw_at = 0, raw_len = 0;
    bool has_raw = false;
    bool elsewhere = false;  // stored outside the file, in segments, or in both data fields
};

bool read_tensor(Cursor c, Tensor& t) {
    Seen seen;
    uint32_t field, wire;
    while (c.more()) {
        if (!c.key(field, wire)) return false;
        uint64_t v;
        bool too_many = false;
        switch (field) {
            case 1:  // dims
                if (!c.ints(wire, false, t.dims, too_many)) return false;
                if (too_many) t.dims_ok = false;
                break;
            case 2:  // data_type
                if (wire != Varint || !seen.first(field) || !c.varint(v)) return false;
                t.data_type = int32_t(uint32_t(v));
                break;
            case 5:  // int32_data
            case 7:  // int64_data
                if (t.data_field != 0 && t.data_field != field) t.elsewhere = true;
                t.data_field = field;
                if (!c.ints(wire, field == 5, t.data, t.data_too_many)) return false;
                break;
            case 8:  // name
                if (wire != Bytes || !seen.first(field) || !c.text(t.name)) return false;
                break;
            case 9:  // raw_data
                if (wire != Bytes || !seen.first(field) || !c.span(t.raw_at, t.raw_len)) return false;
                t.has_raw = true;
                break;
            case 3:   // segment
            case 13:  // external_data
                t.elsewhere = true;
                if (!c.skip(wire)) return false;
                break;
            case 14:  // data_location: 0 is the default (in this file)
                if (wire != Varint || !c.varint(v)) return false;
                if (v != 0) t.elsewhere = true;
                break;
            default:
                if (!c.skip(wire)) return false;
        }
    }
    for (int64_t d : t.dims)
        if (d < 0) t.dims_ok = false;
    return true;
}

// The values of a small integer tensor, when it holds them in this file.
std::optional<std::vector<int64_t>> small_ints(ModelBytes& bytes, const Tensor& t) {
    if (!t.dims_ok || t.elsewhere || t.data_too_many || (t.data_type != kInt32 && t.data_type != kInt64))
        return std::nullopt;
    uint64_t count = 1;
    for (int64_t d : t.dims) {
        if ((uint64_t)d > kMaxList) return std::nullopt;
        count *= (uint64_t)d;
        if (count > kMaxList) return std::nullopt;
    }
    const size_t width = t.data_type == kInt64 ? 8 : 4;
    std::vector<int64_t> out;
    if (t.has_raw) {
        if (t.data_field != 0 || t.raw_len != count * width) return std::nullopt;
        if (count == 0) return out;
        const uint8_t* p = bytes.at(t.raw_at, (size_t)t.raw_len);
        if (!p) return std::nullopt;
        for (uint64_t i = 0; i < count; ++i, p += width) {
            uint64_t u = 0;
            for (size_t k = 0; k < width; ++k) u |= uint64_t(p[k]) << (8 * k);  // little-endian
            out.push_back(width == 8 ? int64_t(u) : int64_t(int32_t(uint32_t(u))));
        }
        return out;
    }
    const uint32_t expected = t.data_type == kInt64 ? 7 : 5;
    if ((t.data_field != 0 && t.data_field != expected) || t.data.size() != count) return std::nullopt;
    return t.data;
}

// AttributeProto types.
enum AttrType : int32_t { AFloat = 1, AInt = 2, AString = 3, ATensor = 4, AFloats = 6, AInts = 7, AStrings = 8 };

struct Attribute {
    std::string name;
    int32_t type = 0;
    int64_t i = 0;
    std::vector<int64_t> ints;
    bool ints_too_many = false;
    Tensor t;
};

bool read_attribute(Cursor c, Attribute& a) {
    Seen seen;
    uint32_t field, wire;
    while (c.more()) {
        if (!c.key(field, wire)) return false;
        uint64_t v;
        Cursor sub;
        switch (field) {
            case 1:
                if (wire != Bytes || !seen.first(field) || !c.text(a.name)) return false;
                break;
            case 3:
                if (wire != Varint || !seen.first(field) || !c.varint(v)) return false;
                a.i = int64_t(v);
                break;
            case 5:
                if (wire != Bytes || !seen.first(field) || !c.message(sub) || !read_tensor(sub, a.t)) return false;
                break;
            case 8:
                if (!c.ints(wire, false, a.ints, a.ints_too_many)) return false;
                break;
            case 20:
                if (wire != Varint || !seen.first(field) || !c.varint(v)) return false;
                a.type = int32_t(uint32_t(v));
                break;
            case 21:  // a reference to an attribute of an enclosing function
                return false;
            default:
                if (!c.skip(wire)) return false;
        }
    }
    return true;
}

struct Node {
    std::string op, domain;
    std::vector<std::string> inputs, outputs;
    std::vector<Attribute> attributes;
};

class Budget {
public:
    bool take(const std::string& s) {
        if (s.size() > kMaxTextBytes - used_) return false;
        used_ += s.size();
        return true;
    }

private:
    uint64_t used_ = 0;
};

bool read_node(Cursor c, Node& n, Budget& budget) {
    Seen seen;
    uint32_t field, wire;
    std::string s;
    while (c.more()) {
        if (!c.key(field, wire)) return false;
        Cursor sub;
        switch (field) {
            case 1:
            case 2: {
                auto& list = field == 1 ? n.inputs : n.outputs;
                if (wire != Bytes || list.size() >= kMaxNodeValues || !c.text(s) || !budget.take(s)) return false;
                list.push_back(std::move(s));
                break;
            }
            case 4:
            case 7:
                if (wire != Bytes || !seen.first(field) || !c.text(field == 4 ? n.op : n.domain)) return false;
                break;
            case 5:
                if (wire != Bytes || n.attributes.size() >= kMaxAttributes || !c.message(sub)) return false;
                n.attributes.emplace_back();
                if (!read_attribute(sub, n.attributes.back())) return false;
                break;
            case 3:  // name
            case 6:  // doc_string
            case 9:  // metadata_props
                if (!c.skip(wire)) return false;
                break;
            default:  // overloads of functions, device configurations and fields this reader does not know
                return false;
        }
    }
    return true;
}

// A value of the graph: rows of the fed tensor (their leading dimension the row count), or a constant.
struct Value {
    bool rows = false;
    int rank = -1;              // -1: unknown
    std::vector<int64_t> dims;  // of a constant, when known
    std::optional<std::vector<int64_t>> ints;  // of a small integer constant
};

// `axis` of a tensor of rank `rank`, from the end when negative, when it is certainly not the leading one.
std::optional<int64_t> later_axis(int64_t axis, int rank) {
    if (rank < 0) {
        if (axis >= 1) return axis;  // a negative axis could be the leading one
        return std::nullopt;
    }
    int64_t a = axis < 0 ? axis + rank : axis;
    if (a < 1 || a >= rank) return std::nullopt;
    return a;
}

// A constant that meets rows of rank `r` only along later axes when broadcast against them.
bool broadcasts_along_later_axes(const Value& c, int r) {
    if (c.rows || c.rank < 0 || r < 1) return false;
    return c.rank < r || (c.rank == r && c.dims.size() == (size_t)r && c.dims[0] == 1);
}

enum class Kind {
    Elementwise,  // inputs rows of one rank or constants along later axes; outputs of that rank
    Softmax,
    Reduce,
    ArgReduce,
    MatMul,
    Gemm,
    Reshape,
    Flatten,
    Transpose,
    Squeeze,
    Unsqueeze,
    Concat,
    Split,
    Slice,
    Gather,
    LayerNorm,
    Constant,
};

struct Rule {
    std::string_view op;
    Kind kind;
    std::array<std::string_view, 7> attributes;  // every attribute the node may carry
};

constexpr Rule kRules[] = {
    {"Abs", Kind::Elementwise, {}},
    {"Acos", Kind::Elementwise, {}},
    {"Acosh", Kind::Elementwise, {}},
    {"Add", Kind::Elementwise, {}},
    {"And", Kind::Elementwise, {}},
    {"ArgMax", Kind::ArgReduce, {"axis", "keepdims", "select_last_index"}},
    {"ArgMin", Kind::ArgReduce, {"axis", "keepdims", "select_last_index"}},
    {"Asin", Kind::Elementwise, {}},
    {"Asinh", Kind::Elementwise, {}},
    {"Atan", Kind::Elementwise, {}},
    {"Atanh", Kind::Elementwise, {}},
    {"Cast", Kind::Elementwise, {"to", "saturate", "round_mode"}},
    {"Ceil", Kind::Elementwise, {}},
    {"Celu", Kind::Elementwise, {"alpha"}},
    {"Clip", Kind::Elementwise, {"min", "max"}},
    {"Concat", Kind::Concat, {"axis"}},
    {"Constant", Kind::Constant,
     {"value", "value_float", "value_floats", "value_int", "value_ints", "value_string", "value_strings"}},
    {"Cos", Kind::Elementwise, {}},
    {"Cosh", Kind::Elementwise, {}},
    {"Div", Kind::Elementwise, {}},
    {"Elu", Kind::Elementwise, {"alpha"}},
    {"Equal", Kind::Elementwise, {}},
    {"Erf", Kind::Elementwise, {}},
    {"Exp", Kind::Elementwise, {}},
    {"Flatten", Kind::Flatten, {"axis"}},
    {"Floor", Kind::Elementwise, {}},
    {"Gather", Kind::Gather, {"axis"}},
    {"Gelu", Kind::Elementwise, {"approximate"}},
    {"Gemm", Kind::Gemm, {"alpha", "beta", "transA", "transB"}},
    {"Greater", Kind::Elementwise, {}},
    {"GreaterOrEqual", Kind::Elementwise, {}},
    {"HardSigmoid", Kind::Elementwise, {"alpha", "beta"}},
    {"HardSwish", Kind::Elementwise, {}},
    {"Hardmax", Kind::Softmax, {"axis"}},
    {"Identity", Kind::Elementwise, {}},
    {"IsInf", Kind::Elementwise, {"detect_negative", "detect_positive"}},
    {"IsNaN", Kind::Elementwise, {}},
    {"LayerNormalization", Kind::LayerNorm, {"axis", "epsilon", "stash_type"}},
    {"LeakyRelu", Kind::Elementwise, {"alpha"}},
    {"Less", Kind::Elementwise, {}},
    {"LessOrEqual", Kind::Elementwise, {}},
    {"Log", Kind::Elementwise, {}},
    {"LogSoftmax", Kind::Softmax, {"axis"}},
    {"MatMul", Kind::MatMul, {}},
    {"Max", Kind::Elementwise, {}},
    {"Mean", Kind::Elementwise, {}},
    {"Min", Kind::Elementwise, {}},
    {"Mish", Kind::Elementwise, {}},
    {"Mod", Kind::Elementwise, {"fmod"}},
    {"Mul", Kind::Elementwise, {}},
    {"Neg", Kind::Elementwise, {}},
    {"Not", Kind::Elementwise, {}},
    {"Or", Kind::Elementwise, {}},
    {"PRelu", Kind::Elementwise, {}},
    {"Pow", Kind::Elementwise, {}},
    {"Reciprocal", Kind::Elementwise, {}},
    {"ReduceL1", Kind::Reduce, {"axes", "keepdims", "noop_with_empty_axes"}},
    {"ReduceL2", Kind::Reduce, {"axes", "keepdims", "noop_with_empty_axes"}},
    {"ReduceLogSum", Kind::Reduce, {"axes", "keepdims", "noop_with_empty_axes"}},
    {"ReduceLogSumExp", Kind::Reduce, {"axes", "keepdims", "noop_with_empty_axes"}},
    {"ReduceMax", Kind::Reduce, {"axes", "keepdims", "noop_with_empty_axes"}},
    {"ReduceMean", Kind::Reduce, {"axes", "keepdims", "noop_with_empty_axes"}},
    {"ReduceMin", Kind::Reduce, {"axes", "keepdims", "noop_with_empty_axes"}},
    {"ReduceProd", Kind::Reduce, {"axes", "keepdims", "noop_with_empty_axes"}},
    {"ReduceSum", Kind::Reduce, {"axes", "keepdims", "noop_with_empty_axes"}},
    {"ReduceSumSquare", Kind::Reduce, {"axes", "keepdims", "noop_with_empty_axes"}},
    {"Relu", Kind::Elementwise, {}},
    {"Reshape", Kind::Reshape, {"allowzero"}},
    {"Round", Kind::Elementwise, {}},
    {"Selu", Kind::Elementwise, {"alpha", "gamma"}},
    {"Sigmoid", Kind::Elementwise, {}},
    {"Sign", Kind::Elementwise, {}},
    {"Sin", Kind::Elementwise, {}},
    {"Sinh", Kind::Elementwise, {}},
    {"Slice", Kind::Slice, {"starts", "ends", "axes"}},
    {"Softmax", Kind::Softmax, {"axis"}},
    {"Softplus", Kind::Elementwise, {}},
    {"Softsign", Kind::Elementwise, {}},
    {"Split", Kind::Split, {"axis", "split", "num_outputs"}},
    {"Sqrt", Kind::Elementwise, {}},
    {"Squeeze", Kind::Squeeze, {"axes"}},
    {"Sub", Kind::Elementwise, {}},
    {"Sum", Kind::Elementwise, {}},
    {"Tan", Kind::Elementwise, {}},
    {"Tanh", Kind::Elementwise, {}},
    {"ThresholdedRelu", Kind::Elementwise, {"alpha"}},
    {"Transpose", Kind::Transpose, {"perm"}},
    {"Unsqueeze", Kind::Unsqueeze, {"axes"}},
    {"Where", Kind::Elementwise, {}},
    {"Xor", Kind::Elementwise, {}},
};

const Rule* rule_of(std::string_view op) {
    static const std::unordered_map<std::string_view, const Rule*> table = [] {
        std::unordered_map<std::string_view, const Rule*> t;
        for (const Rule& r : kRules) t.emplace(r.op, &r);
        return t;
    }();
    auto it = table.find(op);
    return it == table.end() ? nullptr : it->second;
}

// The walk over one graph's nodes, in order, tracking which values carry rows and at what rank.
class Walk {
public:
    Walk(ModelBytes& bytes, int64_t opset) : bytes_(bytes), opset_(opset) {}

    std::unordered_map<std::string, Value> values;

    bool node(const Node& n) {
        if (!n.domain.empty() && n.domain != "ai.onnx") return false;
        const Rule* rule = rule_of(n.op);
        if (!rule || !attributes_allowed(n, *rule)) return false;
        node_ = &n;
        if (rule->kind == Kind::Constant) return constant();
        in_.clear();
        bool any_rows = false;
        for (const std::string& name : n.inputs) {
            if (name.empty()) {  // an optional input left out
                in_.push_back(nullptr);
                continue;
            }
            auto it = values.find(name);
            if (it == values.end()) return false;  // not defined before this node
            in_.push_back(&it->second);
            any_rows = any_rows || it->second.rows;
        }
        if (!any_rows) return define(Value{});  // computed from constants alone: a constant of unknown shape
        std::optional<int> rank = rows_rank(rule->kind);
        if (!rank || *rank < 1) return false;
        return define(Value{true, *rank, {}, std::nullopt});
    }

private:
    bool attributes_allowed(const Node& n, const Rule& rule) {
        for (size_t i = 0; i < n.attributes.size(); ++i) {
            const Attribute& a = n.attributes[i];
            if (std::find(rule.attributes.begin(), rule.attributes.end(), a.name) == rule.attributes.end() ||
                a.name.empty())
                return false;
            for (size_t k = 0; k < i; ++k)
                if (n.attributes[k].name == a.name) return false;
            switch (a.type) {
                case AFloat: case AInt: case AString: case AFloats: case AInts: case AStrings: break;
                case ATensor: if (rule.kind == Kind::Constant) break; return false;
                default: return false;  // graphs, sparse tensors, type protos, or no type
            }
        }
        return true;
    }

    const Attribute* attribute(std::string_view name) const {
        for (const Attribute& a : node_->attributes)
            if (a.name == name) return &a;
        return nullptr;
    }
    // An integer attribute, or `fallback` when absent; nullopt when it has another type.
    std::optional<int64_t> int_attr(std::string_view name, int64_t fallback) const {
        const Attribute* a = attribute(name);
        if (!a) return fallback;
        if (a->type != AInt) return std::nullopt;
        return a->i;
    }
    // A yes/no attribute, or `fallback` when absent; nullopt when it has another type or holds neither 0 nor 1. The
    // runtime reads other values differently from one operator to the next (keepdims, noop_with_empty_axes and
    // allowzero take only 1 as yes, Gemm's transA anything but 0): a graph holding one is served one observation
    // per run.
    std::optional<bool> flag_attr(std::string_view name, bool fallback) const {
        std::optional<int64_t> v = int_attr(name, fallback ? 1 : 0);
        if (!v || (*v != 0 && *v != 1)) return std::nullopt;
        return *v == 1;
    }
    // A list of integers given as the attribute `name` or as the constant input `input` (not both); nullopt when
    // neither gives one or its values are unknown. `given` tells whether either was present.
    std::optional<std::vector<int64_t>> int_list(std::string_view name, size_t input, bool& given) const {
        const Attribute* a = attribute(name);
        const Value* v = input < in_.size() ? in_[input] : nullptr;
        given = a || v;
        if (a && v) return std::nullopt;
        if (a) {
            if (a->type != AInts || a->ints_too_many) return std::nullopt;
            return a->ints;
        }
        if (v && !v->rows && v->ints) return v->ints;
        return std::nullopt;
    }
    const Value* input(size_t i) const { return i < in_.size() ? in_[i] : nullptr; }
    // Rows come only through input 0; every other input present is a constant.
    bool rows_only_first() const {
        if (!input(0) || !input(0)->rows) return false;
        for (size_t i = 1; i < in_.size(); ++i)
            if (in_[i] && in_[i]->rows) return false;
        return true;
    }

    // The rank of the rows the node gives, when it keeps every row apart; nullopt otherwise.
    std::optional<int> rows_rank(Kind kind) const {
        if (kind == Kind::Elementwise || kind == Kind::Concat) {
            int r = -1;
            for (const Value* v : in_) {
                if (!v || !v->rows) continue;
                if (r != -1 && v->rank != r) return std::nullopt;  // rows of two ranks would broadcast across rows
                r = v->rank;
            }
            if (r < 1) return std::nullopt;
            for (const Value* v : in_) {
                if (!v || v->rows) continue;
                if (kind == Kind::Concat || !broadcasts_along_later_axes(*v, r)) return std::nullopt;
            }
            if (kind == Kind::Elementwise) return r;
            std::optional<int64_t> axis = int_attr("axis", 0);
            if (!attribute("axis") || !axis || !later_axis(*axis, r)) return std::nullopt;
            return r;
        }
        if (!rows_only_first()) return std::nullopt;
        const int r = input(0)->rank;
        if (r < 1) return std::nullopt;
        bool given = false;
        switch (kind) {
            case Kind::Softmax: {  // the default axis is 1 before opset 13 and -1 from then on
                std::optional<int64_t> axis = int_attr("axis", opset_ < 13 ? 1 : -1);
                if (!axis || !later_axis(*axis, r)) return std::nullopt;
                return r;
            }
            case Kind::Reduce: {
                std::optional<bool> keep = flag_attr("keepdims", true), noop = flag_attr("noop_with_empty_axes", false);
                std::optional<std::vector<int64_t>> axes = int_list("axes", 1, given);
                if (!keep || !noop || (given && !axes)) return std::nullopt;
                if (!given || axes->empty()) {  // no axes: nothing reduced, or every axis (the rows' included)
                    if (*noop) return r;
                    return std::nullopt;
                }
                std::unordered_set<int64_t> seen;
                for (int64_t a : *axes) {
                    std::optional<int64_t> resolved = later_axis(a, r);
                    if (!resolved) return std::nullopt;
                    seen.insert(*resolved);
                }
                return *keep ? r : r - (int)seen.size();
            }
            case Kind::ArgReduce: {  // the default axis is the leading one
                std::optional<int64_t> axis = int_attr("axis", 0);
                std::optional<bool> keep = flag_attr("keepdims", true);
                if (!axis || !keep || !later_axis(*axis, r)) return std::nullopt;
                return *keep ? r : r - 1;
            }
            case Kind::MatMul: {  // rows times constant weights: [.., k] x [k, m] or [.., k] x [k]
                const Value* w = input(1);
                if (r < 2 || in_.size() != 2 || !w || w->rank < 1 || w->rank > 2) return std::nullopt;
                return w->rank == 2 ? r : r - 1;
            }
            case Kind::Gemm: {  // A [rows, k], not transposed; B constant; C along later axes
                std::optional<bool> trans_a = flag_attr("transA", false);
                const Value* b = input(1);
                const Value* c = input(2);
                if (r != 2 || !trans_a || *trans_a || !b || b->rank != 2) return std::nullopt;
                if (c && !broadcasts_along_later_axes(*c, 2)) return std::nullopt;
                return 2;
            }
            case Kind::Reshape: {  // the leading dimension copied from the input
                std::optional<bool> allow_zero = flag_attr("allowzero", false);
                const Value* shape = input(1);
                if (!allow_zero || *allow_zero || !shape || !shape->ints || shape->ints->empty() ||
                    (*shape->ints)[0] != 0)
                    return std::nullopt;
                return (int)shape->ints->size();
            }
            case Kind::Flatten: {  // [rows, the rest] only when flattened from axis 1
                std::optional<int64_t> axis = int_attr("axis", 1);
                if (!axis || (*axis < 0 ? *axis + r : *axis) != 1) return std::nullopt;
                return 2;
            }
            case Kind::Transpose: {
                const Attribute* perm = attribute("perm");
                if (!perm || perm->type != AInts || perm->ints_too_many || perm->ints.size() != (size_t)r ||
                    perm->ints[0] != 0)
                    return std::nullopt;
                return r;
            }
            case Kind::Squeeze:
            case Kind::Unsqueeze: {
                std::optional<std::vector<int64_t>> axes = int_list("axes", 1, given);
                if (!axes || axes->empty()) return std::nullopt;  // no axes: every axis of size 1, the rows' too
                const int out = kind == Kind::Squeeze ? r - (int)axes->size() : r + (int)axes->size();
                std::unordered_set<int64_t> seen;
                for (int64_t a : *axes) {
                    std::optional<int64_t> resolved = later_axis(a, kind == Kind::Squeeze ? r : out);
                    if (!resolved || !seen.insert(*resolved).second) return std::nullopt;
                }
                return out;
            }
            case Kind::Split: {  // the default axis is the leading one
                std::optional<int64_t> axis = int_attr("axis", 0);
                if (!axis || !later_axis(*axis, r)) return std::nullopt;
                return r;
            }
            case Kind::Slice: {  // axes given (as an attribute before opset 10, an input from then on)
                std::optional<std::vector<int64_t>> axes = int_list("axes", 3, given);
                if (!axes || axes->empty()) return std::nullopt;
                for (int64_t a : *axes)
                    if (!later_axis(a, r)) return std::nullopt;
                return r;
            }
            case Kind::Gather: {  // constant indices along a later axis
                std::optional<int64_t> axis = int_attr("axis", 0);
                const Value* indices = input(1);
                if (!axis || !later_axis(*axis, r) || !indices || indices->rank < 0) return std::nullopt;
                return r - 1 + indices->rank;
            }
            case Kind::LayerNorm: {  // normalised over the axes from `axis` on
                std::optional<int64_t> axis = int_attr("axis", -1);
                if (!axis || !later_axis(*axis, r)) return std::nullopt;
                for (size_t i = 1; i < in_.size(); ++i)
                    if (in_[i] && !broadcasts_along_later_axes(*in_[i], r)) return std::nullopt;
                return r;
            }
            default:
                return std::nullopt;
        }
    }

    bool constant() {
        if (node_->attributes.size() != 1 || !node_->inputs.empty()) return false;
        const Attribute& a = node_->attributes[0];
        Value v;
        if (a.name == "value" && a.type == ATensor) {
            if (a.t.dims_ok) {
                v.rank = (int)a.t.dims.size();
                v.dims = a.t.dims;
                v.ints = small_ints(bytes_, a.t);
            }
        } else if (a.name == "value_int" && a.type == AInt) {
            v.rank = 0;
            v.ints = std::vector<int64_t>{a.i};
        } else if (a.name == "value_ints" && a.type == AInts) {
            v.rank = 1;
            if (!a.ints_too_many) {
                v.dims = {(int64_t)a.ints.size()};
                v.ints = a.ints;
            }
        } else if ((a.name == "value_float" && a.type == AFloat) || (a.name == "value_string" && a.type == AString)) {
            v.rank = 0;
        } else if ((a.name == "value_floats" && a.type == AFloats) ||
                   (a.name == "value_strings" && a.type == AStrings)) {
            v.rank = 1;  // its length is not read
        } else {
            return false;
        }
        return define(std::move(v));
    }

    bool define(const Value& v) {
        for (const std::string& name : node_->outputs) {
            if (name.empty()) continue;  // an optional output left out
            if (values.size() >= kMaxValues || !values.emplace(name, v).second) return false;  // defined once
        }
        return true;
    }

    ModelBytes& bytes_;
    int64_t opset_;
    const Node* node_ = nullptr;
    std::vector<const Value*> in_;
};

struct Span {
    uint64_t at, end;
};

bool value_info_name(Cursor c, std::string& name, Budget& budget) {
    Seen seen;
    uint32_t field, wire;
    bool named = false;
    while (c.more()) {
        if (!c.key(field, wire)) return false;
        if (field == 1) {
            if (wire != Bytes || !seen.first(field) || !c.text(name)) return false;
            named = true;
        } else if (!c.skip(wire)) {
            return false;
        }
    }
    return named && budget.take(name);
}

}  // namespace

std::optional<RowwiseGraph> rowwise_graph(ModelBytes& bytes, int fed_rank) {
    Budget budget;
    Cursor model(bytes, 0, bytes.size()), graph;
    bool has_graph = false;
    std::optional<int64_t> opset;
    size_t opsets = 0;
    uint32_t field, wire;
    while (model.more()) {
        if (!model.key(field, wire)) return std::nullopt;
        Cursor sub;
        if (field == 7) {  // graph
            if (wire != Bytes || has_graph || !model.message(graph)) return std::nullopt;
            has_graph = true;
        } else if (field == 8) {  // opset_import
            if (wire != Bytes || ++opsets > kMaxOpsets || !model.message(sub)) return std::nullopt;
            std::string domain;
            std::optional<int64_t> version;
            Seen seen;
            while (sub.more()) {
                uint64_t v;
                if (!sub.key(field, wire)) return std::nullopt;
                if (field == 1) {
                    if (wire != Bytes || !seen.first(field) || !sub.text(domain)) return std::nullopt;
                } else if (field == 2) {
                    if (wire != Varint || !seen.first(field) || !sub.varint(v)) return std::nullopt;
                    version = int64_t(v);
                } else if (!sub.skip(wire)) {
                    return std::nullopt;
                }
            }
            if (domain.empty() || domain == "ai.onnx") {
                if (opset || !version) return std::nullopt;  // the standard operators imported twice, or no version
                opset = version;
            }
        } else if (field == 25) {  // functions defined by the model: its nodes could name them
            return std::nullopt;
        } else if (!model.skip(wire)) {
            return std::nullopt;
        }
    }
    if (!has_graph || !opset) return std::nullopt;

    // First the graph's constants, inputs and outputs, wherever they stand; then its nodes, in order.
    std::unordered_map<std::string, Value> constants;
    std::vector<std::string> inputs, outputs;
    std::vector<Span> nodes;
    while (graph.more()) {
        if (!graph.key(field, wire)) return std::nullopt;
        Cursor sub;
        std::string name;
        switch (field) {
            case 1: {  // node
                uint64_t at, n;
                if (wire != Bytes || nodes.size() >= kMaxNodes || !graph.span(at, n)) return std::nullopt;
                nodes.push_back({at, at + n});
                break;
            }
            case 5: {  // initializer
                Tensor t;
                if (wire != Bytes || constants.size() >= kMaxGraphValues || !graph.message(sub) ||
                    !read_tensor(sub, t) || t.name.empty() || !budget.take(t.name))
                    return std::nullopt;
                Value v;
                if (t.dims_ok) {
                    v.rank = (int)t.dims.size();
                    v.dims = t.dims;
                    v.ints = small_ints(bytes, t);
                }
                if (!constants.emplace(std::move(t.name), std::move(v)).second) return std::nullopt;
                break;
            }
            case 15:  // sparse_initializer: a constant whose shape is not read
                return std::nullopt;
            case 11:  // input
            case 12: {  // output
                auto& list = field == 11 ? inputs : outputs;
                if (wire != Bytes || list.size() >= kMaxGraphValues || !graph.message(sub) ||
                    !value_info_name(sub, name, budget))
                    return std::nullopt;
                list.push_back(std::move(name));
                break;
            }
            default:
                if (!graph.skip(wire)) return std::nullopt;
        }
    }

    // The fed input: the one graph input that no initializer gives a value.
    RowwiseGraph found;
    for (const std::string& name : inputs) {
        if (constants.count(name)) continue;
        if (!found.input.empty()) return std::nullopt;  // a second input the run would leave unfed
        found.input = name;
    }
    if (found.input.empty() || outputs.empty()) return std::nullopt;

    Walk walk(bytes, *opset);
    walk.values = std::move(constants);
    walk.values.emplace(found.input, Value{true, fed_rank, {}, std::nullopt});
    for (const Span& s : nodes) {
        Node n;
        if (!read_node(Cursor(bytes, s.at, s.end), n, budget) || !walk.node(n)) return std::nullopt;
    }
    auto out = walk.values.find(outputs[0]);
    if (out == walk.values.end() || !out->second.rows) return std::nullopt;
    found.output = outputs[0];
    return found;
}

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

std::optional<RowwiseGraph> rowwise_graph_of_file(const std::string& path, const struct stat& seen, int fed_rank) {
    if (!S_ISREG(seen.st_mode) || path.find('\0') != std::string::npos) return std::nullopt;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::optional<RowwiseGraph> found;
    struct stat now;
    if (::fstat(fd, &now) == 0 && same_file(seen, now)) {
        ModelBytes bytes(fd, (uint64_t)now.st_size);
        found = rowwise_graph(bytes, fed_rank);
        if (found && (::fstat(fd, &now) != 0 || !same_file(seen, now))) found.reset();  // changed while read
    }
    ::close(fd);
    return found;
}

}  // namespace kelvo_inference
