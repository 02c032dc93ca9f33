// Columnar storage of tick rows in the Apache Arrow memory layout, for the one four-column tick schema
// (timestamp int64, price float64, quantity float64, side utf8 with 32-bit offsets; all non-nullable).
// A `BatchData` is one immutable, 64-byte-aligned block holding the four columns of its rows; a `RecordBatch` is a
// reference-counted handle on a block plus a row offset and length, so copies and slices share the column data and
// the last holder frees it. The Arrow C data interface export of these batches is in arrow_c.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace kelvo_data::arrow {

enum class Type : uint8_t { Int64, Float64, Boolean, Utf8 };

struct Field {
    std::string_view name;
    Type type;
    bool nullable = false;
};

struct Schema {
    std::array<Field, 4> fields;
};

// The process-wide tick schema: "timestamp" Int64, "price" Float64, "quantity" Float64, "side" Utf8. Built on first
// use (thread-safe static), then shared by handle.
const std::shared_ptr<const Schema>& tick_schema();

class BatchData {
public:
    // A block for `rows` rows and `side_bytes` bytes of side text; the caller fills every column before sharing it.
    // Throws std::bad_alloc when the memory cannot be had.
    static std::shared_ptr<BatchData> allocate(int64_t rows, int64_t side_bytes);
    ~BatchData();
    BatchData(const BatchData&) = delete;
    BatchData& operator=(const BatchData&) = delete;

    int64_t rows = 0;
    int64_t* timestamp = nullptr;
    double* price = nullptr;
    double* quantity = nullptr;
    int32_t* side_offsets = nullptr;  // rows + 1 entries, starting at 0
    char* side_data = nullptr;
    // Each column's buffer table in the Arrow C data interface (validity, values[, text]), fixed at allocation:
    // an exported column array points at its table here instead of carrying a copy.
    std::array<std::array<const void*, 3>, 4> column_buffers{};

private:
    class Key {  // only allocate() makes blocks
        friend class BatchData;
        Key() = default;
    };

public:
    explicit BatchData(Key) {}

private:
    void* block_ = nullptr;
};

// At most this many bytes of side text fit one batch (32-bit offsets).
inline constexpr int64_t kMaxSideBytes = INT32_MAX;

class RecordBatch {
public:
    RecordBatch() = default;
    RecordBatch(std::shared_ptr<const BatchData> data, int64_t offset, int64_t length)
        : data_(std::move(data)), offset_(offset), length_(length) {}
    explicit RecordBatch(std::shared_ptr<const BatchData> data)
        : data_(std::move(data)), offset_(0), length_(data_ ? data_->rows : 0) {}

    int64_t num_rows() const { return length_; }
    int64_t offset() const { return offset_; }
    // Rows [offset, offset + length) of this batch, sharing its block. The caller keeps the range inside the batch.
    RecordBatch slice(int64_t offset, int64_t length) const { return {data_, offset_ + offset, length}; }

    const int64_t* timestamp() const { return data_->timestamp + offset_; }
    const double* price() const { return data_->price + offset_; }
    const double* quantity() const { return data_->quantity + offset_; }
    std::string_view side(int64_t row) const {
        const int32_t* o = data_->side_offsets + offset_ + row;
        return {data_->side_data + o[0], (size_t)(o[1] - o[0])};
    }
    const std::shared_ptr<const BatchData>& data() const { return data_; }

private:
    std::shared_ptr<const BatchData> data_;
    int64_t offset_ = 0;
    int64_t length_ = 0;
};

}  // namespace kelvo_data::arrow
