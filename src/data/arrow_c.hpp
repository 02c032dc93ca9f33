// Export of tick batches through the Apache Arrow C data interface (the ABI-stable ArrowSchema / ArrowArray structs).
// An exported array keeps a counted handle on its batch's block, so the consumer may keep the columns after every
// dataset, the service and its cache are gone; its `release` drops the handle exactly once. Column data are never
// copied: the exported buffers are the block's own.
#pragma once

#include "data/arrow.hpp"

#include <cstdint>
#include <memory>
#include <vector>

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

#ifndef ARROW_C_STREAM_INTERFACE
#define ARROW_C_STREAM_INTERFACE

extern "C" {
struct ArrowArrayStream {
    int (*get_schema)(struct ArrowArrayStream*, struct ArrowSchema* out);
    int (*get_next)(struct ArrowArrayStream*, struct ArrowArray* out);
    const char* (*get_last_error)(struct ArrowArrayStream*);
    void (*release)(struct ArrowArrayStream*);
    void* private_data;
};
}

#endif  // ARROW_C_STREAM_INTERFACE

namespace kelvo_data::arrow {

// Fills `out` with the tick schema as a struct type ("+s") of four non-nullable children. Throws std::bad_alloc.
void export_schema(ArrowSchema* out);
// Fills `out` with `batch` as a struct array of four children (offset and length of the slice). Throws std::bad_alloc.
void export_batch(const RecordBatch& batch, ArrowArray* out);
// Fills `out` with a stream of column `column` of `batches`, one array per batch in order (buffers shared, never
// copied); its schema is that column's field. The stream holds the batch list until it is released.
void export_column_stream(std::shared_ptr<const std::vector<RecordBatch>> batches, size_t column,
                          ArrowArrayStream* out);

}  // namespace kelvo_data::arrow
