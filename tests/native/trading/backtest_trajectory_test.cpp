/*
 * Tests the backtest side of trading. It covers the signed average price kept by book_fill, the
 * base/quote split of split_symbol, the backtest backend refusing a bad bar before touching its
 * order book, and the exact pretty-printed text of a recorded trajectory. The three namespace
 * aliases all name kelvo_llm::trading.
 */
#include "llm/trading/backtest.hpp"
#include "llm/trading/trajectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

namespace bt = kelvo_llm::trading;
namespace tj = kelvo_llm::trading;
namespace t = kelvo_llm::trading;

namespace {

// One case is a list of fills applied in order to a fresh PositionEntry, with the quantity and
// average price expected after the last one.
struct FillCase {
    std::vector<std::pair<double, double>> fills;  // (signed quantity, price)
    double quantity;
    double avg;
};

class TradingBacktestBookFill : public ::testing::TestWithParam<FillCase> {};

TEST_P(TradingBacktestBookFill, SignedAverages) {
    kelvo_llm::PositionEntry e;
    for (auto [q, p] : GetParam().fills) kelvo_llm::book_fill(e, q, p);
    EXPECT_DOUBLE_EQ(e.quantity, GetParam().quantity);
    EXPECT_DOUBLE_EQ(e.avg_price, GetParam().avg);
}

// Traced: 1.0 at 100.5 plus 0.5 at 101.0 costs 151.0 for 1.5 units. Adding to a short gives (100 +
// 3 × 104) / 4 = 103. A cover keeps the old average, and reaching zero resets it. Crossing from −2
// with +5 leaves 3 units at the crossing fill's price of 90. The last case is the same crossing
// from the long side.
INSTANTIATE_TEST_SUITE_P(
    Cases, TradingBacktestBookFill,
    ::testing::Values(FillCase{{{1.0, 100.5}, {0.5, 101.0}}, 1.5, 151.0 / 1.5},  // long-only: the exact average
                      FillCase{{{-2.0, 99.0}}, -2.0, 99.0},                      // short from flat
                      FillCase{{{-1.0, 100.0}, {-3.0, 104.0}}, -4.0, 103.0},      // adding to a short
                      FillCase{{{-2.0, 100.0}, {1.0, 90.0}}, -1.0, 100.0},        // covering keeps the average
                      FillCase{{{-2.0, 100.0}, {2.0, 90.0}}, 0.0, 0.0},           // flat resets
                      FillCase{{{-2.0, 100.0}, {5.0, 90.0}}, 3.0, 90.0},          // crossing
                      FillCase{{{2.0, 100.0}, {-5.0, 110.0}}, -3.0, 110.0}));

TEST(TradingBacktestSplitSymbol, Forms) {
    // With no dash the quote defaults to USDT. Only the first dash splits, so "USD-SWAP" stays
    // whole. A trailing dash gives an empty quote rather than the default.
    EXPECT_EQ(bt::split_symbol("BTC-USDT"), std::make_pair(std::string("BTC"), std::string("USDT")));
    EXPECT_EQ(bt::split_symbol("BTC"), std::make_pair(std::string("BTC"), std::string("USDT")));
    EXPECT_EQ(bt::split_symbol("ETH-USD-SWAP"), std::make_pair(std::string("ETH"), std::string("USD-SWAP")));
    EXPECT_EQ(bt::split_symbol("BTC-"), std::make_pair(std::string("BTC"), std::string("")));
}

// advance_bar returns an empty optional on success and a refusal message otherwise.
TEST(TradingBacktestBackend, AdvanceBarRefusesBeforeChangingTheBook) {
    bt::BacktestTradingBackend b("BTC-USDT", 1000.0);
    ASSERT_FALSE(b.advance_bar(100.0, 0.5, 2, 1.0));
    auto refusal = b.advance_bar(100.0, 0.5, 2, std::nan(""));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal, "size_per_level must be positive, got NaN");
    // The first bar built two ask levels. They are still there after the NaN refusal, which shows
    // the check runs before the book changes.
    EXPECT_EQ(b.book_snapshot(0).asks.size(), 2u);
    t::PlaceOrderArgs req;
    req.symbol = "BTC-USDT";
    req.order_type = t::OrderKind::Market;
    req.quantity = 1.0;
    auto ack = b.place_now(req);
    ASSERT_TRUE(std::holds_alternative<t::OrderAck>(ack));
    EXPECT_EQ(std::get<t::OrderAck>(ack).order_id, "bt-5");
}

// The expected text pins two-space indentation and args in their parsed key order. Empty
// containers print inline as [] and {}, unset observation and summary print as null, and reward
// and cum_pnl print as 0.0.
TEST(TradingTrajectorySerialize, NestedArgsIndentAndEmptyContainers) {
    // The first argument shows up both as the seed and inside run_id "run-7". "I", "p" and "m"
    // become the instrument, provider and model.
    tj::TrajectoryRecorder r(7, "I", "p", "m");
    tj::TrajectoryBar bar;
    bar.bar_id = 1;
    bar.ts = -1;
    bar.thought = "t";
    bar.action = tj::BarAction{"x", nlohmann::ordered_json::parse(R"({"a":[1,{}],"b":[]})")};
    r.record(bar);
    EXPECT_EQ(r.serialize(),
              "{\n  \"version\": \"0.11.0\",\n  \"run_id\": \"run-7\",\n  \"instrument\": \"I\",\n  \"provider\": \"p\",\n"
              "  \"model\": \"m\",\n  \"seed\": 7,\n  \"bars\": [\n    {\n      \"bar_id\": 1,\n      \"ts\": -1,\n"
              "      \"thought\": \"t\",\n      \"action\": {\n        \"tool\": \"x\",\n        \"args\": {\n"
              "          \"a\": [\n            1,\n            {}\n          ],\n          \"b\": []\n        }\n"
              "      },\n      \"observation\": null,\n      \"reward\": 0.0,\n      \"cum_pnl\": 0.0\n    }\n  ],\n"
              "  \"summary\": null\n}");
}

}  // namespace
