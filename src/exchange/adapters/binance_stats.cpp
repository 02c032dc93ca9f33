// Binance market statistics, all on the futures base: funding (premium index), open interest, the global long/short
// account ratio and the leverage brackets. Missing or malformed members read as their defaults; none logs.
#include "exchange/adapters/binance.hpp"
#include "exchange/adapters/readers.hpp"
#include "exchange/query.hpp"

namespace kelvo_exchange::binance {

using adapters::decimal_member;
using adapters::decimal_or_number;
using adapters::ratio_text;
using adapters::i64_member;
using adapters::leverage_value;
using adapters::member;
using adapters::truncated_count;

using kelvo_net::Task;

namespace {

// Local wall-clock milliseconds, used where no time is taken from the reply.
int64_t now_ms() { return kelvo_core::UtcTime::now().ns / 1000000; }

LeverageBracket read_bracket(const Json& b) {
    LeverageBracket out;
    const Json* n = member(b, "bracket");
    // Only an unsigned number is read; a signed, missing or non-numeric bracket keeps the default.
    if (n && n->is_number_unsigned()) out.bracket = (uint32_t)n->get<uint64_t>();  // its low 32 bits
    // No member is read for the minimum; every bracket gets 1.
    out.min_leverage = 1;
    // Missing or unreadable members fall back to a maximum leverage of 1 and a default `Decimal`
    // for the cap and the ratio.
    out.max_leverage = leverage_value(member(b, "initialLeverage")).value_or(1);
    out.max_notional = decimal_or_number(member(b, "notionalCap")).value_or(Decimal());
    out.maint_margin_ratio = decimal_or_number(member(b, "maintMarginRatio")).value_or(Decimal());
    return out;
}

}  // namespace

Task<Result<FundingRate>> BinanceAdapter::get_funding_rate(Symbol symbol) {
    std::string query = Query().add("symbol", symbol.text()).text();
    // A public, unsigned request; on failure the error keeps the HTTP status and the raw body
    // text.
    JsonResult reply = co_await fapi_get_public("/fapi/v1/premiumIndex", std::move(query));
    if (!reply) co_return reply.error();
    const Json& doc = reply.value();
    // Only non-objects are refused; an object missing members still succeeds, with those fields
    // left at their defaults.
    if (!doc.is_object()) co_return ExchangeError::parse_error("fundingRate: empty response");
    FundingRate out;
    out.symbol = symbol.text();
    out.rate = decimal_member(doc, "lastFundingRate");
    out.mark_price = decimal_member(doc, "markPrice");
    out.index_price = decimal_member(doc, "indexPrice");
    // A missing or unreadable next funding time reads as 0.
    out.next_funding_ms = i64_member(doc, "nextFundingTime").value_or(0);
    co_return out;
}

Task<Result<OpenInterest>> BinanceAdapter::get_open_interest(Symbol symbol) {
    std::string query = Query().add("symbol", symbol.text()).text();
    JsonResult reply = co_await fapi_get_public("/fapi/v1/openInterest", std::move(query));
    if (!reply) co_return reply.error();
    OpenInterest out;
    out.symbol = symbol.text();
    const Json* oi = member(reply.value(), "openInterest");
    // Only a string value is read, truncated to a whole count; a numeric or absent member leaves
    // 0.
    if (oi && oi->is_string()) out.contracts = truncated_count(oi->get_ref<const std::string&>()).value_or(0);
    // The local clock at the time of reading, not a time from the reply.
    out.timestamp_ms = now_ms();
    co_return out;
}

Task<Result<LongShortRatio>> BinanceAdapter::get_long_short_ratio(Symbol symbol) {
    std::string url = fapi_base() + "/futures/data/globalLongShortAccountRatio?" +
                      Query().add("symbol", symbol.text()).add("period", "5m").add("limit", "1").text();
    // Named, not temporaries in the awaited call: g++ 12 mishandles those in coroutine frames.
    kelvo_net::HttpRequest request{"GET", url, {}, {}};
    // Every status has its body read, and `read_reply` is not used, so this call never yields
    // `RateLimited`.
    std::function<bool(unsigned)> read_any = [](unsigned) { return true; };
    kelvo_net::HttpResult result = co_await state_->http->send(std::move(request), std::move(read_any));
    if (auto* err = std::get_if<kelvo_net::HttpError>(&result)) co_return network_error(*err, url);
    // The status is not examined: an error reply is an object and fails the array check below.
    JsonResult body = decode_body(std::get<kelvo_net::HttpResponse>(result));
    if (!body) co_return body.error();
    const Json& doc = body.value();
    // The query asks for limit=1, and only `doc[0]` is read.
    if (!doc.is_array() || doc.empty()) co_return ExchangeError::parse_error("longShortRatio: empty response");
    const Json& e = doc[0];
    LongShortRatio out;
    out.symbol = symbol.text();
    // Absent or unreadable values fall back to an even split: 0.5 and 0.5, with a ratio of 1.0.
    out.long_ratio = ratio_text(member(e, "longAccount")).value_or(0.5);
    out.short_ratio = ratio_text(member(e, "shortAccount")).value_or(0.5);
    out.long_short_ratio = ratio_text(member(e, "longShortRatio")).value_or(1.0);
    out.timestamp_ms = i64_member(e, "timestamp").value_or(0);
    co_return out;
}

Task<Result<std::vector<LeverageBracket>>> BinanceAdapter::get_leverage_brackets(Symbol symbol) {
    std::string query = Query().add("symbol", symbol.text()).text();
    JsonResult reply = co_await fapi_get("/fapi/v1/leverageBracket", std::move(query));
    if (!reply) co_return reply.error();
    const Json& doc = reply.value();
    // With a symbol the exchange answers one object; without, an array of them.
    if (!doc.is_array() && !doc.is_object()) co_return ExchangeError::parse_error("leverageBracket: expected array");
    std::vector<LeverageBracket> out;
    auto take = [&](const Json& symbol_entry) {
        const Json* brackets = member(symbol_entry, "brackets");
        if (!brackets || !brackets->is_array()) return;
        for (const Json& b : *brackets) out.push_back(read_bracket(b));
    };
    // An object is read as one symbol entry and an array as several, with brackets appended in
    // order. An entry without a "brackets" array adds nothing, so an empty result is not an error.
    if (doc.is_object()) take(doc);
    else
        for (const Json& e : doc) take(e);
    co_return out;
}

}  // namespace kelvo_exchange::binance
