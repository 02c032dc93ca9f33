/*
 * Pins the exact JSON text the compliance code writes. Floats use the shortest round-trip digits,
 * with ".0" on integral values, scientific form outside a plain range and null for non-finite
 * values. Timestamps are RFC 3339 UTC with the shortest exact fraction. Strings escape only the
 * quote, the backslash and control bytes. Objects get sorted keys, and trade records a fixed key
 * order. It also checks error message texts and the Sharpe helper on small inputs.
 */
#include "compliance/json_text.hpp"
#include "compliance/report/report.hpp"
#include "compliance/types.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

using namespace kelvo_compliance;

TEST(ComplianceJsonFloat, ShortestTextWithPlainAndScientificRanges) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double v;
        const char* text;
    } cases[] = {
        {2.0, "2.0"},          {0.0, "0.0"},         {-0.0, "-0.0"},       {100.0, "100.0"},
        {0.1, "0.1"},          {-1234.5, "-1234.5"}, {1e16, "1e16"},       {1.5e-7, "1.5e-7"},
        {1e-5, "0.00001"},     {9.9e-6, "9.9e-6"},   {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},  {1.7976931348623157e308, "1.7976931348623157e308"},
        {5e-324, "5e-324"},    {123456789.125, "123456789.125"},     {-2.5e20, "-2.5e20"},
        {0.30000000000000004, "0.30000000000000004"},                {std::nan(""), "null"},
        {inf, "null"},         {-inf, "null"},
    };
    // The cases bound the plain range: 1e-5 is plain but 9.9e-6 is scientific, and
    // 9999999999999998 is plain but 1e16 is scientific. Exponents carry no plus sign or zero
    // padding.
    for (const auto& c : cases) EXPECT_EQ(json::float_text(c.v), c.text) << c.text;
}

TEST(ComplianceJsonTime, Rfc3339UtcWithShortestExactFraction) {
    using kelvo_core::UtcTime;
    const int64_t base = 1715904000LL * 1000000000LL;  // 2024-05-17T00:00:00Z
    const struct {
        int64_t ns;
        const char* text;
    } cases[] = {
        {base, "2024-05-17T00:00:00Z"},
        {base + 120000000, "2024-05-17T00:00:00.120Z"},
        {base + 123456000, "2024-05-17T00:00:00.123456Z"},
        {base + 1, "2024-05-17T00:00:00.000000001Z"},
        {base - 1000000, "2024-05-16T23:59:59.999Z"},
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59.999999999Z"},
    };
    // The fraction is cut to 3, 6 or 9 digits as needed: 120 ms keeps ".120", and 1 ns needs all
    // nine. A negative nanosecond count rounds down into the previous second.
    for (const auto& c : cases) EXPECT_EQ(json::time_text(kelvo_core::UtcDateTime::of(UtcTime{c.ns})), c.text);
    // The date of a time one millisecond before midnight belongs to the earlier day.
    EXPECT_EQ(json::date_text(json::date_of(kelvo_core::UtcDateTime::of(UtcTime{base - 1000000}))), "2024-05-16");
    EXPECT_EQ(json::date_text(json::date_of(kelvo_core::UtcDateTime::of(UtcTime{base}))), "2024-05-17");
}

TEST(ComplianceJsonString, EscapesOnlyQuoteBackslashAndControls) {
    std::string out;
    const char raw[] = "a\"b\\c\n\r\t\b\f\x01\x1f\x7f \xc3\xa9\0";
    // sizeof raw − 1 drops only the literal's implicit terminator, so the explicit NUL is written
    // and escaped. DEL and the UTF-8 bytes pass through unescaped.
    json::append_string(out, std::string(raw, sizeof raw - 1));  // the NUL byte included
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\r\\t\\b\\f\\u0001\\u001f\x7f \xc3\xa9\\u0000\"");
}

TEST(ComplianceJsonValue, ObjectsAreWrittenWithSortedKeys) {
    nlohmann::ordered_json v = nlohmann::ordered_json::object();
    v["symbol"] = "BTC";
    v["fee"] = 1.0;
    v["nested"] = {{"z", 1}, {"a", nlohmann::ordered_json::array({2.5, nullptr, true})}};
    std::string out;
    json::append_value(out, v);
    // Insertion order is ignored: keys are sorted at every level, arrays keep their order, float
    // 1.0 keeps ".0" and integer 1 stays 1.
    EXPECT_EQ(out, "{\"fee\":1.0,\"nested\":{\"a\":[2.5,null,true],\"z\":1},\"symbol\":\"BTC\"}");
}

TEST(ComplianceRecordJson, OptionalFieldsAreNullAndAllKeysAppearInOrder) {
    TradeRecord t;
    t.strategy_id = "s";
    t.symbol = "BTC";
    t.quantity = 2;
    t.price = 1e16;
    t.notional_value = 2e16;
    t.realized_pnl = std::nan("");
    t.status.kind = TradeStatus::Kind::PartiallyFilled;
    std::string json = trades_to_json({&t});
    // Exactly 21 keys come back in a fixed order. The NaN pnl becomes null next to the defaulted
    // funding_rate and slippage. 1e16 takes the scientific form, and the status is written as an
    // object keyed by its kind.
    auto parsed = nlohmann::ordered_json::parse(json);
    const char* keys[] = {"trade_id", "order_id", "strategy_id", "symbol", "side", "quantity", "price",
                          "notional_value", "fee", "fee_currency", "exchange", "execution_time", "settlement_time",
                          "status", "order_type", "exchange_trade_id", "liquidity", "realized_pnl", "funding_rate",
                          "slippage", "created_at"};
    ASSERT_EQ(parsed[0].size(), 21u);
    size_t i = 0;
    for (auto it = parsed[0].begin(); it != parsed[0].end(); ++it) EXPECT_EQ(it.key(), keys[i++]);
    EXPECT_NE(json.find("\"quantity\":2.0,\"price\":1e16,"), std::string::npos);
    EXPECT_NE(json.find("\"status\":{\"PartiallyFilled\":{\"filled_qty\":0.0}}"), std::string::npos);
    EXPECT_NE(json.find("\"realized_pnl\":null,\"funding_rate\":null,\"slippage\":null"), std::string::npos);
    EXPECT_EQ(trades_to_json({}), "[]");
}

TEST(ComplianceErrors, DisplayTexts) {
    // Amounts and percentages in messages are formatted with two decimals.
    EXPECT_EQ(ComplianceError::large_trade(150000, 100000).message(),
              "Large trade threshold exceeded: 150000.00 > 100000.00");
    EXPECT_EQ(ComplianceError::concentration("BTC", 45.5, 40).message(),
              "Concentration limit breached: BTC current 45.50%, limit 40.00%");
    EXPECT_EQ(ComplianceError::storage("x").message(), "Storage error: x");
    EXPECT_STREQ(ComplianceError::report("m").code(), "ReportError");
}

TEST(ComplianceReports, SharpeOfRealisedValues) {
    // Fewer than two values, or no spread, gives 0. For {1, 3} the mean is 2 and the sample
    // deviation is √2 (squares summing to 2, divided by n − 1 = 1), hence 2/√2.
    EXPECT_EQ(report::sharpe({}), 0.0);
    EXPECT_EQ(report::sharpe({1.0}), 0.0);
    EXPECT_EQ(report::sharpe({2.0, 2.0}), 0.0);
    EXPECT_DOUBLE_EQ(report::sharpe({1.0, 3.0}), 2.0 / std::sqrt(2.0));
}
