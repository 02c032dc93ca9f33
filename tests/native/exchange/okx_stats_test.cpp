// OKX market statistics against a local scripted peer answering the exchange's documented replies.
#include "ops_fixture.hpp"

using namespace kelvo_exchange;
using namespace exchange_test;
using nlohmann::json;

namespace {

// Wraps rows in the OKX success envelope (code "0", empty msg) as a 200 JSON reply.
json okx_data(json rows) { return json_reply({{"code", "0"}, {"msg", ""}, {"data", std::move(rows)}}); }

// GET /api/v5/public/funding-rate, as documented.
json funding_row() {
    // fundingTime is the coming settlement and nextFundingTime the one after it; nextFundingRate
    // is empty.
    return {{"fundingRate", "0.0000792386885340"}, {"fundingTime", "1703088000000"}, {"instId", "BTC-USDT-SWAP"},
            {"instType", "SWAP"}, {"method", "next_period"}, {"maxFundingRate", "0.00375"},
            {"minFundingRate", "-0.00375"}, {"nextFundingRate", ""}, {"nextFundingTime", "1703116800000"},
            {"premium", "0.0001"}, {"settFundingRate", "0.0000908175700000"}, {"settState", "settled"},
            {"ts", "1703070685309"}};
}

}  // namespace

TEST_F(OpsTest, OkxFundingWithMarkAndIndexPrices) {
    Peer peer;
    // The second, empty funding-rate reply is for the failing second call.
    peer.script("/api/v5/public/funding-rate", json::array({okx_data(json::array({funding_row()})), okx_data(json::array())}));
    peer.script("/api/v5/public/mark-price",
                okx_data(json::array({{{"instType", "SWAP"}, {"instId", "BTC-USDT-SWAP"}, {"markPx", "43415.2"},
                                       {"ts", "1597026383085"}}})));
    peer.script("/api/v5/market/index-tickers",
                okx_data(json::array({{{"instId", "BTC-USDT"}, {"idxPx", "43350"}, {"high24h", "43649.7"},
                                       {"open24h", "43640.8"}, {"low24h", "43261.9"}, {"ts", "1649419644492"}}})));
    // Public market data, so the adapter is left unconnected and the requests carry no key.
    auto a = okx(config(peer.url()), false);
    auto r = run(a->get_funding_rate(Symbol("BTC-USDT-SWAP")));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r.value().symbol, "BTC-USDT-SWAP");
    EXPECT_EQ(r.value().rate.to_string(), "0.0000792386885340");
    EXPECT_EQ(r.value().next_funding_ms, 1703088000000);  // the coming settlement, not the one after
    EXPECT_EQ(r.value().mark_price.to_string(), "43415.2");
    // The index price comes from the index ticker of the underlying, BTC-USDT, which is queried
    // separately.
    EXPECT_EQ(r.value().index_price.to_string(), "43350");
    auto empty = run(a->get_funding_rate(Symbol("BTC-USDT-SWAP")));
    ASSERT_FALSE(empty);
    // The empty second reply fails before the mark and index prices are asked again.
    EXPECT_EQ(empty.error().display(), "parse error: fundingRate: empty data");

    std::vector<Recorded> reqs = peer.requests();
    // Funding, mark price and index for the first call, then only funding for the failing call.
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[0].query, "instId=BTC-USDT-SWAP");
    EXPECT_EQ(reqs[1].query, "instType=SWAP&instId=BTC-USDT-SWAP");
    // The index query drops the -SWAP suffix from the instrument.
    EXPECT_EQ(reqs[2].query, "instId=BTC-USDT");
    EXPECT_EQ(reqs[0].header("OK-ACCESS-KEY"), "");  // public
}

TEST_F(OpsTest, OkxOpenInterestTruncatesTheDecimal) {
    struct Case {
        json oi;
        uint64_t contracts;
    };
    // oi is truncated toward zero when it is a decimal string, so "12345.6" gives 12345. A
    // negative value, a bare JSON number and text that is not a number all give 0.
    std::vector<Case> cases = {{"5000", 5000}, {"12345.6", 12345}, {"-5", 0}, {12345, 0}, {"x", 0}};
    Peer peer;
    json replies = json::array();
    for (const Case& c : cases)
        replies.push_back(okx_data(json::array({{{"instId", "BTC-USDT-SWAP"}, {"instType", "SWAP"}, {"oi", c.oi},
                                                 {"oiCcy", "555.55"}, {"oiUsd", "50000"}, {"ts", "1597026383085"}}})));
    // A last reply with no rows, for the closing error check.
    replies.push_back(okx_data(json::array()));
    peer.script("/api/v5/public/open-interest", replies);
    auto a = okx(config(peer.url()), false);
    for (const Case& c : cases) {
        auto r = run(a->get_open_interest(Symbol("BTC-USDT-SWAP")));
        ASSERT_TRUE(r);
        EXPECT_EQ(r.value().contracts, c.contracts) << c.oi.dump();
        // The notional is taken from oiCcy, not oiUsd.
        EXPECT_EQ(r.value().notional.to_string(), "555.55");
        EXPECT_EQ(r.value().timestamp_ms, 1597026383085);
    }
    EXPECT_EQ(run(a->get_open_interest(Symbol("BTC-USDT-SWAP"))).error().display(),
              "parse error: openInterest: empty data");
    EXPECT_EQ(peer.requests().at(0).query, "instType=SWAP&instId=BTC-USDT-SWAP");
}

TEST_F(OpsTest, OkxLongShortFromTheLatestRow) {
    Peer peer;
    // Four replies: rows newest first; rows out of order plus one with a malformed timestamp; no
    // rows; and one row whose ratio does not parse.
    peer.script("/api/v5/rubik/stat/contracts/long-short-account-ratio",
                json::array({okx_data(json::array({json::array({"1630502100000", "1.5"}),
                                                   json::array({"1630501800000", "1.35"})})),
                             okx_data(json::array({json::array({"1630501800000", "0.8"}),
                                                   json::array({"1630502100000", "3"}), json::array({"x", "9"})})),
                             okx_data(json::array()), okx_data(json::array({json::array({"1", "abc"})}))}));
    auto a = okx(config(peer.url()), false);
    auto r = run(a->get_long_short_ratio(Symbol("BTC-USDT-SWAP")));
    ASSERT_TRUE(r);
    // The row with the largest timestamp, 1630502100000, is used. Its ratio 1.5 splits into long
    // 1.5/2.5 = 0.6 and short 1/2.5 = 0.4.
    EXPECT_DOUBLE_EQ(r.value().long_short_ratio, 1.5);
    EXPECT_DOUBLE_EQ(r.value().long_ratio, 0.6);
    EXPECT_DOUBLE_EQ(r.value().short_ratio, 0.4);
    EXPECT_EQ(r.value().timestamp_ms, 1630502100000);
    EXPECT_EQ(r.value().symbol, "BTC-USDT-SWAP");
    // Here the latest row comes second. Its ratio 3 gives 3/4 = 0.75 and 1/4 = 0.25, and the row
    // timestamped "x" does not prevent a result.
    auto unordered = run(a->get_long_short_ratio(Symbol("BTC-USDT-SWAP")));
    ASSERT_TRUE(unordered);
    EXPECT_DOUBLE_EQ(unordered.value().long_ratio, 0.75);
    EXPECT_DOUBLE_EQ(unordered.value().short_ratio, 0.25);
    // No rows and a single unparsable ratio both report empty data.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(run(a->get_long_short_ratio(Symbol("BTC-USDT-SWAP"))).error().display(),
                  "parse error: longShortRatio: empty data");
    // The statistic is requested by base currency, the first part of the instrument, over 5-minute
    // periods.
    EXPECT_EQ(peer.requests().at(0).query, "ccy=BTC&period=5m");
}

TEST_F(OpsTest, OkxPositionTiersOneBracketPerRow) {
    Peer peer;
    // Builds one tier row; only the tier number, maxLever, maxSz and mmr vary between rows.
    auto tier = [](json n, json lever, const char* max_sz, const char* mmr) {
        return json{{"baseMaxLoan", "50"}, {"imr", "0.1"}, {"instFamily", "BTC-USDT"}, {"instId", ""},
                    {"maxLever", lever}, {"maxSz", max_sz}, {"minSz", "0"}, {"mmr", mmr}, {"optMgnFactor", "0"},
                    {"quoteMaxLoan", "500000"}, {"tier", n}, {"uly", "BTC-USDT"}};
    };
    // Replies in turn: five tiers, no rows, an envelope without data, and a bare HTTP 429.
    peer.script("/api/v5/public/position-tiers",
                json::array({okx_data(json::array({tier("1", "125", "50", "0.004"), tier("2", 50, "100", "0.005"),
                                                   tier("3", "300", "200", "0.01"), tier("4", "20.5", "300", "0.02"),
                                                   tier(json(), "-1", "400", "0.03")})),
                             okx_data(json::array()), json_reply({{"code", "0"}, {"msg", ""}}),
                             json{{"status", 429}}}));
    auto a = okx(config(peer.url()), false);
    auto r = run(a->get_leverage_brackets(Symbol("BTC-USDT-SWAP")));
    ASSERT_TRUE(r);
    ASSERT_EQ(r.value().size(), 5u);
    // Expected max leverage per row. "125" gives 125 and the JSON number 50 is accepted. "300"
    // comes back as 255, the uint8_t maximum, while "20.5" and "-1" fall back to 1.
    const uint8_t levers[] = {125, 50, 255, 1, 1};
    for (size_t i = 0; i < 5; ++i) {
        // Bracket numbers follow row position, 1 to 5, so the null tier field in the fifth row
        // does not matter.
        EXPECT_EQ(r.value()[i].bracket, i + 1);
        EXPECT_EQ(r.value()[i].min_leverage, 1);
        EXPECT_EQ(r.value()[i].max_leverage, levers[i]) << i;
    }
    // max_notional is the row's maxSz and maint_margin_ratio is its mmr.
    EXPECT_EQ(r.value()[0].max_notional.to_string(), "50");
    EXPECT_EQ(r.value()[0].maint_margin_ratio.to_string(), "0.004");
    // An empty data array gives an empty list, whereas a reply without data is a parse error.
    EXPECT_TRUE(run(a->get_leverage_brackets(Symbol("BTC-USDT-SWAP"))).value().empty());
    EXPECT_EQ(run(a->get_leverage_brackets(Symbol("BTC-USDT-SWAP"))).error().display(),
              "parse error: position-tiers: missing data");
    EXPECT_EQ(run(a->get_leverage_brackets(Symbol("BTC-USDT-SWAP"))).error().kind(), ExchangeError::Kind::RateLimited);
    // Cross-margin swap tiers are requested by instrument family, the symbol without the -SWAP
    // suffix.
    EXPECT_EQ(peer.requests().at(0).query, "instType=SWAP&tdMode=cross&instFamily=BTC-USDT");
}

TEST_F(OpsTest, OkxStatisticsPassTransportErrorsThrough) {
    struct Case {
        json reply;
        ExchangeError::Kind kind;
    };
    // HTTP 401 maps to AuthenticationFailed and 429 (with Retry-After) to RateLimited. Both 502
    // and a 200 carrying a nonzero OKX code map to ApiError.
    std::vector<Case> cases = {{json{{"status", 401}}, ExchangeError::Kind::AuthenticationFailed},
                               {json{{"status", 429}, {"headers", json::array({json::array({"Retry-After", "2"})})}},
                                ExchangeError::Kind::RateLimited},
                               {json{{"status", 502}}, ExchangeError::Kind::ApiError},
                               {json_reply({{"code", "51001"}, {"msg", "Instrument ID does not exist"}}),
                                ExchangeError::Kind::ApiError}};
    Peer peer;
    auto a = okx(config(peer.url()), false);
    for (const Case& c : cases) {
        // Every statistics path gets the same reply for this case, so all four calls are expected
        // to fail the same way.
        for (const char* path : {"/api/v5/public/funding-rate", "/api/v5/public/open-interest",
                                 "/api/v5/rubik/stat/contracts/long-short-account-ratio", "/api/v5/public/position-tiers"})
            peer.script(path, c.reply);
        std::vector<ExchangeError> errors = {run(a->get_funding_rate(Symbol("X-Y-SWAP"))).error(),
                                             run(a->get_open_interest(Symbol("X-Y-SWAP"))).error(),
                                             run(a->get_long_short_ratio(Symbol("X-Y-SWAP"))).error(),
                                             run(a->get_leverage_brackets(Symbol("X-Y-SWAP"))).error()};
        for (const ExchangeError& e : errors) {
            EXPECT_EQ(e.kind(), c.kind) << c.reply.dump();
            // Errors from transport failures must also carry no credentials or query.
            expect_clean(e);
        }
    }
}
