#include "data/arrow_c.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <new>

namespace kelvo_data::arrow {

namespace {

const char* format_of(Type t) {
    switch (t) {
        case Type::Int64: return "l";
        case Type::Float64: return "g";
        case Type::Boolean: return "b";
        case Type::Utf8: return "u";
    }
    return "u";
}

// ---- Schema: one allocation holds the parent, the four children and the child pointer table. ----

struct SchemaPrivate {
    std::array<ArrowSchema, 4> children{};
    std::array<ArrowSchema*, 4> child_ptrs{};
};

void release_child_schema(ArrowSchema* s) { s->release = nullptr; }  // owned by the parent's block

void release_schema(ArrowSchema* s) {
    if (s->release == nullptr) return;
    auto* priv = static_cast<SchemaPrivate*>(s->private_data);
    // Children moved out by the consumer have been released by it (release set to null); the rest are ours.
    for (ArrowSchema* c : priv->child_ptrs)
        if (c->release != nullptr) c->release(c);
    delete priv;
    s->release = nullptr;
}

// ---- Array: one block per exported batch holds the parent's and the children's structs, the parent's buffer
// table, and a counted handle on the column data (whose own tables the children point at). The parent and each
// child hold one count of the block, so a child that the consumer moves out stays valid after the parent is
// released; the last release frees the block. (One allocation per batch: a dataset hands over ~1,000 batches per
// million rows, bench/data_bench.py.)

struct ArrayBlock {
    std::shared_ptr<const BatchData> data;
    std::atomic<int> holders{5};  // the parent and four children
    std::array<ArrowArray, 4> children{};
    std::array<ArrowArray*, 4> child_ptrs{};
    std::array<const void*, 1> parent_buffers{};
};

void drop_holder(ArrayBlock* block) {
    if (block->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block;
}

void release_child_array(ArrowArray* a) {
    if (a->release == nullptr) return;
    a->release = nullptr;
    drop_holder(static_cast<ArrayBlock*>(a->private_data));
}

void release_array(ArrowArray* a) {
    if (a->release == nullptr) return;
    auto* block = static_cast<ArrayBlock*>(a->private_data);
    // Children moved out by the consumer are released by it (their struct here was marked released on the move).
    for (ArrowArray* c : block->child_ptrs)
        if (c->release != nullptr) c->release(c);
    a->release = nullptr;
    drop_holder(block);
}

void fill_field_schema(const Field& f, ArrowSchema* out) {
    out->format = format_of(f.type);
    out->name = f.name.data();  // static, NUL-terminated literals
    out->metadata = nullptr;
    out->flags = f.nullable ? ARROW_FLAG_NULLABLE : 0;
    out->n_children = 0;
    out->children = nullptr;
    out->dictionary = nullptr;
    out->release = &release_child_schema;  // owns nothing
    out->private_data = nullptr;
}

// ---- Column stream: one column of every batch still to hand out. ----
// Hot path (bench/peers/arrow_handover.py): a million rows leave as ~1,000 arrays per column, so no array costs an
// allocation of its own. The stream's state holds one slot per batch (a counted handle on the batch's block) in a
// single allocation, and each array's buffer table is its block's own; an array's release drops its slot's handle,
// so a chunk kept by the consumer keeps only its own block alive. The state itself lives until the stream and every
// array handed out are released.

struct ColumnStreamState;

constexpr size_t kPrefetchFar = 8, kPrefetchNear = 4;  // arrays ahead (one array takes pyarrow ~0.4 us)

struct ColumnSlot {
    std::shared_ptr<const BatchData> data;
    ColumnStreamState* state = nullptr;
};

struct ColumnStreamState {
    std::shared_ptr<const std::vector<RecordBatch>> batches;  // dropped when the stream is released
    size_t column = 0;
    size_t next = 0;
    std::atomic<int64_t> holders{1};  // the stream and every array not yet released
    std::unique_ptr<ColumnSlot[]> slots;
};

void drop_stream_holder(ColumnStreamState* st) {
    if (st->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete st;
}

void release_stream_column(ArrowArray* a) {
    if (a->release == nullptr) return;
    auto* slot = static_cast<ColumnSlot*>(a->private_data);
    slot->data.reset();
    a->release = nullptr;
    drop_stream_holder(slot->state);
}

int stream_get_schema(ArrowArrayStream* s, ArrowSchema* out) {
    auto* st = static_cast<ColumnStreamState*>(s->private_data);
    fill_field_schema(tick_schema()->fields[st->column], out);
    return 0;
}

int stream_get_next(ArrowArrayStream* s, ArrowArray* out) {
    auto* st = static_cast<ColumnStreamState*>(s->private_data);
    if (st->next == st->batches->size()) {
        out->release = nullptr;  // end of stream
        return 0;
    }
    const std::vector<RecordBatch>& batches = *st->batches;
    // The batches' headers (with their handles' counts) and blocks are scattered in memory: while pyarrow imports
    // this array, ask for those a few arrays ahead (the counts, the column's buffer table, and for the side column
    // the last offset, which pyarrow reads to size a chunk's text).
    if (st->next + kPrefetchFar < batches.size()) {
        const BatchData* d = batches[st->next + kPrefetchFar].data().get();
        // make_shared keeps the counts just before the header, in the same allocation.
        __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(d) - sizeof(void*)));
        __builtin_prefetch(&d->column_buffers[st->column]);
    }
    if (st->column == 3 && st->next + kPrefetchNear < batches.size()) {
        const RecordBatch& ahead = batches[st->next + kPrefetchNear];
        __builtin_prefetch(static_cast<const int32_t*>(ahead.data()->column_buffers[3][1]) + ahead.offset() +
                           ahead.num_rows());
    }
    const RecordBatch& batch = batches[st->next];
    ColumnSlot& slot = st->slots[st->next];
    slot.data = batch.data();
    slot.state = st;
    out->length = batch.num_rows();
    out->null_count = 0;
    out->offset = batch.offset();
    out->n_buffers = st->column == 3 ? 3 : 2;
    out->n_children = 0;
    // The consumer only reads the table (the interface's rule), so the block's const table can be handed out.
    out->buffers = const_cast<const void**>(slot.data->column_buffers[st->column].data());
    out->children = nullptr;
    out->dictionary = nullptr;
    out->release = &release_stream_column;
    out->private_data = &slot;
    st->holders.fetch_add(1, std::memory_order_relaxed);
    ++st->next;
    return 0;
}

const char* stream_last_error(ArrowArrayStream*) { return nullptr; }  // get_next never fails

void release_stream(ArrowArrayStream* s) {
    if (s->release == nullptr) return;
    auto* st = static_cast<ColumnStreamState*>(s->private_data);
    st->batches.reset();  // arrays handed out hold their own blocks
    s->release = nullptr;
    drop_stream_holder(st);
}

}  // namespace

void export_column_stream(std::shared_ptr<const std::vector<RecordBatch>> batches, size_t column,
                          ArrowArrayStream* out) {
    auto priv = std::make_unique<ColumnStreamState>();
    priv->slots = std::make_unique<ColumnSlot[]>(batches->size());
    priv->batches = std::move(batches);
    priv->column = column;
    out->get_schema = &stream_get_schema;
    out->get_next = &stream_get_next;
    out->get_last_error = &stream_last_error;
    out->release = &release_stream;
    out->private_data = priv.release();
}

void export_schema(ArrowSchema* out) {
    const Schema& schema = *tick_schema();
    auto priv = std::make_unique<SchemaPrivate>();
    for (size_t i = 0; i < 4; ++i) {
        ArrowSchema& c = priv->children[i];
        fill_field_schema(schema.fields[i], &c);
        priv->child_ptrs[i] = &c;
    }
    out->format = "+s";
    out->name = "";
    out->metadata = nullptr;
    out->flags = 0;
    out->n_children = 4;
    out->children = priv->child_ptrs.data();
    out->dictionary = nullptr;
    out->release = &release_schema;
    out->private_data = priv.release();
}

void export_batch(const RecordBatch& batch, ArrowArray* out) {
    auto block = std::make_unique<ArrayBlock>();
    block->data = batch.data();
    const BatchData& d = *batch.data();
    for (size_t i = 0; i < 4; ++i) {
        ArrowArray& c = block->children[i];
        c.length = batch.num_rows();
        c.null_count = 0;
        c.offset = batch.offset();
        c.n_buffers = i == 3 ? 3 : 2;
        c.n_children = 0;
        c.buffers = const_cast<const void**>(d.column_buffers[i].data());  // read only by the consumer
        c.children = nullptr;
        c.dictionary = nullptr;
        c.release = &release_child_array;
        c.private_data = block.get();
        block->child_ptrs[i] = &c;
    }
    block->parent_buffers[0] = nullptr;
    out->length = batch.num_rows();
    out->null_count = 0;
    out->offset = 0;
    out->n_buffers = 1;
    out->n_children = 4;
    out->buffers = block->parent_buffers.data();
    out->children = block->child_ptrs.data();
    out->dictionary = nullptr;
    out->release = &release_array;
    out->private_data = block.release();
}

}  // namespace kelvo_data::arrow
