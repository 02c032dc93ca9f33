/*
 * Builds the shared tick schema once and carves each batch's four columns and side text out of one
 * aligned allocation; make_shared creates the header, and the destructor frees the block.
 */
#include "data/arrow.hpp"

#include <cstdlib>
#include <new>

namespace kelvo_data::arrow {

const std::shared_ptr<const Schema>& tick_schema() {
    static const std::shared_ptr<const Schema> schema = std::make_shared<const Schema>(Schema{{{
        {"timestamp", Type::Int64},
        {"price", Type::Float64},
        {"quantity", Type::Float64},
        {"side", Type::Utf8},
    }}});
    return schema;
}

namespace {
constexpr size_t kAlign = 64;  // Arrow's recommended buffer alignment
size_t round_up(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }
}  // namespace

std::shared_ptr<BatchData> BatchData::allocate(int64_t rows, int64_t side_bytes) {
    size_t n = (size_t)rows;
    // Each region is rounded up to 64 bytes, and offsets need rows + 1 entries: 3 rows take 64
    // bytes for timestamps (24 rounded up) and 64 for offsets (16 rounded up).
    size_t ts = round_up(n * 8), f = round_up(n * 8), off = round_up((n + 1) * 4), txt = round_up((size_t)side_bytes);
    size_t total = ts + 2 * f + off + txt;
    // Every part is a multiple of the alignment, as aligned_alloc requires of the size; zero rows
    // still get one 64-byte block.
    void* block = std::aligned_alloc(kAlign, total == 0 ? kAlign : total);
    if (block == nullptr) throw std::bad_alloc();
    // One allocation holds the header and its handle's counts (a consumer walking the batches reads both).
    std::shared_ptr<BatchData> d;
    try {
        d = std::make_shared<BatchData>(Key{});
    } catch (...) {
        // Nothing owns the block yet, so it is freed here.
        std::free(block);
        throw;
    }
    d->block_ = block;
    auto* p = static_cast<char*>(block);
    d->rows = rows;
    d->timestamp = reinterpret_cast<int64_t*>(p);
    d->price = reinterpret_cast<double*>(p + ts);
    d->quantity = reinterpret_cast<double*>(p + ts + f);
    d->side_offsets = reinterpret_cast<int32_t*>(p + ts + 2 * f);
    d->side_data = p + ts + 2 * f + off;
    d->side_offsets[0] = 0;
    // Validity buffers stay null because no column is nullable; only the side column has a third,
    // text buffer.
    d->column_buffers = {{{nullptr, d->timestamp, nullptr},
                          {nullptr, d->price, nullptr},
                          {nullptr, d->quantity, nullptr},
                          {nullptr, d->side_offsets, d->side_data}}};
    return d;
}

BatchData::~BatchData() { std::free(block_); }

}  // namespace kelvo_data::arrow
