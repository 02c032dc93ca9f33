// Whether an ONNX model answers each row of its input on its own, read from the model file. A batch may go through one
// session run only when every node of the graph is an operator known to keep rows apart (element-wise arithmetic,
// activations, products with constant weights, reductions and softmax over later axes, reshapes that keep the leading
// dimension, ...); anything else (the tensor's shape read as data, reductions over the rows, unknown operators or
// domains, subgraphs) answers "no". The file is outside input: every length, count and string is bounded, and a file
// that cannot be read within those bounds answers "no" as well.
//
// ONNX Runtime's C API does not expose a session's graph, and the protobuf library would have to decode every
// initializer of the model (its weights) to hand us the few fields read here, so this reads the protobuf wire format
// itself: ModelProto -> GraphProto -> NodeProto (op_type, domain, inputs, outputs, attributes) and the names, shapes
// and small integer values of constants, skipping everything else without reading it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct stat;

namespace kelvo_inference {

// Positioned reads over a model's bytes: a file (through a bounded window) or memory.
class ModelBytes {
public:
    explicit ModelBytes(std::string_view memory)
        : data_(reinterpret_cast<const uint8_t*>(memory.data())), size_(memory.size()) {}
    // Reads the open regular file `fd` (not owned) of `size` bytes.
    ModelBytes(int fd, uint64_t size) : fd_(fd), size_(size) {}

    uint64_t size() const { return size_; }
    // `n` bytes at `offset`, valid until the next call; null when they are not all there (or cannot be read).
    const uint8_t* at(uint64_t offset, size_t n);

    static constexpr size_t kWindow = 64 * 1024;  // the largest `n`

private:
    const uint8_t* data_ = nullptr;
    int fd_ = -1;
    uint64_t size_ = 0;
    std::vector<uint8_t> window_;
    uint64_t window_at_ = 0;
};

// The graph's fed input (its first input that is not a constant) and its first output, when the rows of a tensor of
// rank `fed_rank` fed to that input are answered independently, each as a run over that row alone would answer it.
struct RowwiseGraph {
    std::string input;
    std::string output;
};

std::optional<RowwiseGraph> rowwise_graph(ModelBytes& bytes, int fed_rank);

// The same for the file at `path`, which must still be the file `seen` describes (same device, inode, size and
// modification and change times) after it has been read, so what was read is what the session was built from.
std::optional<RowwiseGraph> rowwise_graph_of_file(const std::string& path, const struct stat& seen, int fed_rank);

}  // namespace kelvo_inference
