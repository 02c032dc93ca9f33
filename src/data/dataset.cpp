/*
 * Turns tick spans into fixed-size record batches, computes the row-text checksum that labels each
 * dataset, and builds the filtered or sliced views of a dataset. Every dataset passes through
 * create, which hashes the row texts of its batches before taking them, so from_ticks and each
 * view (by_time_range, skip, take, last_n) get a fresh checksum, id and load time. The row texts
 * come from write_row_text, whose floats write_float_text renders without an exponent, and
 * rows_checksum streams them into SHA-256 through a fixed stage buffer. skip, take and last_n
 * share column data through slices, while by_time_range copies the selected rows with gather.
 */
#include "data/dataset.hpp"

#include "core/hash/sha256.hpp"
#include "core/id/uuid_v4.hpp"
#include "core/time/utc.hpp"
#include "data/tick_rules.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace kelvo_data {

using arrow::BatchData;
using kelvo_core::Tick;

const std::shared_ptr<const arrow::Schema>& dataset_schema() { return arrow::tick_schema(); }

// ---- Row texts ----

char* write_float_text(char* out, double v) {
    if (std::isnan(v)) return std::copy_n("NaN", 3, out);
    if (std::isinf(v)) return v > 0 ? std::copy_n("inf", 3, out) : std::copy_n("-inf", 4, out);
    // The sign of zero is kept, so -0.0 is written "-0" and +0.0 is written "0".
    if (v == 0.0) return std::signbit(v) ? std::copy_n("-0", 2, out) : std::copy_n("0", 1, out);
    // Hot path: whole numbers below 2^53 are their own shortest text.
    if (std::fabs(v) < 9007199254740992.0 && v == std::trunc(v))
        return std::to_chars(out, out + 24, (int64_t)v).ptr;
    // Hot path: at most six decimals below 1e9. There the doubles lie closer than 1e-6, so at most one decimal of
    // k <= 6 places reads back as v; the smallest k whose decimal reads back exactly is the shortest text.
    const double a = std::fabs(v);
    // Example: for v = -2.5, k = 1 gives r = 25, and 25 / 10 == 2.5; the text is "-", then 25 / 10
    // = 2, then ".", then the one fraction digit 5, giving "-2.5".
    if (a < 1e9) {
        static constexpr double kPow10[] = {1.0, 10.0, 100.0, 1e3, 1e4, 1e5, 1e6};
        static constexpr int64_t kIPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
        // Trying k from 1 upward returns the first decimal that reads back exactly, and so the
        // shortest one.
        for (int k = 1; k <= 6; ++k) {
            double r = std::nearbyint(a * kPow10[k]);
            if (r / kPow10[k] != a) continue;
            int64_t m = (int64_t)r;
            if (std::signbit(v)) *out++ = '-';
            out = std::to_chars(out, out + 24, m / kIPow10[k]).ptr;
            *out++ = '.';
            // The fraction is written right to left into exactly k places, so its leading zeros
            // stay: for 0.05, k = 2 and m = 5, the integer part is 0 and the places hold "05",
            // giving "0.05".
            int64_t frac = m % kIPow10[k];
            for (int d = k - 1; d >= 0; --d) {
                out[d] = (char)('0' + frac % 10);
                frac /= 10;
            }
            return out + k;
        }
    }
    // Shortest round-trip digits, then laid out positionally (never an exponent).
    char sci[40];
    // Values of 1e9 and above, and smaller ones that need more than six decimals, come here. The
    // scientific form gives the shortest round-trip digits and the exponent, for example
    // "1.2345678e-07".
    char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
    const char* p = sci;
    if (*p == '-') {
        *out++ = '-';
        ++p;
    }
    char digits[24];
    int n = 0;
    // Collects the mantissa digits without the point and leaves p on the 'e'.
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.') digits[n++] = *p;
    int exp10 = 0;
    // std::from_chars accepts a leading '-' but not '+', so a '+' after the 'e' is stepped over.
    std::from_chars(p + 1 + (p[1] == '+'), end, exp10);
    while (n > 1 && digits[n - 1] == '0') --n;
    int point = exp10 + 1;  // digits before the decimal point
    // For 1.2345678e-07, point is -6, so the text is "0.", then six zeros, then the digits:
    // 0.00000012345678.
    if (point <= 0) {
        *out++ = '0';
        *out++ = '.';
        out = std::fill_n(out, -point, '0');
        out = std::copy_n(digits, n, out);
    } else if (point >= n) {
        out = std::copy_n(digits, n, out);
        out = std::fill_n(out, point - n, '0');
    } else {
        // For 1234567890.5, the digits 12345678905 with point 10 give 1234567890.5.
        out = std::copy_n(digits, point, out);
        *out++ = '.';
        out = std::copy_n(digits + point, n - point, out);
    }
    return out;
}

// Gives, for example, 1|2.5|3|"Buy";. Any side text that is_buy_text rejects is written as Sell.
char* write_row_text(char* out, int64_t ts, double price, double qty, std::string_view side) {
    out = std::to_chars(out, out + 24, ts).ptr;
    *out++ = '|';
    out = write_float_text(out, price);
    *out++ = '|';
    out = write_float_text(out, qty);
    *out++ = '|';
    if (is_buy_text(side)) return std::copy_n("\"Buy\";", 6, out);
    return std::copy_n("\"Sell\";", 7, out);
}

// Row texts are staged in a small buffer and fed to the hash in blocks (fewer calls into the digest); the text of the
// whole dataset is never assembled. Together with the float fast paths above this keeps a 1,000,000-row checksum
// near 50 ms (bench/data_bench.py, "data.checksum native").
std::string rows_checksum(const std::vector<RecordBatch>& batches) {
    constexpr size_t kStage = 16384;
    kelvo_core::hash::Sha256 h;
    char stage[kStage];
    char* p = stage;
    for (const RecordBatch& b : batches) {
        const int64_t* ts = b.timestamp();
        const double* price = b.price();
        const double* qty = b.quantity();
        for (int64_t i = 0, n = b.num_rows(); i < n; ++i) {
            // Flushes whenever fewer than kMaxRowText bytes remain, so the room write_row_text
            // asks for is free before each row. Block boundaries don't change the digest, because
            // the hash sees the same byte stream either way.
            if ((size_t)(stage + kStage - p) < kMaxRowText) {
                h.update(stage, (size_t)(p - stage));
                p = stage;
            }
            p = write_row_text(p, ts[i], price[i], qty[i], b.side(i));
        }
    }
    // Hashes the last partial stage; with no rows at all the digest covers an empty input.
    h.update(stage, (size_t)(p - stage));
    return kelvo_core::hash::hex(h.finish());
}

// ---- Batches ----

Result<std::vector<RecordBatch>> ticks_to_batches(std::span<const Tick> ticks, uint64_t batch_size) {
    // chunk is batch_size clamped to [1, ticks.size()]. For an empty span it is 0, and the early
    // return keeps that 0 out of the division in reserve. Example: 2500 ticks at 1024 give batches
    // of 1024, 1024 and 452 rows.
    size_t chunk = batch_size < 1 ? 1 : (batch_size > ticks.size() ? ticks.size() : (size_t)batch_size);
    std::vector<RecordBatch> out;
    if (ticks.empty()) return out;
    out.reserve((ticks.size() + chunk - 1) / chunk);
    for (size_t start = 0; start < ticks.size(); start += chunk) {
        size_t rows = std::min(chunk, ticks.size() - start);
        const Tick* t = ticks.data() + start;
        int64_t side_bytes = 0;
        // Side bytes are counted first, so the block is allocated at its exact size and the 32-bit
        // offset limit is checked before anything is written.
        for (size_t i = 0; i < rows; ++i) side_bytes += (int64_t)side_text(t[i].side).size();
        if (side_bytes > arrow::kMaxSideBytes)
            return DataError::internal("ticks_to_batches try_new: Invalid argument error: the side column holds " +
                                       std::to_string(side_bytes) + " bytes, beyond its 32-bit offsets");
        auto d = BatchData::allocate((int64_t)rows, side_bytes);
        int32_t off = 0;
        for (size_t i = 0; i < rows; ++i) {
            d->timestamp[i] = t[i].ts_ns;
            d->price[i] = t[i].price.value;
            d->quantity[i] = t[i].qty;
            std::string_view s = side_text(t[i].side);
            std::memcpy(d->side_data + off, s.data(), s.size());
            off += (int32_t)s.size();
            // off is the running end of the side text, so entry i + 1 holds where row i ends and
            // row i + 1 begins.
            d->side_offsets[i + 1] = off;
        }
        out.emplace_back(std::move(d));
    }
    return out;
}

namespace {

// Copies the rows of `b` whose mask entry is set into a new block.
RecordBatch gather(const RecordBatch& b, const uint8_t* mask, int64_t selected) {
    // The first pass sizes the side text of the selected rows and the second copies those rows in
    // order. selected must equal the number of set mask entries, because it fixes the new block's
    // row count.
    const int64_t n = b.num_rows();
    int64_t side_bytes = 0;
    for (int64_t i = 0; i < n; ++i)
        if (mask[i]) side_bytes += (int64_t)b.side(i).size();
    auto d = BatchData::allocate(selected, side_bytes);
    const int64_t* ts = b.timestamp();
    const double* price = b.price();
    const double* qty = b.quantity();
    int64_t k = 0;
    int32_t off = 0;
    for (int64_t i = 0; i < n; ++i) {
        if (!mask[i]) continue;
        d->timestamp[k] = ts[i];
        d->price[k] = price[i];
        d->quantity[k] = qty[i];
        std::string_view s = b.side(i);
        std::memcpy(d->side_data + off, s.data(), s.size());
        off += (int32_t)s.size();
        // k advances before the write, so offset entry k holds the end of output row k - 1.
        d->side_offsets[++k] = off;
    }
    return RecordBatch(std::move(d));
}

}  // namespace

// ---- Dataset ----

Dataset Dataset::create(std::vector<RecordBatch> batches, std::string source, DataRequest request) {
    auto body = std::make_shared<Body>();
    // The checksum is taken while the batches are still here, before they move into the body.
    body->checksum = rows_checksum(batches);
    auto id = kelvo_core::uuid_v4();
    // create returns no Result, so a failed id is thrown instead of returned as a DataError.
    if (!id) throw std::runtime_error("the system random source failed: no dataset id can be made");
    body->id = *id;
    body->schema = dataset_schema();
    body->loaded_at_ns = kelvo_core::UtcTime::now().ns;
    uint64_t len = 0;
    for (const RecordBatch& b : batches) len += (uint64_t)b.num_rows();
    body->len = len;
    body->batches = std::move(batches);
    body->source = std::move(source);
    body->request = std::move(request);
    return Dataset(std::move(body));
}

Result<Dataset> Dataset::from_ticks(std::span<const Tick> ticks, std::string source, DataRequest request) {
    // Only batching can fail; exceptions from create pass through.
    auto batches = ticks_to_batches(ticks, kBatchRows);
    if (!batches) return std::move(batches).error();
    return create(std::move(batches).value(), std::move(source), std::move(request));
}

Result<Dataset> Dataset::by_time_range(int64_t start_ts_ns, int64_t end_ts_ns) const {
    std::vector<RecordBatch> out;
    std::vector<uint8_t> mask;
    for (const RecordBatch& b : body_->batches) {
        const int64_t n = b.num_rows();
        // The mask is reused across batches and resized to each batch's row count.
        mask.resize((size_t)n);
        const int64_t* ts = b.timestamp();
        int64_t selected = 0;
        for (int64_t i = 0; i < n; ++i) {  // branch-free, vectorised by the compiler
            uint8_t m = (uint8_t)((ts[i] >= start_ts_ns) & (ts[i] <= end_ts_ns));
            mask[(size_t)i] = m;
            selected += m;
        }
        // Batches with no selected row are dropped; any other batch, even one fully selected, is
        // copied by gather. With start after end every mask entry is 0, and the result has no
        // batches.
        if (selected == 0) continue;
        out.push_back(gather(b, mask.data(), selected));
    }
    return derived(std::move(out));
}

Dataset Dataset::skip(uint64_t n) const {
    // c counts rows still to drop. Example: with batches of 1024 and 1024, skip(1500) drops the
    // first batch, leaving c = 476, then the second becomes slice(476, 548). After that c is 0, so
    // later batches are taken as whole slices.
    uint64_t c = std::min(n, body_->len);
    std::vector<RecordBatch> out;
    for (const RecordBatch& b : body_->batches) {
        uint64_t r = (uint64_t)b.num_rows();
        if (c < r) {
            out.push_back(b.slice((int64_t)c, (int64_t)(r - c)));
            c = 0;
        } else {
            c -= r;
        }
    }
    return derived(std::move(out));
}

Dataset Dataset::take(uint64_t n) const {
    // e counts rows still to take, and the loop stops at 0. Example: take(1500) over batches of
    // 1024 and 1024 gives slice(0, 1024) and slice(0, 476).
    uint64_t e = std::min(n, body_->len);
    std::vector<RecordBatch> out;
    for (size_t i = 0; e > 0 && i < body_->batches.size(); ++i) {
        const RecordBatch& b = body_->batches[i];
        uint64_t f = std::min((uint64_t)b.num_rows(), e);
        out.push_back(b.slice(0, (int64_t)f));
        e -= f;
    }
    return derived(std::move(out));
}

Dataset Dataset::last_n(uint64_t n) const {
    // Example: with len 2048 and n 100 this is skip(1948). When n covers every row, the batch
    // handles are copied into a new dataset with its own id.
    if (n < body_->len) return skip(body_->len - n);
    return derived(body_->batches);
}

// Must not be called at end; skip_empty has already put batch_ and row_ on an existing row. Price
// and quantity pass through valid_price and valid_quantity, and side_of_text reads the side text
// back.
kelvo_core::Tick Dataset::RowIterator::operator*() const {
    const RecordBatch& b = (*b_)[batch_];
    Tick t;
    t.ts_ns = b.timestamp()[row_];
    t.price = valid_price(b.price()[row_]);
    t.qty = valid_quantity(b.quantity()[row_]);
    t.side = side_of_text(b.side(row_));
    return t;
}

}  // namespace kelvo_data
