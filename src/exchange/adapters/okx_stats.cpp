// OKX market statistics over the public path: funding (with the mark and index prices of their own endpoints),
// open interest, the long/short account ratio and the position tiers. Missing or malformed members read as their
// defaults.
#include "exchange/adapters/okx.hpp"
#include "exchange/adapters/readers.hpp"
#include "exchange/query.hpp"

#include <cmath>

namespace kelvo_exchange::okx {

using adapters::decimal_member;
using adapters::ratio_text;
using adapters::leverage_value;
using adapters::member;
using adapters::parse_i64;
using adapters::parse_u64;
using adapters::truncated_count;

using kelvo_net::Task;

namespace {

// Returns null when "data" is missing, not an array or empty.
const Json* first_row(const Json& doc) {
    const Json* data = member(doc, "data");
    if (!data || !data->is_array() || data->empty()) return nullptr;
    return &(*data)[0];
}

// The instrument family of a swap: BTC-USDT-SWAP -> BTC-USDT; other ids unchanged.
std::string family(std::string inst_id) {
    // Only a trailing "-SWAP" is removed: ETH-USD-SWAP becomes ETH-USD.
    if (inst_id.ends_with("-SWAP")) inst_id.resize(inst_id.size() - 5);
    return inst_id;
}

// A JSON string of digits (or a JSON integer) as a signed 64-bit value.
std::optional<int64_t> ts_value(const Json& v) {
    // Digit strings go through parse_i64. Unsigned integers above INT64_MAX and floating-point
    // numbers give none.
    if (v.is_string()) return parse_i64(v.get_ref<const std::string&>());
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
    if (v.is_number_unsigned() && v.get<uint64_t>() <= (uint64_t)INT64_MAX) return (int64_t)v.get<uint64_t>();
    return std::nullopt;
}

// A ratio as text or as a JSON number; "inf", "nan", hexadecimal forms and negative values are none.
std::optional<double> ratio_value(const Json* v) {
    // Text forms are tried first. A JSON number is accepted only when it is finite and not
    // negative.
    if (auto r = ratio_text(v)) return r;
    if (v && v->is_number()) {
        double d = v->get<double>();
        if (std::isfinite(d) && d >= 0) return d;
    }
    return std::nullopt;
}

}  // namespace

// Makes three public requests in order, for the rate, mark price and index price, and any failure
// fails the call. An empty mark or index reply leaves that price at its default.
Task<Result<FundingRate>> OkxAdapter::get_funding_rate(Symbol symbol) {
    const std::string& inst = symbol.text();
    std::string funding_path = with_query("/api/v5/public/funding-rate", Query().add("instId", inst));
    JsonResult funding = co_await send_okx_public(std::move(funding_path));
    if (!funding) co_return funding.error();
    const Json* row = first_row(funding.value());
    if (!row) co_return ExchangeError::parse_error("fundingRate: empty data");
    FundingRate out;
    out.symbol = inst;
    out.rate = decimal_member(*row, "fundingRate");
    // "fundingTime" is the settlement the current rate applies to; "nextFundingTime" the one after it.
    const Json* ft = member(*row, "fundingTime");
    // A missing or non-string fundingTime, or one that does not parse, gives 0.
    out.next_funding_ms = ft && ft->is_string() ? parse_i64(ft->get_ref<const std::string&>()).value_or(0) : 0;

    std::string mark_path = with_query("/api/v5/public/mark-price", Query().add("instType", "SWAP").add("instId", inst));
    JsonResult mark = co_await send_okx_public(std::move(mark_path));
    if (!mark) co_return mark.error();
    if (const Json* m = first_row(mark.value())) out.mark_price = decimal_member(*m, "markPx");

    // The index price is requested by family, so BTC-USDT-SWAP asks for BTC-USDT.
    std::string index_path = with_query("/api/v5/market/index-tickers", Query().add("instId", family(inst)));
    JsonResult index = co_await send_okx_public(std::move(index_path));
    if (!index) co_return index.error();
    if (const Json* i = first_row(index.value())) out.index_price = decimal_member(*i, "idxPx");
    co_return out;
}

Task<Result<OpenInterest>> OkxAdapter::get_open_interest(Symbol symbol) {
    std::string path =
        with_query("/api/v5/public/open-interest", Query().add("instType", "SWAP").add("instId", symbol.text()));
    JsonResult reply = co_await send_okx_public(std::move(path));
    if (!reply) co_return reply.error();
    const Json* row = first_row(reply.value());
    if (!row) co_return ExchangeError::parse_error("openInterest: empty data");
    OpenInterest out;
    out.symbol = symbol.text();
    const Json* oi = member(*row, "oi");
    // A missing or unreadable oi leaves contracts at 0. The notional comes from oiCcy.
    if (oi && oi->is_string()) out.contracts = truncated_count(oi->get_ref<const std::string&>()).value_or(0);
    out.notional = decimal_member(*row, "oiCcy");
    const Json* ts = member(*row, "ts");
    out.timestamp_ms = ts && ts->is_string() ? parse_i64(ts->get_ref<const std::string&>()).value_or(0) : 0;
    co_return out;
}

Task<Result<LongShortRatio>> OkxAdapter::get_long_short_ratio(Symbol symbol) {
    // Takes the text before the first dash: BTC-USDT-SWAP gives BTC. An id without a dash is used
    // whole.
    std::string ccy = symbol.text().substr(0, symbol.text().find('-'));
    std::string path = with_query("/api/v5/rubik/stat/contracts/long-short-account-ratio",
                                  Query().add("ccy", ccy).add("period", "5m"));
    JsonResult reply = co_await send_okx_public(std::move(path));
    if (!reply) co_return reply.error();
    const Json* data = member(reply.value(), "data");
    if (!data || !data->is_array() || data->empty()) co_return ExchangeError::parse_error("longShortRatio: empty data");
    if ((*data)[0].is_object()) {
        // Rows as objects: the first row's "longRatio", "shortRatio" and "ts".
        const Json& row = (*data)[0];
        LongShortRatio out;
        out.symbol = symbol.text();
        // Each side defaults to 0.5 when missing or invalid, so a row lacking both gives a ratio
        // of 1.
        out.long_ratio = ratio_value(member(row, "longRatio")).value_or(0.5);
        out.short_ratio = ratio_value(member(row, "shortRatio")).value_or(0.5);
        // Example: 0.6 long and 0.4 short give 1.5. A short ratio of 0 gives 1.0 instead of a
        // division by zero.
        out.long_short_ratio = out.short_ratio > 0 ? out.long_ratio / out.short_ratio : 1.0;
        const Json* ts = member(row, "ts");
        out.timestamp_ms = ts && ts->is_string() ? parse_i64(ts->get_ref<const std::string&>()).value_or(0) : 0;
        co_return out;
    }
    // Rows are [ts, ratio] (newest first as documented, but the largest ts wins whatever the order).
    std::optional<int64_t> best_ts;
    // Holds the ratio of the newest valid row found so far.
    double ratio = 0;
    for (const Json& row : *data) {
        // Rows that are not arrays of at least two entries, or whose ts or ratio do not read, are
        // skipped.
        if (!row.is_array() || row.size() < 2) continue;
        std::optional<int64_t> ts = ts_value(row[0]);
        std::optional<double> r = ratio_value(&row[1]);
        if (!ts || !r) continue;
        // A strictly greater ts replaces the kept row, so on equal timestamps the earlier row
        // stays.
        if (!best_ts || *ts > *best_ts) {
            best_ts = ts;
            ratio = *r;
        }
    }
    // Data holding no valid row is a parse error.
    if (!best_ts) co_return ExchangeError::parse_error("longShortRatio: empty data");
    LongShortRatio out;
    out.symbol = symbol.text();
    out.long_short_ratio = ratio;
    // Splits the ratio into shares summing to 1: a ratio of 1.5 gives long 0.6 and short 0.4.
    out.long_ratio = ratio / (1 + ratio);
    out.short_ratio = 1 / (1 + ratio);
    out.timestamp_ms = *best_ts;
    co_return out;
}

// Asks for the cross-margin swap tiers of the symbol's family. Minimum leverage is always 1, and a
// missing maxLever reads as 1.
Task<Result<std::vector<LeverageBracket>>> OkxAdapter::get_leverage_brackets(Symbol symbol) {
    std::string path = with_query("/api/v5/public/position-tiers", Query()
                                                                      .add("instType", "SWAP")
                                                                      .add("tdMode", "cross")
                                                                      .add("instFamily", family(symbol.text())));
    JsonResult reply = co_await send_okx_public(std::move(path));
    if (!reply) co_return reply.error();
    const Json* data = member(reply.value(), "data");
    if (!data || !data->is_array()) co_return ExchangeError::parse_error("position-tiers: missing data");
    std::vector<LeverageBracket> out;
    uint32_t position = 0;
    for (const Json& t : *data) {
        ++position;
        LeverageBracket b;
        const Json* tier = member(t, "tier");
        std::optional<uint64_t> n = tier && tier->is_string() ? parse_u64(tier->get_ref<const std::string&>())
                                                              : std::nullopt;
        // The tier number comes from "tier" when it parses and fits 32 bits. Otherwise the 1-based
        // row position is used, so a second row without a tier gets 2.
        b.bracket = n && *n <= UINT32_MAX ? (uint32_t)*n : position;
        b.min_leverage = 1;
        b.max_leverage = leverage_value(member(t, "maxLever")).value_or(1);
        b.max_notional = decimal_member(t, "maxSz");
        b.maint_margin_ratio = decimal_member(t, "mmr");
        out.push_back(std::move(b));
    }
    co_return out;
}

}  // namespace kelvo_exchange::okx
