// The Arrow C data interface export: every struct is released exactly once, children moved out by a consumer stay
// valid after their parent is released, and exported buffers keep the batch's block alive on their own.
#include "data/arrow_c.hpp"
#include "data/dataset.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace kelvo_data;

namespace {

std::vector<RecordBatch> sample_batches(int n) {
    std::vector<kelvo_core::Tick> ticks;
    for (int i = 0; i < n; ++i)
        ticks.push_back({i, kelvo_core::Price(10.0 + i), -1.0 * i, i % 2 ? kelvo_core::Side::Sell : kelvo_core::Side::Buy});
    return std::move(ticks_to_batches(ticks, 1024)).value();
}

}  // namespace

TEST(DataArrowExport, SchemaDescribesTheFourNonNullableColumnsAndReleasesOnce) {
    ArrowSchema s{};
    arrow::export_schema(&s);
    EXPECT_STREQ(s.format, "+s");
    ASSERT_EQ(s.n_children, 4);
    const char* names[] = {"timestamp", "price", "quantity", "side"};
    const char* formats[] = {"l", "g", "g", "u"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(s.children[i]->name, names[i]);
        EXPECT_STREQ(s.children[i]->format, formats[i]);
        EXPECT_EQ(s.children[i]->flags & ARROW_FLAG_NULLABLE, 0);
    }
    // A consumer moves one child out, then releases the parent and the moved child.
    ArrowSchema moved = *s.children[3];
    s.children[3]->release = nullptr;
    s.release(&s);
    EXPECT_EQ(s.release, nullptr);
    EXPECT_STREQ(moved.name, "side");
    moved.release(&moved);
    EXPECT_EQ(moved.release, nullptr);
}

TEST(DataArrowExport, ArraySharesBuffersAndOutlivesEveryOtherHolder) {
    auto batches = sample_batches(1500);
    RecordBatch slice = batches[1].slice(100, 300);
    const void* ts_buffer = batches[1].data()->timestamp;
    std::weak_ptr<const arrow::BatchData> block = batches[1].data();

    ArrowArray a{};
    arrow::export_batch(slice, &a);
    batches.clear();
    slice = RecordBatch();
    ASSERT_FALSE(block.expired());  // the export alone keeps the block

    EXPECT_EQ(a.length, 300);
    ASSERT_EQ(a.n_children, 4);
    ArrowArray* ts = a.children[0];
    EXPECT_EQ(ts->offset, 100);
    EXPECT_EQ(ts->buffers[1], ts_buffer);
    EXPECT_EQ(static_cast<const int64_t*>(ts->buffers[1])[ts->offset], 1124);
    ArrowArray* side = a.children[3];
    ASSERT_EQ(side->n_buffers, 3);
    const int32_t* off = static_cast<const int32_t*>(side->buffers[1]) + side->offset;
    EXPECT_EQ(std::string(static_cast<const char*>(side->buffers[2]) + off[0], (size_t)(off[1] - off[0])), "buy");

    // Move the side column out, release the parent: the moved child still reads its buffers.
    ArrowArray moved = *a.children[3];
    a.children[3]->release = nullptr;
    a.release(&a);
    EXPECT_EQ(a.release, nullptr);
    ASSERT_FALSE(block.expired());
    const int32_t* moff = static_cast<const int32_t*>(moved.buffers[1]) + moved.offset;
    EXPECT_EQ(std::string(static_cast<const char*>(moved.buffers[2]) + moff[1], (size_t)(moff[2] - moff[1])), "sell");
    moved.release(&moved);
    EXPECT_EQ(moved.release, nullptr);
    EXPECT_TRUE(block.expired());  // the last holder freed the block
}

TEST(DataArrowExport, ColumnStreamArraysEachKeepOnlyTheirOwnBlock) {
    auto batches = std::make_shared<std::vector<RecordBatch>>(sample_batches(2500));
    (*batches)[1] = (*batches)[1].slice(10, 20);
    std::vector<std::weak_ptr<const arrow::BatchData>> blocks;
    for (const RecordBatch& b : *batches) blocks.push_back(b.data());
    const void* side_text = (*batches)[1].data()->side_data;

    ArrowArrayStream s{};
    arrow::export_column_stream(std::move(batches), 3, &s);
    ArrowSchema schema{};
    ASSERT_EQ(s.get_schema(&s, &schema), 0);
    EXPECT_STREQ(schema.format, "u");
    EXPECT_STREQ(schema.name, "side");
    schema.release(&schema);

    ArrowArray arrays[4]{};
    for (ArrowArray& a : arrays) ASSERT_EQ(s.get_next(&s, &a), 0);
    EXPECT_EQ(arrays[3].release, nullptr);  // the end after three batches
    EXPECT_EQ(arrays[1].offset, 10);
    EXPECT_EQ(arrays[1].length, 20);
    ASSERT_EQ(arrays[1].n_buffers, 3);
    EXPECT_EQ(arrays[1].buffers[2], side_text);
    s.release(&s);
    EXPECT_EQ(s.release, nullptr);

    // The stream is gone; each array holds its own block, and releasing one frees that block alone.
    arrays[0].release(&arrays[0]);
    EXPECT_EQ(arrays[0].release, nullptr);
    EXPECT_TRUE(blocks[0].expired());
    EXPECT_FALSE(blocks[1].expired());
    EXPECT_FALSE(blocks[2].expired());
    arrays[2].release(&arrays[2]);
    EXPECT_TRUE(blocks[2].expired());
    const int32_t* off = static_cast<const int32_t*>(arrays[1].buffers[1]) + arrays[1].offset;
    EXPECT_EQ(std::string(static_cast<const char*>(arrays[1].buffers[2]) + off[0], (size_t)(off[1] - off[0])), "buy");
    arrays[1].release(&arrays[1]);
    EXPECT_TRUE(blocks[1].expired());
}

TEST(DataArrowExport, UnreadColumnStreamReleasesEverything) {
    auto batches = std::make_shared<std::vector<RecordBatch>>(sample_batches(3000));
    std::weak_ptr<const arrow::BatchData> last = batches->back().data();
    ArrowArrayStream s{};
    arrow::export_column_stream(std::move(batches), 0, &s);
    ArrowArray first{};
    ASSERT_EQ(s.get_next(&s, &first), 0);
    s.release(&s);
    EXPECT_TRUE(last.expired());  // never handed out: freed with the stream
    EXPECT_EQ(static_cast<const int64_t*>(first.buffers[1])[first.offset + 1023], 1023);
    first.release(&first);
}
