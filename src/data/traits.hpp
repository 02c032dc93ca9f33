// The interface of a market-data source. A source registered with the data service is owned by it alone; its
// operations may be called from several threads at once. A running `query` or `stream` may refer to the source and
// the request until it completes; the stream it yields owns what it needs and outlives both.
#pragma once

#include "data/dataset.hpp"
#include "data/error.hpp"
#include "data/runtime.hpp"
#include "data/types.hpp"

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kelvo_data {

// A finite asynchronous sequence of record batches: each `next` yields a batch, an error item, or nullopt at the end.
class BatchStream {
public:
    virtual ~BatchStream() = default;
    virtual rt::Task<std::optional<Result<RecordBatch>>> next() = 0;
};

// A stream over batches built in advance; it never fails.
class VecBatchStream final : public BatchStream {
public:
    explicit VecBatchStream(std::vector<RecordBatch> batches) : batches_(std::move(batches)) {}
    rt::Task<std::optional<Result<RecordBatch>>> next() override;

private:
    std::vector<RecordBatch> batches_;
    size_t pos_ = 0;
};

using StreamPtr = std::unique_ptr<BatchStream>;

class DataSource {
public:
    virtual ~DataSource() = default;
    // The name the service selects the source by (byte-for-byte equality).
    virtual std::string_view name() const = 0;
    // The source's column descriptions (the service never reads them).
    virtual std::span<const SchemaField> schema() const = 0;
    virtual rt::Task<Result<Dataset>> query(const DataRequest& request) const = 0;
    virtual rt::Task<Result<StreamPtr>> stream(const DataRequest& request) const = 0;
};

}  // namespace kelvo_data
