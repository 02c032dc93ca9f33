// The tick dataset: an immutable, ordered sequence of ticks held as record batches over the tick schema, labelled
// with its source, the request it answers, the SHA-256 of its row texts, a random (v4) id and its build time.
// A `Dataset` is a counted handle on an immutable body: copies (what the data-service cache hands out) keep the
// identity and share everything; every derived view (time window, first/last rows, skip) is built anew with its own
// id, load time and checksum, sharing column data where it slices and copying only the rows a time window selects.
#pragma once

#include "core/id/uuid.hpp"
#include "core/types/market.hpp"
#include "data/arrow.hpp"
#include "data/error.hpp"
#include "data/types.hpp"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kelvo_data {

using arrow::RecordBatch;

inline constexpr uint64_t kBatchRows = 1024;

// The shared tick schema handle (built on first use).
const std::shared_ptr<const arrow::Schema>& dataset_schema();

// Cuts `ticks` in order into batches of max(batch_size, 1) rows (the last holds the rest); no ticks give no batch.
// Fails with Internal "ticks_to_batches try_new: {}" when a batch cannot be formed (side text beyond 32-bit offsets).
Result<std::vector<RecordBatch>> ticks_to_batches(std::span<const kelvo_core::Tick> ticks, uint64_t batch_size);

// The row text "{ts}|{price}|{qty}|\"{Buy|Sell}\";" written at `out`, which must hold kMaxRowText bytes; returns
// the end. Floats in their shortest exact positional form (no exponent), -0, NaN, inf, -inf.
inline constexpr size_t kMaxRowText = 800;
char* write_row_text(char* out, int64_t ts, double price, double qty, std::string_view side);
// The shortest positional text of a float (as above) written at `out` (room for 400 bytes); returns the end.
char* write_float_text(char* out, double v);

// Lower-case hex SHA-256 of the row texts of all rows, batch after batch.
std::string rows_checksum(const std::vector<RecordBatch>& batches);

class Dataset {
public:
    // Takes the batches, source and request; computes checksum, id and load time. Throws only std::bad_alloc and,
    // when the system random source fails, std::runtime_error (no id can be made).
    static Dataset create(std::vector<RecordBatch> batches, std::string source, DataRequest request);
    static Result<Dataset> from_ticks(std::span<const kelvo_core::Tick> ticks, std::string source,
                                      DataRequest request);

    // Rows with start_ts_ns <= timestamp <= end_ts_ns (both inclusive); start after end selects nothing.
    Result<Dataset> by_time_range(int64_t start_ts_ns, int64_t end_ts_ns) const;
    Dataset skip(uint64_t n) const;
    Dataset take(uint64_t n) const;
    Dataset last_n(uint64_t n) const;

    const std::shared_ptr<const arrow::Schema>& schema() const { return body_->schema; }
    const std::vector<RecordBatch>& batches() const { return body_->batches; }
    // The batch list as a counted handle sharing this dataset's body (no copy): it keeps the body alive.
    std::shared_ptr<const std::vector<RecordBatch>> shared_batches() const { return {body_, &body_->batches}; }
    const std::string& source() const { return body_->source; }
    const std::string& checksum() const { return body_->checksum; }
    const DataRequest& request() const { return body_->request; }
    const kelvo_core::Uuid& id() const { return body_->id; }
    int64_t loaded_at_ns() const { return body_->loaded_at_ns; }
    uint64_t len() const { return body_->len; }
    size_t num_batches() const { return body_->batches.size(); }
    bool is_empty() const { return body_->len == 0; }

    // Forward iteration over the rows as core ticks (price and quantity made valid, side read case-blind).
    class RowIterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = kelvo_core::Tick;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = kelvo_core::Tick;

        RowIterator() = default;
        RowIterator(const std::vector<RecordBatch>* b, size_t batch, int64_t row) : b_(b), batch_(batch), row_(row) {
            skip_empty();
        }
        kelvo_core::Tick operator*() const;
        RowIterator& operator++() {
            ++row_;
            skip_empty();
            return *this;
        }
        RowIterator operator++(int) {
            RowIterator t = *this;
            ++*this;
            return t;
        }
        friend bool operator==(const RowIterator& a, const RowIterator& b) {
            return a.batch_ == b.batch_ && a.row_ == b.row_;
        }

    private:
        void skip_empty() {
            while (b_ && batch_ < b_->size() && row_ >= (*b_)[batch_].num_rows()) {
                ++batch_;
                row_ = 0;
            }
        }
        const std::vector<RecordBatch>* b_ = nullptr;
        size_t batch_ = 0;
        int64_t row_ = 0;
    };
    struct Rows {
        const std::vector<RecordBatch>* b;
        RowIterator begin() const { return {b, 0, 0}; }
        RowIterator end() const { return {b, b->size(), 0}; }
    };
    Rows iter_rows() const { return {&body_->batches}; }

private:
    struct Body {
        std::shared_ptr<const arrow::Schema> schema;
        std::vector<RecordBatch> batches;
        std::string source;
        std::string checksum;
        DataRequest request;
        kelvo_core::Uuid id;
        int64_t loaded_at_ns = 0;
        uint64_t len = 0;
    };
    explicit Dataset(std::shared_ptr<const Body> b) : body_(std::move(b)) {}
    Dataset derived(std::vector<RecordBatch> batches) const {
        return create(std::move(batches), body_->source, body_->request);
    }

    std::shared_ptr<const Body> body_;
};

}  // namespace kelvo_data
