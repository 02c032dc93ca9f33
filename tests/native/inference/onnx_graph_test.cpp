// Which ONNX graphs answer the rows of a batch apart from each other, read from model bytes written here in the
// protobuf wire format, and how the reader takes files that are cut, malformed or changed while they are read.
#include "inference/backend/onnx_graph.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

using namespace kelvo_inference;

namespace {

// A protobuf message under construction.
struct Msg {
    // Holds the encoded bytes; each builder appends to it and returns *this so calls chain, and a
    // nested message is copied in whole as a length-delimited field.
    std::string b;

    // Base-128 encoding, low seven bits first, with the high bit set on every byte but the last.
    // For example, 300 gives (300 & 0x7f) | 0x80 = 0xAC, then v becomes 2 and gives 0x02. Any
    // uint64 takes at most ten bytes.
    Msg& raw_varint(uint64_t v) {
        for (; v >= 0x80; v >>= 7) b += char((v & 0x7f) | 0x80);
        b += char(v);
        return *this;
    }
    // A field key is the field number shifted left by three, ORed with the wire type (0 varint, 2
    // length-delimited, 5 fixed 32-bit). Field 7 with wire type 2 gives 0x3A.
    Msg& key(uint32_t field, uint32_t wire) { return raw_varint(uint64_t(field) << 3 | wire); }
    // A negative int64 cast to uint64 has its top bit set, so it encodes as a full ten-byte
    // varint.
    Msg& num(uint32_t field, uint64_t v) { return key(field, 0).raw_varint(v); }
    Msg& bytes(uint32_t field, std::string_view s) {
        // The length prefix counts bytes, not characters, so multi-byte names are sized correctly.
        key(field, 2).raw_varint(s.size());
        b += s;
        return *this;
    }
    Msg& msg(uint32_t field, const Msg& m) { return bytes(field, m.b); }
    // Writes the float's four bytes as they sit in memory, with no reordering.
    Msg& f32(uint32_t field, float f) {
        key(field, 5);
        char c[4];
        std::memcpy(c, &f, 4);
        b.append(c, 4);
        return *this;
    }
};

using Ints = std::vector<int64_t>;

// An ONNX AttributeProto: the name in field 1, the type in field 20 (2 is INT), and the value in
// field 3.
Msg attr_int(std::string_view name, int64_t v) { return Msg().bytes(1, name).num(20, 2).num(3, uint64_t(v)); }
Msg attr_ints(std::string_view name, const Ints& v) {
    // Type 7 is INTS. Each value becomes its own unpacked field-8 entry, in the order given.
    Msg a = Msg().bytes(1, name).num(20, 7);
    for (int64_t x : v) a.num(8, uint64_t(x));
    return a;
}
// Type 1 is FLOAT, with the value in fixed-32 field 2.
Msg attr_float(std::string_view name, float v) { return Msg().bytes(1, name).num(20, 1).f32(2, v); }

// A float tensor of the given dimensions (contents not read), or an int64 one holding `ints`.
Msg tensor(std::string_view name, const Ints& dims, const Ints* ints = nullptr) {
    // A TensorProto: dims in field 1 (one entry each), the data type in field 2 (7 int64, 1
    // float), the name in field 8 and raw_data in field 9.
    Msg t;
    for (int64_t d : dims) t.num(1, uint64_t(d));
    t.num(2, ints ? 7 : 1).bytes(8, name);
    std::string raw;
    if (ints) {
        // Each int64 is written as eight bytes, lowest byte first.
        for (int64_t v : *ints)
            for (int k = 0; k < 8; ++k) raw += char(uint64_t(v) >> (8 * k));
    } else {
        // Float contents are all zero and sized from the dimensions. {16, 3} gives 48 elements, or
        // 192 bytes; empty dims leave n at 1, so 4 bytes.
        int64_t n = 1;
        for (int64_t d : dims) n *= d;
        raw.assign(size_t(n) * 4, '\0');
    }
    return t.bytes(9, raw);
}
// Always one-dimensional, with its length equal to the number of values.
Msg int_tensor(std::string_view name, const Ints& values) { return tensor(name, {int64_t(values.size())}, &values); }

// A NodeProto: inputs in field 1, outputs in field 2, op_type in field 4, attributes in field 5
// and the domain in field 7. An empty domain is left out, so the node is in the default domain.
Msg node(std::string_view op, std::initializer_list<std::string_view> in, std::initializer_list<std::string_view> out,
         std::initializer_list<Msg> attrs = {}, std::string_view domain = "") {
    Msg n;
    for (auto s : in) n.bytes(1, s);
    for (auto s : out) n.bytes(2, s);
    n.bytes(4, op);
    for (const Msg& a : attrs) n.msg(5, a);
    if (!domain.empty()) n.bytes(7, domain);
    return n;
}

// A ValueInfoProto whose type message holds only an arbitrary string in its field 1, so the cases'
// outcomes cannot depend on declared types.
Msg value_info(std::string_view name) { return Msg().bytes(1, name).msg(2, Msg().bytes(1, "type not read")); }

// By default the graph has one input x, one output y and opset 13; cases override these fields
// where needed.
struct Model {
    std::vector<Msg> nodes, inits;
    std::vector<std::string> inputs{"x"}, outputs{"y"};
    int64_t opset = 13;

    // Nodes are written in vector order, so a case's node order is the order the reader sees.
    // Initializers follow the name, and inputs and outputs come last.
    std::string bytes() const {
        Msg g;
        for (const Msg& n : nodes) g.msg(1, n);
        g.bytes(2, "g");
        for (const Msg& t : inits) g.msg(5, t);
        for (const auto& i : inputs) g.msg(11, value_info(i));
        for (const auto& o : outputs) g.msg(12, value_info(o));
        // ModelProto: ir_version 8 in field 1, producer in field 2, the graph in field 7 and a
        // single opset_import in field 8 with an empty (default) domain.
        return Msg().num(1, 8).bytes(2, "test").msg(7, g).msg(8, Msg().bytes(1, "").num(2, uint64_t(opset))).b;
    }
};

// A single-node model that keeps the default x input and y output.
Model one(Msg n, std::vector<Msg> inits = {}) { return Model{{std::move(n)}, std::move(inits)}; }

// True when rowwise_graph finds a graph in the given bytes.
bool rowwise(const std::string& bytes) {
    ModelBytes b(bytes);
    return rowwise_graph(b, 3).has_value();
}

// The two models of the ONNX inference benchmarks, x [N, 1, 16] -> y [N, 1, 3].
Model bench_matmul() { return one(node("MatMul", {"x", "w"}, {"y"}), {tensor("w", {16, 3})}); }
// x·w1 + c1, then Relu, then ·w2 + c2, taking 16 features through 256 hidden units to 3 outputs.
Model bench_mlp() {
    return Model{{node("MatMul", {"x", "w1"}, {"h0"}), node("Add", {"h0", "c1"}, {"h1"}), node("Relu", {"h1"}, {"h2"}),
                  node("MatMul", {"h2", "w2"}, {"h3"}), node("Add", {"h3", "c2"}, {"y"})},
                 {tensor("w1", {16, 256}), tensor("c1", {256}), tensor("w2", {256, 3}), tensor("c2", {3})}};
}

// rows_apart is the expected value of has_value() from rowwise_graph.
struct Case {
    const char* name;
    Model model;
    bool rows_apart;
};

// Takes the model by value and returns the changed copy, leaving the caller's model untouched.
Model with_opset(Model m, int64_t opset) {
    m.opset = opset;
    return m;
}

}  // namespace

// x is [N, 1, 16], so axis 0 (or -3) is the batch rows and axes 1 and 2 (or -2 and -1) lie within
// a row. Every case after the blank line expects no graph.
TEST(OnnxGraph, RowsApartOnlyWhenEveryNodeKeepsThem) {
    // zero_rest is a Reshape shape that keeps dimension 0 and infers the rest. rest_only instead
    // infers the leading dimension from a fixed 16. axes_m1 names the last axis.
    const Ints two{2}, zero_rest{0, -1}, rest_only{-1, 16}, zero{0}, axes_m1{-1};
    const Case cases[] = {
        {"bench MatMul", bench_matmul(), true},
        {"bench MLP", bench_mlp(), true},
        {"no nodes: y is x", Model{{}, {}, {"x"}, {"x"}}, true},
        {"Flatten then Gemm with a bias",
         Model{{node("Flatten", {"x"}, {"f"}), node("Gemm", {"f", "w", "c"}, {"y"}, {attr_int("transB", 1)})},
               {tensor("w", {3, 16}), tensor("c", {3})}},
         true},
        {"softmax over the last axis", one(node("Softmax", {"x"}, {"y"}, {attr_int("axis", -1)})), true},
        {"softmax's default axis from opset 13", one(node("LogSoftmax", {"x"}, {"y"})), true},
        {"softmax's default axis before opset 13", with_opset(one(node("Softmax", {"x"}, {"y"})), 11), true},
        {"x minus its own mean",
         Model{{node("ReduceMean", {"x"}, {"m"}, {attr_ints("axes", {-1})}), node("Sub", {"x", "m"}, {"y"})}},
         true},
        {"sum over a constant axes input", one(node("ReduceSum", {"x", "a"}, {"y"}), {int_tensor("a", two)}), true},
        {"reshape that keeps the rows", one(node("Reshape", {"x", "s"}, {"y"}), {int_tensor("s", zero_rest)}), true},
        {"transpose of later axes", one(node("Transpose", {"x"}, {"y"}, {attr_ints("perm", {0, 2, 1})})), true},
        {"constant node with a leading 1",
         Model{{node("Constant", {}, {"k"}, {Msg().bytes(1, "value").num(20, 4).msg(5, tensor("", {1, 1, 16}))}),
                node("Mul", {"x", "k"}, {"y"})}},
         true},
        {"concat along the features", one(node("Concat", {"x", "x"}, {"y"}, {attr_int("axis", -1)})), true},
        {"slice of features",
         one(node("Slice", {"x", "b", "e", "a"}, {"y"}),
             {int_tensor("b", zero), int_tensor("e", two), int_tensor("a", axes_m1)}),
         true},
        {"activation with a float attribute", one(node("LeakyRelu", {"x"}, {"y"}, {attr_float("alpha", 0.1f)})), true},
        {"sum over the features, axis dropped",
         one(node("ReduceSum", {"x", "a"}, {"y"}, {attr_int("keepdims", 0)}), {int_tensor("a", two)}), true},
        {"reduction without axes left undone",
         one(node("ReduceSum", {"x"}, {"y"}, {attr_int("noop_with_empty_axes", 1)})), true},

        {"mean over the rows", Model{{node("ReduceMean", {"x"}, {"m"}, {attr_ints("axes", {0})}),
                                      node("Sub", {"x", "m"}, {"y"})}},
         false},
        {"mean over the rows counted from the end", one(node("ReduceMean", {"x"}, {"y"}, {attr_ints("axes", {-3})})),
         false},
        {"reduction without axes", one(node("ReduceMax", {"x"}, {"y"})), false},
        {"sum over axes given as rows", one(node("ReduceSum", {"x", "x"}, {"y"})), false},
        {"softmax over the rows", one(node("Softmax", {"x"}, {"y"}, {attr_int("axis", 0)})), false},
        {"softmax over the rows counted from the end", one(node("Softmax", {"x"}, {"y"}, {attr_int("axis", -3)})),
         false},
        {"softmax's default axis on rank-1 rows",
         Model{{node("ReduceSum", {"x", "a"}, {"r"}, {attr_int("keepdims", 0)}), node("Softmax", {"r"}, {"y"})},
               {int_tensor("a", {1, 2})}},
         false},
        {"argmax's default axis", one(node("ArgMax", {"x"}, {"y"})), false},
        // A yes/no attribute holding neither 0 nor 1 (keepdims and noop_with_empty_axes then read "no"): not judged.
        {"keepdims 2", one(node("ReduceSum", {"x", "a"}, {"y"}, {attr_int("keepdims", 2)}), {int_tensor("a", two)}),
         false},
        {"keepdims -1", one(node("ReduceSum", {"x", "a"}, {"y"}, {attr_int("keepdims", -1)}), {int_tensor("a", two)}),
         false},
        {"keepdims 2**31",
         one(node("ReduceSum", {"x", "a"}, {"y"}, {attr_int("keepdims", 1ll << 31)}), {int_tensor("a", two)}), false},
        {"argmax keepdims 2", one(node("ArgMax", {"x"}, {"y"}, {attr_int("axis", -1), attr_int("keepdims", 2)})),
         false},
        {"reduction without axes, noop 2", one(node("ReduceSum", {"x"}, {"y"}, {attr_int("noop_with_empty_axes", 2)})),
         false},
        {"reduction without axes, noop -1",
         one(node("ReduceSum", {"x"}, {"y"}, {attr_int("noop_with_empty_axes", -1)})), false},
        {"Gemm with A transposed",
         Model{{node("Flatten", {"x"}, {"f"}), node("Gemm", {"f", "w"}, {"y"}, {attr_int("transA", 1)})},
               {tensor("w", {2, 3})}},
         false},
        {"reshape with allowzero", one(node("Reshape", {"x", "s"}, {"y"}, {attr_int("allowzero", 1)}),
                                       {int_tensor("s", zero_rest)}),
         false},
        {"shape read as data",
         Model{{node("Shape", {"x"}, {"s"}), node("Cast", {"s"}, {"c"}, {attr_int("to", 1)}),
                node("Add", {"x", "c"}, {"y"})}},
         false},
        {"unknown operator", one(node("Frobnicate", {"x"}, {"y"})), false},
        {"known operator in another domain", one(node("Relu", {"x"}, {"y"}, {}, "com.example")), false},
        {"unknown attribute", one(node("Relu", {"x"}, {"y"}, {attr_int("axis", 1)})), false},
        {"transpose moving the rows", one(node("Transpose", {"x"}, {"y"}, {attr_ints("perm", {1, 0, 2})})), false},
        {"transpose without perm", one(node("Transpose", {"x"}, {"y"})), false},
        {"flatten from axis 0", one(node("Flatten", {"x"}, {"y"}, {attr_int("axis", 0)})), false},
        {"flatten from axis 2", one(node("Flatten", {"x"}, {"y"}, {attr_int("axis", 2)})), false},
        {"reshape inferring the rows", one(node("Reshape", {"x", "s"}, {"y"}), {int_tensor("s", rest_only)}), false},
        {"constant on the left of MatMul", one(node("MatMul", {"w", "x"}, {"y"}), {tensor("w", {4, 1})}), false},
        {"constant with a leading dimension above 1", one(node("Add", {"x", "c"}, {"y"}), {tensor("c", {4, 1, 16})}),
         false},
        {"constant of higher rank", one(node("Add", {"x", "c"}, {"y"}), {tensor("c", {1, 1, 1, 16})}), false},
        {"concat along the rows", one(node("Concat", {"x", "x"}, {"y"}, {attr_int("axis", 0)})), false},
        {"gather's default axis", one(node("Gather", {"x", "i"}, {"y"}), {int_tensor("i", zero)}), false},
        {"slice without axes",
         one(node("Slice", {"x", "b", "e"}, {"y"}), {int_tensor("b", zero), int_tensor("e", two)}), false},
        {"second input left unfed", Model{{node("Add", {"x", "z"}, {"y"})}, {}, {"x", "z"}, {"y"}}, false},
        {"first output a constant", Model{{node("Identity", {"c"}, {"y"})}, {tensor("c", {1, 1, 3})}}, false},
        {"input used before it is made",
         Model{{node("Relu", {"h"}, {"y"}), node("Relu", {"x"}, {"h"})}}, false},
        {"value defined twice", Model{{node("Relu", {"x"}, {"y"}), node("Relu", {"x"}, {"y"})}}, false},
    };
    // Each case is encoded afresh, and the string outlives the ModelBytes view built over it.
    for (const Case& c : cases) {
        const std::string bytes = c.model.bytes();
        ModelBytes b(bytes);
        std::optional<RowwiseGraph> g = rowwise_graph(b, 3);
        EXPECT_EQ(g.has_value(), c.rows_apart) << c.name;
        if (g) {
            // When a graph is found, it must run from x to the model's first output. For "no
            // nodes" that is x->x.
            EXPECT_EQ(g->input + "->" + g->output, "x->" + c.model.outputs[0]) << c.name;
        }
    }
}

TEST(OnnxGraph, ModelLevelFieldsThatAreNotReadAreRefused) {
    const std::string good = bench_matmul().bytes();
    ASSERT_TRUE(rowwise(good));
    // A second graph field (a protobuf parser would merge the two), model functions, a second standard opset import,
    // or none at all.
    std::string graph_again = good + Msg().msg(7, Msg().msg(1, node("Shape", {"x"}, {"s"}))).b;
    // Field 25 of ModelProto is its function list.
    std::string functions = good + Msg().msg(25, Msg().bytes(1, "f")).b;
    std::string two_opsets = good + Msg().msg(8, Msg().bytes(1, "ai.onnx").num(2, 13)).b;
    // An import of a non-standard domain is accepted next to the standard one.
    std::string other_opset = good + Msg().msg(8, Msg().bytes(1, "ai.onnx.ml").num(2, 3)).b;
    EXPECT_FALSE(rowwise(graph_again));
    EXPECT_FALSE(rowwise(functions));
    EXPECT_FALSE(rowwise(two_opsets));
    EXPECT_TRUE(rowwise(other_opset));
    // The same graph with no opset_import field at all, which must be refused.
    Msg g;
    g.msg(1, node("MatMul", {"x", "w"}, {"y"})).msg(5, tensor("w", {16, 3})).msg(11, value_info("x"));
    g.msg(12, value_info("y"));
    EXPECT_FALSE(rowwise(Msg().msg(7, g).b));
}

TEST(OnnxGraph, CutOrDamagedBytesAreNeverRead) {
    const std::string good = bench_matmul().bytes();
    ASSERT_TRUE(rowwise(good));
    // Every proper prefix, the empty one included, must be refused.
    for (size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(rowwise(good.substr(0, n))) << "cut at " << n;
    // Every byte set to values that make lengths, keys and varints go wrong: no read leaves the bytes, and a damage
    // that still reads as a model is judged as one.
    for (size_t i = 0; i < good.size(); ++i)
        for (unsigned char v : {0x00, 0x07, 0x0b, 0x7f, 0x80, 0xff}) {
            // Each single-byte change is read with its result ignored; this loop checks only that
            // reading finishes.
            std::string bad = good;
            bad[i] = char(v);
            ModelBytes b(bad);
            (void)rowwise_graph(b, 3);
        }
    // An eleven-byte varint, a group, a length past the end, a name above the bound, too many dimensions.
    EXPECT_FALSE(rowwise("\x08" + std::string(10, '\xff') + "\x01" + good));
    // 0x1b is field 3 with wire type 3 (start group), and 0x1c is field 3 with wire type 4 (end
    // group).
    EXPECT_FALSE(rowwise(good + std::string("\x1b\x1c", 2)));
    // A field-7 graph whose length prefix claims 2^40 bytes, with none following.
    EXPECT_FALSE(rowwise(good + Msg().key(7, 2).raw_varint(1ull << 40).b));
    Model long_name = bench_matmul();
    // Both the node's input and the initializer use the same 5000-character name, so only its
    // length can cause the refusal.
    long_name.nodes = {node("MatMul", {"x", std::string(5000, 'w')}, {"y"})};
    long_name.inits = {tensor(std::string(5000, 'w'), {16, 3})};
    EXPECT_FALSE(rowwise(long_name.bytes()));
    Model deep = bench_matmul();
    // Sixty-five dimensions, each 1, so the tensor stays four bytes and only the rank is at issue.
    deep.inits = {tensor("w", Ints(65, 1))};
    EXPECT_FALSE(rowwise(deep.bytes()));
}

TEST(OnnxGraph, FileIsReadOnlyAsItWasWhenTheSessionWasBuilt) {
    namespace fs = std::filesystem;
    // The directory name includes the pid so that concurrent test processes do not share files.
    fs::path dir = fs::temp_directory_path() / ("kelvo_onnx_graph_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "m.onnx").string(), bytes = bench_matmul().bytes();
    std::ofstream(path, std::ios::binary) << bytes;
    // seen stands for the file's state when the session was built; the reader is expected to check
    // the file against it.
    struct stat seen;
    ASSERT_EQ(::stat(path.c_str(), &seen), 0);
    std::optional<RowwiseGraph> g = rowwise_graph_of_file(path, seen, 3);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->input + "->" + g->output, "x->y");

    // Rewritten since it was seen (same bytes, a new change time): not read as the session's model.
    struct timespec pause{0, 20'000'000};
    ::nanosleep(&pause, nullptr);
    // Truncates and writes identical bytes, so only the metadata differs from seen.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_FALSE(rowwise_graph_of_file(path, seen, 3));

    // Not a regular file: never opened (a FIFO would block its reader).
    const std::string fifo = (dir / "fifo").string();
    // The FIFO has no writer, so opening it for reading would block. The test expects refusal from
    // the stat result alone.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::stat(fifo.c_str(), &seen), 0);
    EXPECT_FALSE(rowwise_graph_of_file(fifo, seen, 3));
    // Reached only when every ASSERT above has passed.
    fs::remove_all(dir);
}

TEST(OnnxGraph, LargeFilesAreReadThroughTheWindow) {
    // Weights far larger than the read window sit between the nodes and the graph's inputs; they are skipped.
    Model m = bench_matmul();
    // pad holds 300000 floats, or 1,200,000 zero bytes. Initializers go in field 5, so pad sits
    // between the nodes (field 1) and the inputs (field 11).
    m.inits = {tensor("pad", {1, 300000}), tensor("w", {16, 3})};
    const std::string bytes = m.bytes();
    // Guarantees that the file spans more than four read windows.
    ASSERT_GT(bytes.size(), 4 * ModelBytes::kWindow);
    namespace fs = std::filesystem;
    const std::string path = (fs::temp_directory_path() / ("kelvo_onnx_big_" + std::to_string(::getpid()))).string();
    std::ofstream(path, std::ios::binary) << bytes;
    struct stat seen;
    ASSERT_EQ(::stat(path.c_str(), &seen), 0);
    // The file's graph must still be found even though its weights exceed the window.
    EXPECT_TRUE(rowwise_graph_of_file(path, seen, 3));
    fs::remove(path);
}
