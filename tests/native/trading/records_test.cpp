/*
 * Tests reading and writing trading records as JSON text: PlaceOrderArgs, OrderAck and
 * PortfolioSnapshot. PlaceOrderArgs is read two ways. read_place_order_args takes text and reports
 * errors with line and column. read_place_order_args_value takes an already parsed JSON value and
 * reports errors without a position. The tests pin default fields, field order, the shared float
 * text, the exact error messages, and the refusal of deep or malformed input. Both helpers turn a
 * failed read into its message and a successful one into "<read>", so one string comparison covers
 * either outcome.
 */
#include "llm/trading/types.hpp"

#include <gtest/gtest.h>

#include "core/text/float_text.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace t = kelvo_llm::trading;

namespace {

std::string read_error(std::string_view text) {
    auto r = t::read_place_order_args(text);
    if (auto* e = std::get_if<t::ReadError>(&r)) return e->message;
    return "<read>";
}

std::string value_error(const nlohmann::ordered_json& v) {
    auto r = t::read_place_order_args_value(v);
    if (auto* e = std::get_if<t::ReadError>(&r)) return e->message;
    return "<read>";
}

}  // namespace

// Omitted fields take their defaults and are written back in declaration order: Limit, null price
// and stops, GTC, null extras. The integer quantity 1 is written as 1.0.
TEST(TradingRecords, DefaultsWriteBackInDeclarationOrder) {
    auto r = t::read_place_order_args(R"({"symbol":"BTC-USDT","side":"Buy","quantity":1})");
    ASSERT_TRUE(std::holds_alternative<t::PlaceOrderArgs>(r));
    EXPECT_EQ(t::write(std::get<t::PlaceOrderArgs>(r)),
              R"({"symbol":"BTC-USDT","side":"Buy","quantity":1.0,"order_type":"Limit","price":null,"stop_loss":null,)"
              R"("take_profit":null,"time_in_force":"GTC","extras":null})");
}

// confirm_token is left out entirely when unset. When set, it is escaped like any other string.
TEST(TradingRecords, GoldenTexts) {
    t::OrderAck ack{"MOCK-1", "BTC-USDT", t::OrderSide::Buy, 0.1, "Filled", 1700000000000, std::nullopt};
    EXPECT_EQ(t::write(ack),
              R"({"order_id":"MOCK-1","symbol":"BTC-USDT","side":"Buy","quantity":0.1,"status":"Filled","timestamp_ms":1700000000000})");
    ack.confirm_token = "tok\"en";
    EXPECT_EQ(t::write(ack),
              R"({"order_id":"MOCK-1","symbol":"BTC-USDT","side":"Buy","quantity":0.1,"status":"Filled","timestamp_ms":1700000000000,"confirm_token":"tok\"en"})");
    kelvo_llm::PortfolioSnapshot p;
    p.balance.currencies = {{"USDT", 10000.0, 0.0}};
    p.balance.as_of_ms = 1700000000000;
    EXPECT_EQ(t::write(p),
              R"({"balance":{"currencies":[{"currency":"USDT","free":10000.0,"locked":0.0}],"as_of_ms":1700000000000},"positions":[]})");
    // An infinite unrealized_pnl is written as null, the same as other non-finite floats.
    p.positions.push_back({"BTC-USDT", -0.2, 50000.0, std::numeric_limits<double>::infinity(), 5});
    // Only the tail from "positions" onward is compared, leaving the balance part to the check
    // above.
    EXPECT_EQ(t::write(p).substr(t::write(p).find("\"positions\"")),
              R"("positions":[{"symbol":"BTC-USDT","quantity":-0.2,"entry_price":50000.0,"unrealized_pnl":null,"as_of_ms":5}]})");
}

// Floats take the debug form: ".0" on whole values, exponent below 1e-4 and from 1e16, no "+".
TEST(TradingRecords, FloatForms) {
    // Traces: 1e16 switches to an exponent while 1e15 prints in full, and 0.0001 stays plain while
    // 0.00001 becomes 1e-5. The sign of −0.0 is kept. NaN and infinities become null.
    const std::pair<double, const char*> cases[] = {
        {10000.0, "10000.0"}, {0.1, "0.1"},        {1e16, "1e16"},  {1e15, "1000000000000000.0"},
        {0.0001, "0.0001"},   {0.00001, "1e-5"},    {-0.0, "-0.0"},  {std::nan(""), "null"},
        {1.5e300, "1.5e300"}, {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [v, text] : cases) {
        std::string out;
        t::append_float(out, v);
        EXPECT_EQ(out, text) << v;
    }
}

// The array form fills fields by position in declaration order. The extras keys come back written
// as "a" before "z", not in input order.
TEST(TradingRecords, ExtrasRoundTripAndNanQuantityDoesNotReadBack) {
    auto r = t::read_place_order_args(
        R"(["BTC-USDT","Sell",2,"Market",null,1.5,null,"IOC",{"z":[1,-2,0.5,true,"s"],"a":null}])");
    ASSERT_TRUE(std::holds_alternative<t::PlaceOrderArgs>(r));
    auto a = std::get<t::PlaceOrderArgs>(r);
    EXPECT_EQ(t::write(a),
              R"({"symbol":"BTC-USDT","side":"Sell","quantity":2.0,"order_type":"Market","price":null,"stop_loss":1.5,)"
              R"("take_profit":null,"time_in_force":"IOC","extras":{"a":null,"z":[1,-2,0.5,true,"s"]}})");
    a.quantity = std::nan("");
    // Writing a NaN quantity produces null. Column 50 is the last character of that null, and the
    // reader refuses it, so this record does not round-trip.
    std::string text = t::write(a);
    EXPECT_NE(text.find("\"quantity\":null"), std::string::npos);
    EXPECT_EQ(read_error(text), "invalid type: null, expected f64 at line 1 column 50");
}

TEST(TradingRecords, AcceptedForms) {
    // Unknown fields such as leverage are ignored, and side may be given as a one-key map. An
    // array needs only its first three elements. Whitespace and key order do not matter, and an
    // explicit null price reads as unset.
    const char* texts[] = {
        R"({"symbol":"X","side":{"Sell":null},"quantity":3,"leverage":[1,{"deep":true}]})",
        R"(["X","Sell",3])",
        " \n{\"quantity\":3.0,\"side\":\"Sell\",\"symbol\":\"X\",\"price\":null}\n ",
    };
    for (const char* text : texts) {
        auto r = t::read_place_order_args(text);
        ASSERT_TRUE(std::holds_alternative<t::PlaceOrderArgs>(r)) << text << ": " << read_error(text);
        const auto& a = std::get<t::PlaceOrderArgs>(r);
        EXPECT_EQ(a.symbol, "X");
        EXPECT_EQ(a.side, t::OrderSide::Sell);
        EXPECT_EQ(a.quantity, 3.0);
        EXPECT_FALSE(a.price.has_value());
        EXPECT_TRUE(a.extras.is_null());
    }
}

struct TextCase {
    const char* text;
    const char* message;
};

class TradingReaderText : public ::testing::TestWithParam<TextCase> {};

TEST_P(TradingReaderText, Message) { EXPECT_EQ(read_error(GetParam().text), GetParam().message); }

INSTANTIATE_TEST_SUITE_P(
    Errors, TradingReaderText,
    ::testing::Values(
        TextCase{"{}", "missing field `symbol` at line 1 column 2"},
        TextCase{R"({"symbol":"BTC-USDT","side":"Buy"})", "missing field `quantity` at line 1 column 34"},
        TextCase{R"({"symbol":"BTC-USDT","side":"buy","quantity":1})",
                 "unknown variant `buy`, expected `Buy` or `Sell` at line 1 column 33"},
        TextCase{R"({"symbol":"X","side":"Buy","quantity":1,"order_type":"market"})",
                 "unknown variant `market`, expected `Limit` or `Market` at line 1 column 61"},
        TextCase{R"({"symbol":"X","side":"Buy","quantity":1,"time_in_force":"gtc"})",
                 "unknown variant `gtc`, expected one of `GTC`, `IOC`, `FOK` at line 1 column 61"},
        TextCase{R"({"symbol":"X","side":"Buy","quantity":null})", "invalid type: null, expected f64 at line 1 column 42"},
        TextCase{R"({"symbol":"X","side":"Buy","quantity":true})",
                 "invalid type: boolean `true`, expected f64 at line 1 column 42"},
        TextCase{R"({"symbol":5,"side":"Buy","quantity":1})", "invalid type: integer `5`, expected a string at line 1 column 11"},
        TextCase{R"({"symbol":"X","side":5,"quantity":1})",
                 "invalid type: integer `5`, expected variant identifier at line 1 column 22"},
        TextCase{R"({"symbol":"X","side":{"Buy":null,"Sell":null},"quantity":1})",
                 "invalid value: map, expected map with a single key at line 1 column 45"},
        TextCase{R"({"symbol":"X","side":"Buy","quantity":1,"price":1,"price":2})",
                 "duplicate field `price` at line 1 column 57"},
        TextCase{R"(["BTC-USDT","Sell"])", "invalid length 2, expected struct PlaceOrderArgs with 9 elements at line 1 column 19"},
        TextCase{R"(["X","Buy",1,"Limit",null,null,null,"GTC",null,7])", "trailing characters at line 1 column 48"},
        TextCase{R"("x")", "invalid type: string \"x\", expected struct PlaceOrderArgs at line 1 column 3"},
        TextCase{R"({"symbol":"X","side":"Buy","quantity":1} x)", "trailing characters at line 1 column 42"},
        TextCase{"", "EOF while parsing a value at line 1 column 0"},
        TextCase{"  \n ", "EOF while parsing a value at line 2 column 1"},
        TextCase{R"({"symbol":"X","si)", "EOF while parsing a value at line 1 column 17"}));

// The value reader words some errors differently. A numeric side expects "string or map", an
// overlong array expects "fewer elements", and a string holding invalid UTF-8 is refused.
TEST(TradingReaderValue, MessagesHaveNoPosition) {
    using J = nlohmann::ordered_json;
    EXPECT_EQ(value_error(J{{"symbol", "X"}, {"side", 5}, {"quantity", 1}}),
              "invalid type: integer `5`, expected string or map");
    EXPECT_EQ(value_error(J{{"symbol", "X"}, {"side", J::object()}, {"quantity", 1}}),
              "invalid value: map, expected map with a single key");
    EXPECT_EQ(value_error(J{{"symbol", "X"}, {"side", "Buy"}, {"quantity", true}}),
              "invalid type: boolean `true`, expected f64");
    EXPECT_EQ(value_error(J::array({"X", "Buy", 1, "Limit", nullptr, nullptr, nullptr, "GTC", nullptr, 7})),
              "invalid length 10, expected fewer elements in array");
    EXPECT_EQ(value_error(J::array({"X"})), "invalid length 1, expected struct PlaceOrderArgs with 9 elements");
    EXPECT_EQ(value_error(J{{"side", "Buy"}}), "missing field `symbol`");
    EXPECT_EQ(value_error(J(2.5)), "invalid type: floating point `2.5`, expected struct PlaceOrderArgs");
    EXPECT_EQ(value_error(J{{"symbol", "\xff"}, {"side", "Buy"}, {"quantity", 1}}),
              "invalid value: string with invalid UTF-8, expected a string");
    auto ok = t::read_place_order_args_value(J{{"symbol", "X"}, {"side", {{"Buy", nullptr}}}, {"quantity", 1}, {"extras", {{"k", 1}}}});
    ASSERT_TRUE(std::holds_alternative<t::PlaceOrderArgs>(ok));
    EXPECT_EQ(std::get<t::PlaceOrderArgs>(ok).extras, J({{"k", 1}}));
}

// Text written by a model: malformed, cut off, non-UTF-8 or too deep is a reader error, never a crash.
TEST(TradingReaderText, UnsafeInputIsRefused) {
    std::string head = R"({"symbol":"X","side":"Buy","quantity":1,"extras":)";
    // nested(n) wraps n empty arrays inside extras, so the total depth is n + 1 counting the outer
    // object.
    auto nested = [&](size_t inner) { return head + std::string(inner, '[') + std::string(inner, ']') + "}"; };
    // 127 levels is the deepest input accepted. One more level trips the recursion limit.
    EXPECT_TRUE(std::holds_alternative<t::PlaceOrderArgs>(t::read_place_order_args(nested(126))));  // 127 levels
    EXPECT_EQ(read_error(nested(127)).rfind("recursion limit exceeded at line 1 column ", 0), 0u);
    // A bare run of '[' is refused at column 128 even though the input is 100000 characters long,
    // so reading stops at the limit.
    EXPECT_EQ(read_error(std::string(100000, '[')).rfind("recursion limit exceeded at line 1 column 128", 0), 0u);
    EXPECT_NE(read_error("{\"symbol\":\"\xff\xfe\",\"side\":\"Buy\",\"quantity\":1}"), "<read>");
    EXPECT_NE(read_error(std::string("{\"symbol\":\"X\0\",\"side\":\"Buy\",\"quantity\":1}", 40)), "<read>");
    // 1e999 overflows a double, and the reader refuses it rather than reading infinity.
    EXPECT_NE(read_error("{\"symbol\":\"X\",\"side\":\"Buy\",\"quantity\":1e999}"), "<read>");
    EXPECT_NE(read_error("{'symbol':'X'}"), "<read>");
}

TEST(TradingRecords, OrderAckReader) {
    auto a = t::read_order_ack(
        R"({"order_id":"MOCK-1","symbol":"BTC-USDT","side":"Buy","quantity":0.1,"status":"Filled","timestamp_ms":1700000000000})");
    ASSERT_TRUE(std::holds_alternative<t::OrderAck>(a));
    EXPECT_FALSE(std::get<t::OrderAck>(a).confirm_token);
    // The array form has seven positional fields. A null token reads as no confirm_token, and a
    // negative timestamp is accepted.
    auto b = t::read_order_ack(R"(["P","X","Sell",1,"Pending",-5,null])");
    ASSERT_TRUE(std::holds_alternative<t::OrderAck>(b));
    EXPECT_FALSE(std::get<t::OrderAck>(b).confirm_token);
    EXPECT_EQ(std::get<t::OrderAck>(b).timestamp_ms, -5);
    auto c = t::read_order_ack(R"(["P","X","Sell",1,"Pending",1,"tok"])");
    ASSERT_TRUE(std::holds_alternative<t::OrderAck>(c));
    EXPECT_EQ(std::get<t::OrderAck>(c).confirm_token, "tok");
    auto d = t::read_order_ack(R"(["P","X","Sell",1,"Pending"])");
    EXPECT_EQ(std::get<t::ReadError>(d).message, "invalid length 5, expected struct OrderAck with 7 elements at line 1 column 28");
    // timestamp_ms must be an integer, so 1.5 is refused as not an i64.
    auto e = t::read_order_ack(R"({"order_id":"P","symbol":"X","side":"Buy","quantity":1,"status":"s","timestamp_ms":1.5})");
    EXPECT_EQ(std::get<t::ReadError>(e).message, "invalid type: floating point `1.5`, expected i64 at line 1 column 86");
}

TEST(TradingRecords, DebugForm) {
    t::PlaceOrderArgs a;
    a.symbol = "BTC-USDT";
    a.quantity = 0.1;
    a.order_type = t::OrderKind::Market;
    a.price = 100.0;
    // The debug form wraps prices in Some and None, leaves enum names unquoted, and shows empty
    // extras as Null.
    EXPECT_EQ(t::debug(a),
              "PlaceOrderArgs { symbol: \"BTC-USDT\", side: Buy, quantity: 0.1, order_type: Market, price: Some(100.0), "
              "stop_loss: None, take_profit: None, time_in_force: GTC, extras: Null }");
}

// The writer's float text is the shared debug form, value for value.
TEST(TradingRecords, FloatTextMatchesTheSharedDebugForm) {
    // The listed values sit at the switch points between plain and exponent form, plus the
    // smallest and largest doubles.
    std::vector<double> values = {1.0,    0.1,     1e16,   9999999999999998.0, 1e-4, 9.999999999999999e-5, 5e-324,
                                  1.7976931348623157e308, 123456.789, 0.5, 100.0, 1e21, 2.5e-7, 42000.5, 3.0e15};
    // A fixed-seed xorshift, so every run checks the same values. Each step adds the raw bits read
    // as a double, if finite, and a three-decimal value below 100000.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 20000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        double d;
        std::memcpy(&d, &x, sizeof d);
        if (std::isfinite(d)) values.push_back(d);
        values.push_back((double)(x % 100000000) / 1000.0);
    }
    for (double v : values) {
        // Each value is checked with both signs.
        for (double s : {v, -v}) {
            std::string out;
            t::append_float(out, s);
            ASSERT_EQ(out, kelvo_core::text::debug(s)) << s;
        }
    }
}

// Well-formed requests are read by a direct scanner; the full reader must give the same record for them.
TEST(TradingRecords, ScannerAgreesWithTheFullReader) {
    // The texts cover −0, "E+" exponents, integers beyond i64, a duplicate key in extras, unicode
    // escapes, surrogate pairs in an ignored field, and an oversized integer in extras.
    const char* texts[] = {
        R"({"symbol":"BTC-USDT","side":"Buy","quantity":0.001,"order_type":"Limit","price":42000.5})",
        R"( {"quantity":-0,"side":"Sell","symbol":"X","time_in_force":"FOK","take_profit":1e-7,"stop_loss":-2.5E+3} )",
        R"({"symbol":"X","side":"Buy","quantity":18446744073709551615,"price":9223372036854775807})",
        R"({"symbol":"X","side":"Buy","quantity":1,"extras":{"z":{"b":[],"a":{}},"a":[-9223372036854775808,18446744073709551615,0.1,1.0,false,null,"s"]}})",
        R"({"symbol":"X","side":"Buy","quantity":1,"extras":{"k":1,"k":2}})",
        R"({"symbol":"\u00e9\n","side":"Buy","quantity":1,"extras":"caf\u00e9 \"q\""})",
        R"({"symbol":"X","side":"Buy","quantity":1,"note":{"deep":[[[[1]]]],"x":"\ud83d\ude00"},"extras":123456789012345678901234567890})",
    };
    for (const char* text : texts) {
        auto fast = t::read_place_order_args(text);
        auto full = t::read_place_order_args_value(nlohmann::ordered_json::parse(text));
        ASSERT_TRUE(std::holds_alternative<t::PlaceOrderArgs>(fast)) << text << ": " << read_error(text);
        ASSERT_TRUE(std::holds_alternative<t::PlaceOrderArgs>(full)) << text;
        // The two results are compared through their written text, which covers every field,
        // extras included.
        EXPECT_EQ(t::write(std::get<t::PlaceOrderArgs>(fast)), t::write(std::get<t::PlaceOrderArgs>(full))) << text;
    }
}
