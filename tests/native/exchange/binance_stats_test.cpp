// Binance market statistics against a local scripted peer answering the exchange's documented replies.
#include "ops_fixture.hpp"

using namespace kelvo_exchange;
using namespace exchange_test;
using nlohmann::json;

namespace {

// GET /fapi/v1/premiumIndex?symbol=BTCUSDT, as documented.
json premium_index() {
    return {{"symbol", "BTCUSDT"}, {"markPrice", "11793.63104562"}, {"indexPrice", "11781.80495970"},
            {"estimatedSettlePrice", "11781.16138815"}, {"lastFundingRate", "0.00038246"},
            {"interestRate", "0.00010000"}, {"nextFundingTime", 1597392000000}, {"time", 1597370495002}};
}

}  // namespace

TEST_F(OpsTest, BinanceFundingFromThePremiumIndex) {
    Peer peer;
    // Three replies, in order: the object, the same object inside an array, and a 400 refusal.
    peer.script("/fapi/v1/premiumIndex",
                json::array({json_reply(premium_index()), json_reply(json::array({premium_index()})),
                             json_reply({{"code", -1121}, {"msg", "Invalid symbol."}}, 400)}));
    auto a = binance(config(peer.url()), false);
    // The rate is read from lastFundingRate, and the prices and the next funding time from their
    // own fields.
    auto r = run(a->get_funding_rate(Symbol("BTCUSDT")));
    ASSERT_TRUE(r);
    EXPECT_EQ(r.value().symbol, "BTCUSDT");
    EXPECT_EQ(r.value().rate.to_string(), "0.00038246");
    EXPECT_EQ(r.value().mark_price.to_string(), "11793.63104562");
    EXPECT_EQ(r.value().index_price.to_string(), "11781.80495970");
    EXPECT_EQ(r.value().next_funding_ms, 1597392000000);
    auto not_object = run(a->get_funding_rate(Symbol("BTCUSDT")));
    ASSERT_FALSE(not_object);
    // Only an object is accepted; an array, even one holding the documented object, reads as an
    // empty response.
    EXPECT_EQ(not_object.error().display(), "parse error: fundingRate: empty response");
    auto refused = run(a->get_funding_rate(Symbol("BTCUSDT")));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ExchangeError::Kind::ApiError);
    // api_code carries the HTTP status 400 here, not the -1121 from the body.
    EXPECT_EQ(refused.error().api_code(), 400);

    std::vector<Recorded> reqs = peer.requests();
    EXPECT_EQ(reqs[0].query, "symbol=BTCUSDT");
    EXPECT_EQ(reqs[0].header("X-MBX-APIKEY"), "");  // public: no key, no signature
}

TEST_F(OpsTest, BinanceOpenInterestTruncatesTheDecimal) {
    struct Case {
        json value;
        uint64_t contracts;
    };
    // contracts is the integer part of the decimal text: 10659.509 gives 10659 and 0.999 gives 0,
    // and the u64 maximum is kept. A negative, non-decimal, JSON-number or out-of-range value
    // gives 0.
    std::vector<Case> cases = {{"10659.509", 10659}, {"1234", 1234}, {"0.999", 0},  {"-5", 0},
                               {"abc", 0},           {1234, 0},      {"18446744073709551615", 18446744073709551615ull},
                               {"18446744073709551616", 0}};
    Peer peer;
    json replies = json::array();
    for (const Case& c : cases)  // the documented reply, with the value under test
        replies.push_back(json_reply({{"openInterest", c.value}, {"symbol", "BTCUSDT"}, {"time", 1589437530011}}));
    peer.script("/fapi/v1/openInterest", replies);
    auto a = binance(config(peer.url()), false);
    for (const Case& c : cases) {
        auto r = run(a->get_open_interest(Symbol("BTCUSDT")));
        ASSERT_TRUE(r);
        EXPECT_EQ(r.value().contracts, c.contracts) << c.value.dump();
        // notional stays zero in every case.
        EXPECT_TRUE(r.value().notional.is_zero());
        // Each reply's time is below this bound, so passing shows the stamp is taken locally and
        // the reply's time is not used.
        EXPECT_GT(r.value().timestamp_ms, 1700000000000);  // the local clock
    }
}

TEST_F(OpsTest, BinanceLongShortTakesTheLatestPoint) {
    Peer peer;
    // As documented: the numbers are strings, "timestamp" too.
    json point = {{"symbol", "BTCUSDT"}, {"longShortRatio", "0.1960"}, {"longAccount", "0.6622"},
                  {"shortAccount", "0.3378"}, {"timestamp", "1583139600000"}};
    json odd = {{"symbol", "BTCUSDT"}, {"longAccount", "abc"}, {"timestamp", 1583139900000}};
    // Replies, in order: the documented point, an odd point with status 500, a refusal object, and
    // an HTML body with status 200.
    peer.script("/futures/data/globalLongShortAccountRatio",
                json::array({json_reply(json::array({point})), json_reply(json::array({odd}), 500),
                             json_reply({{"code", -1121}, {"msg", "Invalid symbol."}}, 400),
                             json{{"status", 200}, {"body", "<html>maintenance</html>"}}}));
    auto a = binance(config(peer.url()), false);
    auto r = run(a->get_long_short_ratio(Symbol("BTCUSDT")));
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(r.value().long_ratio, 0.6622);
    EXPECT_DOUBLE_EQ(r.value().short_ratio, 0.3378);
    EXPECT_DOUBLE_EQ(r.value().long_short_ratio, 0.1960);
    // Every figure is parsed from its string, including the string timestamp.
    EXPECT_EQ(r.value().timestamp_ms, 1583139600000);
    auto defaults = run(a->get_long_short_ratio(Symbol("BTCUSDT")));  // an array is read whatever the status
    ASSERT_TRUE(defaults);
    // An unparseable or missing field falls back to 0.5 for the long share and to 1.0 for the
    // ratio; a numeric timestamp is read as well.
    EXPECT_DOUBLE_EQ(defaults.value().long_ratio, 0.5);
    EXPECT_DOUBLE_EQ(defaults.value().long_short_ratio, 1.0);
    EXPECT_EQ(defaults.value().timestamp_ms, 1583139900000);
    auto error_object = run(a->get_long_short_ratio(Symbol("BTCUSDT")));
    ASSERT_FALSE(error_object);
    EXPECT_EQ(error_object.error().display(), "parse error: longShortRatio: empty response");
    // A body that is not JSON is a Network error even when the status is 200.
    auto not_json = run(a->get_long_short_ratio(Symbol("BTCUSDT")));
    ASSERT_FALSE(not_json);
    EXPECT_EQ(not_json.error().kind(), ExchangeError::Kind::Network);
    expect_clean(not_json.error());
    // Only the latest point is asked for, with period 5m and limit 1.
    EXPECT_EQ(peer.requests().at(0).query, "symbol=BTCUSDT&period=5m&limit=1");
}

TEST_F(OpsTest, BinanceLeverageBracketsFromNumbersOrTexts) {
    Peer peer;
    // As documented: every figure a JSON number; one object when a symbol is given, else an array.
    json eth = {{"symbol", "ETHUSDT"},
                {"notionalCoef", 1.50},
                {"brackets", json::array({{{"bracket", 1}, {"initialLeverage", 75}, {"notionalCap", 10000},
                                           {"notionalFloor", 0}, {"maintMarginRatio", 0.0065}, {"cum", 0}},
                                          {{"bracket", 2}, {"initialLeverage", 300}, {"notionalCap", "50000.5"},
                                           {"notionalFloor", 10000}, {"maintMarginRatio", "0.01"}, {"cum", 65}}})}};
    json btc = {{"symbol", "BTCUSDT"}, {"brackets", json::array({json::array(), {{"bracket", 1}, {"initialLeverage", 125}}})}};
    // Replies, in order: one object, an array covering three symbols, a JSON string, and a bare
    // 429.
    peer.script("/fapi/v1/leverageBracket", json::array({json_reply(eth), json_reply(json::array({eth, btc, {{"symbol", "X"}}})),
                                                         json_reply("brackets"), json{{"status", 429}}}));
    auto a = binance(config(peer.url()), false);
    auto one = run(a->get_leverage_brackets(Symbol("ETHUSDT")));
    ASSERT_TRUE(one);
    ASSERT_EQ(one.value().size(), 2u);
    const LeverageBracket& b1 = one.value()[0];
    EXPECT_EQ(b1.bracket, 1u);
    // min_leverage is 1 although the reply has no such field.
    EXPECT_EQ(b1.min_leverage, 1);
    EXPECT_EQ(b1.max_leverage, 75);
    // A JSON number cap prints as 10000 and the ratio as 0.0065, and the text figures in bracket 2
    // read the same way.
    EXPECT_EQ(b1.max_notional.to_string(), "10000");
    EXPECT_EQ(b1.maint_margin_ratio.to_string(), "0.0065");
    EXPECT_EQ(one.value()[1].max_leverage, 255);  // saturates, never wraps
    EXPECT_EQ(one.value()[1].max_notional.to_string(), "50000.5");
    EXPECT_EQ(one.value()[1].maint_margin_ratio.to_string(), "0.01");

    auto all = run(a->get_leverage_brackets(Symbol("ETHUSDT")));
    ASSERT_TRUE(all);
    // Brackets from every listed object are flattened, BTCUSDT's included although ETHUSDT was
    // asked for: two from ETH, two from BTC and none from X.
    ASSERT_EQ(all.value().size(), 4u);
    EXPECT_EQ(all.value()[2].bracket, 0u);  // an element that is no object still counts, with defaults
    EXPECT_EQ(all.value()[2].max_leverage, 1);
    EXPECT_EQ(all.value()[3].max_leverage, 125);
    auto text = run(a->get_leverage_brackets(Symbol("ETHUSDT")));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().display(), "parse error: leverageBracket: expected array");
    auto limited = run(a->get_leverage_brackets(Symbol("ETHUSDT")));
    ASSERT_FALSE(limited);
    // Status 429 maps to RateLimited.
    EXPECT_EQ(limited.error().kind(), ExchangeError::Kind::RateLimited);
    // Unlike the funding request, this request carries the API key.
    EXPECT_EQ(peer.requests().at(0).header("X-MBX-APIKEY"), kOpsKey);
}
