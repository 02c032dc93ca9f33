#include "data/arrow_c.hpp"

#include <array>
#include <memory>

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

// ---- Array: the parent owns a counted handle on the block, the children and their buffer tables. ----

struct ArrayPrivate {
    std::shared_ptr<const BatchData> data;
    std::array<ArrowArray, 4> children{};
    std::array<ArrowArray*, 4> child_ptrs{};
    std::array<const void*, 1> parent_buffers{};
};

// Each child owns its buffer table and a handle of its own, so a child that the consumer moves out stays valid
// after the parent is released.
struct ChildPrivate {
    std::shared_ptr<const BatchData> data;
    std::array<const void*, 3> buffers{};
};

void release_child_array(ArrowArray* a) {
    if (a->release == nullptr) return;
    delete static_cast<ChildPrivate*>(a->private_data);
    a->release = nullptr;
}

void release_array(ArrowArray* a) {
    if (a->release == nullptr) return;
    auto* priv = static_cast<ArrayPrivate*>(a->private_data);
    for (ArrowArray* c : priv->child_ptrs)
        if (c->release != nullptr) c->release(c);
    delete priv;
    a->release = nullptr;
}

}  // namespace

void export_schema(ArrowSchema* out) {
    const Schema& schema = *tick_schema();
    auto priv = std::make_unique<SchemaPrivate>();
    for (size_t i = 0; i < 4; ++i) {
        ArrowSchema& c = priv->children[i];
        c.format = format_of(schema.fields[i].type);
        c.name = schema.fields[i].name.data();  // static, NUL-terminated literals
        c.metadata = nullptr;
        c.flags = schema.fields[i].nullable ? ARROW_FLAG_NULLABLE : 0;
        c.n_children = 0;
        c.children = nullptr;
        c.dictionary = nullptr;
        c.release = &release_child_schema;
        c.private_data = nullptr;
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
    auto priv = std::make_unique<ArrayPrivate>();
    priv->data = batch.data();
    const BatchData& d = *batch.data();
    std::array<std::unique_ptr<ChildPrivate>, 4> child_privs;
    for (auto& cp : child_privs) cp = std::make_unique<ChildPrivate>(ChildPrivate{batch.data(), {}});
    child_privs[0]->buffers = {nullptr, d.timestamp, nullptr};
    child_privs[1]->buffers = {nullptr, d.price, nullptr};
    child_privs[2]->buffers = {nullptr, d.quantity, nullptr};
    child_privs[3]->buffers = {nullptr, d.side_offsets, d.side_data};
    for (size_t i = 0; i < 4; ++i) {
        ArrowArray& c = priv->children[i];
        c.length = batch.num_rows();
        c.null_count = 0;
        c.offset = batch.offset();
        c.n_buffers = i == 3 ? 3 : 2;
        c.n_children = 0;
        c.buffers = child_privs[i]->buffers.data();
        c.children = nullptr;
        c.dictionary = nullptr;
        c.release = &release_child_array;
        c.private_data = child_privs[i].release();
        priv->child_ptrs[i] = &c;
    }
    priv->parent_buffers[0] = nullptr;
    out->length = batch.num_rows();
    out->null_count = 0;
    out->offset = 0;
    out->n_buffers = 1;
    out->n_children = 4;
    out->buffers = priv->parent_buffers.data();
    out->children = priv->child_ptrs.data();
    out->dictionary = nullptr;
    out->release = &release_array;
    out->private_data = priv.release();
}

}  // namespace kelvo_data::arrow
