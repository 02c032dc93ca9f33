#include "data/sources/mock.hpp"

namespace kelvo_data {

rt::Task<std::optional<Result<RecordBatch>>> VecBatchStream::next() {
    if (pos_ >= batches_.size()) co_return std::nullopt;
    co_return std::optional<Result<RecordBatch>>(Result<RecordBatch>(std::move(batches_[pos_++])));
}

namespace sources {

// Builds the dataset from the ticks as they are (the rows are copied into batches); never waits.
rt::Task<Result<Dataset>> MockSource::query(const DataRequest& request) const {
    co_return Dataset::from_ticks(ticks_, name_, request);
}

rt::Task<Result<StreamPtr>> MockSource::stream(const DataRequest&) const {
    auto batches = ticks_to_batches(ticks_, kBatchRows);
    if (!batches) co_return std::move(batches).error();
    co_return StreamPtr(std::make_unique<VecBatchStream>(std::move(batches).value()));
}

}  // namespace sources
}  // namespace kelvo_data
