// The market-data parsers over tables of frames: documented payloads, control and acknowledgement traffic, missing
// and malformed fields, and hostile text (invalid UTF-8, huge numbers, deep nesting) that must never crash.
#include "exchange/stream/parsers.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace kelvo_exchange;
namespace bn = kelvo_exchange::binance;

namespace {

// The tables expect Decimal::to_string to keep the scale of the input text, so "0.0010" stays
// "0.0010" and "-0.010" stays "-0.010" rather than being trimmed.
std::string dec(const Decimal& d) { return d.to_string(); }

std::string levels_text(const std::vector<Level>& ls) {
    std::string out;
    for (const Level& l : ls) out += dec(l.price) + "x" + dec(l.quantity) + " ";
    return out;
}

// A one-line summary of a message, so tables can state the whole expected result.
std::string summary(const Result<WsMessage>& r) {
    // Every failed Result prints the same word, so an "error" row checks only that parsing failed,
    // not why it failed.
    if (!r) return "error";
    return std::visit(
        [](const auto& m) -> std::string {
            using T = std::decay_t<decltype(m)>;
            // The chain is checked at compile time for the alternative that the variant holds. Any
            // alternative not named here falls through to "Control", so a new message type would
            // print as "Control" until it gets its own branch.
            if constexpr (std::is_same_v<T, Ticker>)
                return "Ticker " + m.symbol.text() + " " + dec(m.bid) + " " + dec(m.ask) + " " + dec(m.last) + " " +
                       dec(m.volume_24h);
            else if constexpr (std::is_same_v<T, DepthSnapshot>)
                return "Depth " + m.symbol.text() + " bids " + levels_text(m.bids) + "asks " + levels_text(m.asks);
            else if constexpr (std::is_same_v<T, ws::Kline>)
                return "Kline " + m.symbol.text() + " " + m.interval + " " + dec(m.open) + " " + dec(m.high) + " " +
                       dec(m.low) + " " + dec(m.close) + " " + dec(m.volume) + (m.closed ? " closed" : " open");
            else if constexpr (std::is_same_v<T, ws::Trade>)
                return "Trade " + m.symbol.text() + " " + dec(m.price) + " " + dec(m.quantity) +
                       (m.is_buyer_maker ? " maker" : " taker");
            else if constexpr (std::is_same_v<T, ws::OrderUpdate>)
                return "Order " + m.exchange_order_id + " " + m.client_order_id.to_string() + " " +
                       std::to_string(m.status.index()) + " " + dec(m.status.filled_qty) + " " +
                       dec(m.status.avg_price) + " " + m.status.reason;
            else if constexpr (std::is_same_v<T, ws::Other>)
                return "Other";
            else
                return "Control";
        },
        r.value());
}

// name becomes the test-instance suffix and the failure label, text is the raw frame fed to the
// parser, and expected is the whole summary() string.
struct Case {
    const char* name;
    std::string text;
    std::string expected;
};

// gtest finds this overload through argument-dependent lookup, so a failing row is labelled by its
// name instead of a byte dump of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// This is the client_order_id text the tables expect when a frame has no usable id, as with
// "c":"x" or a missing "c" or "clOrdId".
const std::string kNil = "00000000-0000-0000-0000-000000000000";
// A well-formed id that the order rows expect to be echoed back unchanged in the summary.
const std::string kId = "6f9619ff-8b86-d011-b42d-00c04fc964ff";

// The fixture is empty; only the parameter varies, and each Case row runs the single test below.
class BinanceParse : public ::testing::TestWithParam<Case> {};

// The frame goes straight to the free parser function, so no connection or parser state carries
// over from one row to the next.
TEST_P(BinanceParse, GivesTheMessage) { EXPECT_EQ(summary(bn::parse_ws_message(GetParam().text)), GetParam().expected); }

// The rows pin down edge cases. Wrongly typed fields fall back to empty text or zero rather than
// failing. Only a JSON true marks a kline closed, so the string "true" does not. A 30-digit
// integer still parses, but 1e999999 fails the whole frame. Decimal texts such as "1e5", or ones
// too long to hold, become 0 while the message itself survives. Invalid UTF-8 and 100000 levels of
// nesting must give "error", not a crash.
INSTANTIATE_TEST_SUITE_P(
    Frames, BinanceParse,
    ::testing::Values(
        Case{"subscription_ack", R"({"result":null,"id":1})", "Control"},
        Case{"ping_reply", R"({"ping":1})", "Control"},
        Case{"no_event_type", R"({"s":"BTCUSDT"})", "Other"},
        Case{"array", R"([1,2])", "Other"},
        Case{"not_json", "hello", "error"},
        Case{"pong_text_is_not_json_here", "pong", "error"},
        Case{"unknown_event", R"({"e":"outboundAccountPosition"})", "Other"},
        Case{"ticker",
             R"({"e":"24hrTicker","E":1672515782136,"s":"BNBBTC","p":"0.0015","P":"250.00","w":"0.0018","x":"0.0009","c":"0.0025","Q":"10","b":"0.0024","B":"10","a":"0.0026","A":"100","o":"0.0010","h":"0.0025","l":"0.0010","v":"10000","q":"18","O":0,"C":86400000,"F":0,"L":18150,"n":18151})",
             "Ticker BNBBTC 0.0024 0.0026 0.0025 10000"},
        Case{"ticker_without_bid_and_ask", R"({"e":"24hrTicker","s":"BNBBTC","c":"1.5","v":"2"})",
             "Ticker BNBBTC 0 0 1.5 2"},
        Case{"ticker_wrong_types", R"({"e":"24hrTicker","s":7,"b":0.5,"a":"x","c":null,"v":[]})", "Ticker  0 0 0 0"},
        Case{"kline",
             R"({"e":"kline","E":1672515782136,"s":"BNBBTC","k":{"t":1672515780000,"T":1672515839999,"s":"BNBBTC","i":"1m","f":100,"L":200,"o":"0.0010","c":"0.0020","h":"0.0025","l":"0.0015","v":"1000","n":100,"x":false,"q":"1.0000","V":"500","Q":"0.500","B":"123456"}})",
             "Kline BNBBTC 1m 0.0010 0.0025 0.0015 0.0020 1000 open"},
        Case{"kline_closed_only_for_true", R"({"e":"kline","s":"X","k":{"x":"true"}})", "Kline X  0 0 0 0 0 open"},
        Case{"trade",
             R"({"e":"trade","E":1672515782136,"s":"BNBBTC","t":12345,"p":"0.001","q":"100","T":1672515782136,"m":true,"M":true})",
             "Trade BNBBTC 0.001 100 maker"},
        Case{"agg_trade", R"({"e":"aggTrade","s":"BNBBTC","p":"0.001","q":"100","m":false})",
             "Trade BNBBTC 0.001 100 taker"},
        Case{"raw_depth_update",
             R"({"e":"depthUpdate","E":1672515782136,"s":"BNBBTC","U":157,"u":160,"b":[["0.0024","10"]],"a":[["0.0026","100"],["0.0027","0"]]})",
             "Depth BNBBTC bids 0.0024x10 asks 0.0026x100 0.0027x0 "},
        Case{"combined_partial_book",
             R"({"stream":"bnbbtc@depth20@100ms","data":{"lastUpdateId":160,"bids":[["0.0024","10"]],"asks":[["0.0026","100"]]}})",
             "Depth BNBBTC bids 0.0024x10 asks 0.0026x100 "},
        Case{"combined_event", R"({"stream":"bnbbtc@ticker","data":{"e":"24hrTicker","s":"BNBBTC","b":"1","a":"2","c":"3","v":"4"}})",
             "Ticker BNBBTC 1 2 3 4"},
        Case{"combined_unknown_payload", R"({"stream":"bnbbtc@x","data":{"foo":1}})", "Other"},
        Case{"levels_skip_bad_elements",
             R"({"e":"depthUpdate","s":"S","b":[["1"],[2,"3"],["4","5","6","7"],"x",["a","1"]],"a":{}})",
             "Depth S bids 4x5 asks "},
        Case{"order_new", R"({"e":"executionReport","c":")" + kId + R"(","i":"42","X":"NEW","z":"0"})",
             "Order 42 " + kId + " 2 0 0 "},
        Case{"order_partially_filled_average", R"({"e":"executionReport","c":"x","i":42,"X":"PARTIALLY_FILLED","z":"2","Z":"3.0"})",
             "Order  " + kNil + " 3 2 1.5 "},
        Case{"order_cancelled_spelling", R"({"e":"executionReportAlgo","X":"CANCELLED","z":"1"})",
             "Order  " + kNil + " 5 1 0 "},
        Case{"order_rejected_without_reason", R"({"e":"executionReport","X":"REJECTED"})",
             "Order  " + kNil + " 6 0 0 rejected"},
        Case{"order_unknown_status", R"({"e":"executionReport","X":"EXPIRED"})", "Order  " + kNil + " 0 0 0 "},
        Case{"number_beyond_double_is_not_json",
             R"({"e":"24hrTicker","s":"B","E":123456789012345678901234567890,"x":1e999999,"b":"1","a":"2","c":"3","v":"4"})",
             "error"},
        Case{"huge_integer_parses", R"({"e":"24hrTicker","s":"B","E":123456789012345678901234567890,"b":"1","a":"2","c":"3","v":"4"})",
             "Ticker B 1 2 3 4"},
        Case{"invalid_utf8", "{\"e\":\"24hrTicker\",\"s\":\"\xff\xfe\"}", "error"},
        Case{"deep_nesting", std::string(100000, '[') + std::string(100000, ']'), "error"},
        Case{"decimal_too_long_defaults", R"({"e":"trade","s":"S","p":"1e5","q":"99999999999999999999999999999999999"})",
             "Trade S 0 0 taker"}),
    [](const auto& info) { return std::string(info.param.name); });

// This is the same table-driven shape as the Binance suite, run against the OKX parser.
class OkxParse : public ::testing::TestWithParam<Case> {};

// It uses the same summary() as the Binance suite, so one expected string means the same message
// for both exchanges.
TEST_P(OkxParse, GivesTheMessage) { EXPECT_EQ(summary(okx::parse_ws_message(GetParam().text)), GetParam().expected); }

// These rows differ from Binance. Bare "pong" text is Control here, while Binance returns an error
// for it. A JSON string "pong " is Other. Subscribe and error events are Other. A trade's "sell"
// side maps to maker and "buy" to taker. An empty data array, or an unknown channel, gives Other
// instead of a message.
INSTANTIATE_TEST_SUITE_P(
    Frames, OkxParse,
    ::testing::Values(
        Case{"plain_pong", "pong", "Control"},
        Case{"event_pong", R"({"event":"pong"})", "Control"},
        Case{"op_pong", R"({"op":"pong"})", "Control"},
        Case{"subscribe_ack", R"({"event":"subscribe","arg":{"channel":"tickers","instId":"BTC-USDT"},"connId":"a4d3ae55"})",
             "Other"},
        Case{"error_event", R"({"event":"error","code":"60012","msg":"Invalid request"})", "Other"},
        Case{"not_json", "ping?", "error"},
        Case{"tickers",
             R"({"arg":{"channel":"tickers","instId":"BTC-USDT"},"data":[{"instType":"SPOT","instId":"BTC-USDT","last":"9999.99","lastSz":"0.1","askPx":"9999.99","askSz":"11","bidPx":"8888.88","bidSz":"5","open24h":"9000","high24h":"10000","low24h":"8888.88","volCcy24h":"2222","vol24h":"2222","sodUtc0":"2222","sodUtc8":"2222","ts":"1597026383085"}]})",
             "Ticker BTC-USDT 8888.88 9999.99 9999.99 2222"},
        Case{"books5",
             R"({"arg":{"channel":"books5","instId":"BTC-USDT"},"data":[{"asks":[["8446","95","0","3"],["8447","1","0","1"]],"bids":[["8445","33","0","1"]],"instId":"BTC-USDT","ts":"1597026383085","seqId":123}]})",
             "Depth BTC-USDT bids 8445x33 asks 8446x95 8447x1 "},
        Case{"trades_sell_side",
             R"({"arg":{"channel":"trades","instId":"BTC-USDT"},"data":[{"instId":"BTC-USDT","tradeId":"130639474","px":"42219.9","sz":"0.12060306","side":"sell","ts":"1630048897897","count":"3"}]})",
             "Trade BTC-USDT 42219.9 0.12060306 maker"},
        Case{"trades_buy_side", R"({"arg":{"channel":"trades","instId":"X"},"data":[{"px":"1","sz":"2","side":"buy"}]})",
             "Trade X 1 2 taker"},
        Case{"empty_data", R"({"arg":{"channel":"tickers","instId":"X"},"data":[]})", "Other"},
        Case{"unknown_channel", R"({"arg":{"channel":"candle1m","instId":"X"},"data":[["1"]]})", "Other"},
        Case{"order_canceled", R"({"arg":{"channel":"orders"},"data":[{"clOrdId":")" + kId + R"(","ordId":"7","state":"canceled","accFillSz":"0.5","avgPx":"10"}]})",
             "Order 7 " + kId + " 5 0.5 0 "},
        Case{"order_without_client_id", R"({"arg":{"channel":"orders"},"data":[{"state":"filled","accFillSz":"1","avgPx":"2"}]})",
             "Order  " + kNil + " 4 1 2 "},
        Case{"order_live", R"({"arg":{"channel":"orders"},"data":[{"state":"live","ordId":5}]})",
             "Order  " + kNil + " 2 0 0 "},
        Case{"not_an_object", R"("pong ")", "Other"}),
    [](const auto& info) { return std::string(info.param.name); });

// parse_okx_levels takes a pointer to a JSON value, so an absent field can be passed as null.
TEST(OkxLevels, ReadOnlyArraysOfTwoDecimalTexts) {
    Json v = Json::parse(R"([["1.5","2"],["3"],[4,"5"],["6","7","8"],"x",["1e3","1"]])");
    // Only arrays whose first two entries are decimal strings survive. ["6","7","8"] keeps its
    // first two and ignores the rest, while ["3"], [4,"5"], "x" and ["1e3","1"] are dropped
    // without failing the call.
    EXPECT_EQ(levels_text(okx::parse_okx_levels(&v)), "1.5x2 6x7 ");
    // A null pointer yields an empty list instead of an error.
    EXPECT_TRUE(okx::parse_okx_levels(nullptr).empty());
    Json obj = Json::parse(R"({"a":1})");
    // A JSON object is not a list of levels, so it also yields an empty list.
    EXPECT_TRUE(okx::parse_okx_levels(&obj).empty());
}

// A single list mixes both exchanges' position shapes, keyed by symbol/positionAmt/entryPrice or
// by instId/pos/avgPx/upl, and the parser must pick the right fields for each element.
TEST(Positions, ReadBothExchangesShapesAndSkipMalformedElements) {
    Json items = Json::parse(R"([
        {"symbol":"BTCUSDT","positionAmt":"-0.010","entryPrice":"100.5","unRealizedProfit":"-1.2"},
        {"instId":"ETH-USDT-SWAP","pos":"3","posSide":"short","avgPx":"2000","upl":"5"},
        {"instId":"ETH-USDT-SWAP","pos":"-2","posSide":"long","avgPx":"2000"},
        {"instId":"ZERO","pos":"0","avgPx":"1"},
        {"instId":"NOPRICE","pos":"1"},
        {"pos":"1","avgPx":"1"},
        {"symbol":"BADQTY","positionAmt":"abc","entryPrice":"1"},
        {"instId":"NUMPOS","pos":1,"positionAmt":"4","avgPx":"1","upl":7},
        "junk"
    ])");
    // The parser takes the array itself, not the Json value, so the test reads a reference to the
    // underlying array.
    auto got = adapters::parse_positions_from_json(items.get_ref<const Json::array_t&>());
    // Nine elements go in and four come out. Dropped are the zero position, the one without avgPx,
    // the one without any symbol, the non-numeric positionAmt and the bare string.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].symbol.text(), "BTCUSDT");
    // A negative positionAmt gives Sell. The check below shows that the quantity keeps its
    // absolute value, so "-0.010" becomes "0.010".
    EXPECT_EQ(got[0].side, Side::Sell);
    EXPECT_EQ(dec(got[0].quantity), "0.010");
    EXPECT_EQ(dec(got[0].avg_entry_price), "100.5");
    EXPECT_EQ(dec(got[0].unrealized_pnl), "-1.2");
    EXPECT_EQ(got[1].side, Side::Sell);  // posSide wins over the sign
    EXPECT_EQ(dec(got[1].quantity), "3");
    // posSide "long" gives Buy even though pos is "-2", and the quantity is reported as 2.
    EXPECT_EQ(got[2].side, Side::Buy);
    EXPECT_EQ(dec(got[2].quantity), "2");
    // A missing upl defaults to zero instead of dropping the position.
    EXPECT_EQ(dec(got[2].unrealized_pnl), "0");
    EXPECT_EQ(got[3].symbol.text(), "NUMPOS");  // "pos" not a string: "positionAmt" instead
    // Although "avgPx" and the number "upl":7 sit beside "positionAmt", the row survives, with the
    // quantity taken from the string "4".
    EXPECT_EQ(dec(got[3].quantity), "4");
}

}  // namespace
