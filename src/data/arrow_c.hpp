// Export of tick batches through the Apache Arrow C data interface (the ABI-stable ArrowSchema / ArrowArray structs).
// An exported array keeps a counted handle on its batch's block, so the consumer may keep the columns after every
// dataset, the service and its cache are gone; its `release` drops the handle exactly once. Column data are never
// copied: the exported buffers are the block's own.
#pragma once

#include "data/arrow.hpp"

#include <cstdint>

#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE

#define ARROW_FLAG_DICTIONARY_ORDERED 1
#define ARROW_FLAG_NULLABLE 2
#define ARROW_FLAG_MAP_KEYS_SORTED 4

extern "C" {
struct ArrowSchema {
    const char* format;
    const char* name;
    const char* metadata;
    int64_t flags;
    int64_t n_children;
    struct ArrowSchema** children;
    struct ArrowSchema* dictionary;
    void (*release)(struct ArrowSchema*);
    void* private_data;
};

struct ArrowArray {
    int64_t length;
    int64_t null_count;
    int64_t offset;
    int64_t n_buffers;
    int64_t n_children;
    const void** buffers;
    struct ArrowArray** children;
    struct ArrowArray* dictionary;
    void (*release)(struct ArrowArray*);
    void* private_data;
};
}

#endif  // ARROW_C_DATA_INTERFACE

namespace kelvo_data::arrow {

// Fills `out` with the tick schema as a struct type ("+s") of four non-nullable children. Throws std::bad_alloc.
void export_schema(ArrowSchema* out);
// Fills `out` with `batch` as a struct array of four children (offset and length of the slice). Throws std::bad_alloc.
void export_batch(const RecordBatch& batch, ArrowArray* out);

}  // namespace kelvo_data::arrow
