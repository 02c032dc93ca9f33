/*
 * Tests the trading tools as a model would call them. Each tool sits over a FlakyBackend and takes
 * JSON argument text through call(); ok() and err() unwrap the result. PlaceOrderTool is run in
 * DryRun, TwoPhase (park, then confirm by token) and Direct mode for risk refusals, daily
 * counting, metrics and logging. The cancel, replace, portfolio, pnl and finish-bar tools are
 * checked for argument forms and failure text. TradingMetrics is checked for snapshot order, and a
 * final test runs confirmations and cancels from several threads. Rig gives each place test its
 * own backend, counter and metrics, so counts start at zero.
 */
#include "llm/trading/cancel_order_tool.hpp"
#include "llm/trading/finish_bar_tool.hpp"
#include "llm/trading/place_order_strategy.hpp"
#include "llm/trading/place_order_tool.hpp"
#include "llm/trading/pnl_tool.hpp"
#include "llm/trading/query_portfolio_tool.hpp"
#include "llm/trading/replace_order_tool.hpp"
#include "trading_test_support.hpp"

#include "core/log/log.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

using namespace trading_test;
namespace t = kelvo_llm::trading;
using kelvo_llm::TradingMetrics;
using kelvo_llm::trading::CancelOrderTool;
using kelvo_llm::trading::FinishBarTool;
using kelvo_llm::trading::GetPnlTool;
using kelvo_llm::trading::ExecutionMode;
using kelvo_llm::trading::PlaceOrderTool;
using kelvo_llm::trading::QueryPortfolioTool;
using kelvo_llm::trading::ReplaceOrderTool;
using kelvo_llm::trading::DailyCounter;
using kelvo_llm::trading::RiskLimits;
using J = nlohmann::ordered_json;

namespace {

const std::string kBuy = R"({"symbol":"BTC-USDT","side":"Buy","quantity":0.1})";

// The tool shares the backend, counter and metrics through these pointers, so a test can inspect
// all three after its calls.
struct Rig {
    std::shared_ptr<FlakyBackend> backend = std::make_shared<FlakyBackend>();
    std::shared_ptr<DailyCounter> daily = std::make_shared<DailyCounter>();
    std::shared_ptr<TradingMetrics> metrics = std::make_shared<TradingMetrics>();
    std::unique_ptr<PlaceOrderTool> tool;

    Rig(ExecutionMode mode, RiskLimits risk = {}) {
        tool = std::make_unique<PlaceOrderTool>(backend, mode, std::move(risk), daily);
        tool->set_metrics(metrics);
    }
    // "name|label=value,..." -> value, for every sample.
    std::map<std::string, double> samples() const {
        // operator[] on the returned map yields 0.0 for a missing sample. The tests rely on that
        // where a value must be absent or zero.
        std::map<std::string, double> out;
        for (const auto& s : metrics->snapshot()) {
            std::string key = s.name;
            // Labels come out sorted by name, giving keys such as mode=…|side=…|status=…|symbol=….
            for (const auto& [k, v] : s.labels) key += "|" + k + "=" + v;
            out[key] = s.value;
        }
        return out;
    }
};

// The token travels in extras. The symbol and quantity here belong to the confirming request
// itself, not to the parked order.
std::string with_token(const std::string& token, const char* symbol = "BTC-USDT", double qty = 0.1) {
    J j = {{"symbol", symbol}, {"side", "Buy"}, {"quantity", qty}, {"extras", {{"confirm_token", token}}}};
    return j.dump();
}

RiskLimits daily_limit(uint32_t n) {
    RiskLimits r;
    r.max_daily_orders = n;
    return r;
}

}  // namespace

// Even with a daily limit of 0, dry run counts nothing and places nothing. It still fetches
// positions once for the risk check, and it logs one event.
TEST(TradingPlaceOrder, DryRunPlacesNothing) {
    Rig rig(ExecutionMode::DryRun, daily_limit(0));
    std::vector<kelvo_core::log::Event> events;
    // set_sink returns the previous sink. It is put back right after the call so the lambda, which
    // holds a reference to the local events, is not left installed.
    auto old = kelvo_core::log::set_sink([&](const kelvo_core::log::Event& e) { events.push_back(e); });
    J ack = J::parse(ok(call(*rig.tool, kBuy)));
    kelvo_core::log::set_sink(old);
    EXPECT_EQ(ack["order_id"], "DRY-RUN");
    EXPECT_EQ(ack["status"], "DryRun");
    EXPECT_FALSE(ack.contains("confirm_token"));
    EXPECT_EQ(rig.backend->mock.order_count(), 0u);
    EXPECT_EQ(rig.daily->today_count(), 0u);
    EXPECT_EQ(rig.backend->positions_calls.load(), 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "kelvo_llm::trading::place_order_strategy");
    EXPECT_EQ(events[0].message, "[DRY-RUN] place_order would be sent");
    ASSERT_EQ(events[0].fields.size(), 1u);
    EXPECT_EQ(events[0].fields[0].value.rfind("PlaceOrderArgs { symbol: \"BTC-USDT\", side: Buy, quantity: 0.1,", 0), 0u);
    EXPECT_EQ(rig.samples().count("trading_orders_total|mode=dry_run|side=Buy|status=DryRun|symbol=BTC-USDT"), 1u);
}

TEST(TradingPlaceOrder, DirectPlacesAndCountsAgainstTheDailyLimit) {
    // With a limit of 1, the second call counts to 2 and is refused before it reaches the backend.
    Rig rig(ExecutionMode::Direct, daily_limit(1));
    J ack = J::parse(ok(call(*rig.tool, kBuy)));
    EXPECT_EQ(ack["order_id"], "MOCK-1");
    EXPECT_EQ(ack["status"], "Filled");
    EXPECT_EQ(rig.samples()["trading_daily_orders_count"], 1.0);
    EXPECT_EQ(err(call(*rig.tool, kBuy)), "工具执行失败: 风控拒绝: 单日订单数 2 已超过限额 1");
    auto s = rig.samples();
    EXPECT_EQ(s["trading_risk_blocks_total|mode=direct|rule=max_daily_orders"], 1.0);
    EXPECT_EQ(s["trading_orders_total|mode=direct|side=Buy|status=Filled|symbol=BTC-USDT"], 1.0);
    EXPECT_EQ(s["trading_daily_orders_count"], 1.0);  // set only after a passed daily check
    EXPECT_EQ(rig.backend->mock.order_count(), 1u);
}

TEST(TradingPlaceOrder, TwoPhaseParksThenPlacesTheParkedOrder) {
    Rig rig(ExecutionMode::TwoPhase);
    // The first call only parks the order and answers with a PENDING acknowledgement and a confirm
    // token.
    J pending = J::parse(ok(call(*rig.tool, R"({"symbol":"ETH-USDT","side":"Sell","quantity":2,"price":3000})")));
    EXPECT_EQ(pending["order_id"], "PENDING");
    EXPECT_EQ(pending["status"], "Pending");
    std::string token = pending["confirm_token"];
    // 36 characters with '4' at index 14 matches the version-4 UUID text layout.
    ASSERT_EQ(token.size(), 36u);
    EXPECT_EQ(token[14], '4');
    EXPECT_EQ(rig.backend->mock.order_count(), 0u);
    EXPECT_EQ(rig.samples().size(), 1u);  // a new request records nothing

    // Confirming places the parked ETH sell, whatever the confirming request itself asks for. The
    // token is used up, so a second confirm is refused.
    J placed = J::parse(ok(call(*rig.tool, with_token(token))));
    EXPECT_EQ(placed["order_id"], "MOCK-1");
    EXPECT_EQ(placed["symbol"], "ETH-USDT");  // the parked order, not the confirming one
    EXPECT_EQ(placed["side"], "Sell");
    EXPECT_EQ(placed["quantity"], 2.0);
    EXPECT_EQ(err(call(*rig.tool, with_token(token))), "工具执行失败: 未找到待确认订单: " + token);
    EXPECT_EQ(rig.daily->today_count(), 0u);  // no daily limit configured: nothing counted
    EXPECT_EQ(rig.samples()["trading_orders_total|mode=two_phase|side=Sell|status=Filled|symbol=ETH-USDT"], 1.0);
    EXPECT_EQ(rig.tool->pending_count(), 0u);
}

TEST(TradingPlaceOrder, TwoPhaseTokensAndUnknownTokens) {
    Rig rig(ExecutionMode::TwoPhase, daily_limit(100));
    // Parking does not count toward the daily limit. Only the failed "nope" confirmation counts,
    // which gives the 1 below.
    std::string first = J::parse(ok(call(*rig.tool, kBuy)))["confirm_token"];
    // A token that is not a string makes a new request.
    J again = J::parse(ok(call(*rig.tool, R"({"symbol":"BTC-USDT","side":"Buy","quantity":0.1,"extras":{"confirm_token":5}})")));
    EXPECT_EQ(again["status"], "Pending");
    EXPECT_NE(again["confirm_token"], first);
    EXPECT_EQ(rig.tool->pending_count(), 2u);
    EXPECT_EQ(err(call(*rig.tool, with_token("nope"))), "工具执行失败: 未找到待确认订单: nope");
    EXPECT_EQ(rig.daily->today_count(), 1u);  // counted before the lookup
    EXPECT_EQ(rig.tool->pending_count(), 2u);
}

TEST(TradingPlaceOrder, TwoPhaseConfirmationIsCheckedOnBothRequests) {
    RiskLimits risk;
    risk.max_position_abs = 0.5;
    Rig rig(ExecutionMode::TwoPhase, risk);
    std::string token = J::parse(ok(call(*rig.tool, kBuy)))["confirm_token"];
    // The confirming request breaks the limit itself: refused, the order stays parked.
    EXPECT_EQ(err(call(*rig.tool, with_token(token, "BTC-USDT", 5))), "工具执行失败: 风控拒绝: 下单后持仓 5.1000 超过限额 0.5000");
    EXPECT_EQ(rig.tool->pending_count(), 1u);
    // Positions moved since parking: the parked order no longer fits and stays parked.
    rig.backend->mock.place_now(t::PlaceOrderArgs{"BTC-USDT", t::OrderSide::Buy, 0.35});
    EXPECT_EQ(err(call(*rig.tool, with_token(token, "ETH-USDT", 0.1))), "工具执行失败: 风控拒绝: 下单后持仓 0.5500 超过限额 0.5000");
    EXPECT_EQ(rig.tool->pending_count(), 1u);
    EXPECT_EQ(rig.backend->mock.order_count(), 1u);
    auto s = rig.samples();
    EXPECT_EQ(s["trading_risk_blocks_total|mode=two_phase|rule=max_position_abs"], 2.0);
    // Once the position is back within reach the same token places it.
    rig.backend->mock.place_now(t::PlaceOrderArgs{"BTC-USDT", t::OrderSide::Sell, 0.35});
    EXPECT_EQ(J::parse(ok(call(*rig.tool, with_token(token, "ETH-USDT", 0.1))))["order_id"], "MOCK-3");
}

// In every mode, a parse failure returns before any position fetch. A position failure returns
// before counting, metrics or parking, which leaves only the gauge sample.
TEST(TradingPlaceOrder, ParseAndPositionFailuresComeFirst) {
    for (auto mode : {ExecutionMode::DryRun, ExecutionMode::TwoPhase, ExecutionMode::Direct}) {
        Rig rig(mode, daily_limit(5));
        EXPECT_EQ(err(call(*rig.tool, "{}")), "参数解析失败: JSON 解析失败: missing field `symbol` at line 1 column 2");
        EXPECT_EQ(err(call(*rig.tool, "not json")).rfind("参数解析失败: JSON 解析失败: ", 0), 0u);
        // 200 brackets is deeper than the reader's recursion limit.
        EXPECT_EQ(err(call(*rig.tool, std::string(200, '['))).rfind("参数解析失败: JSON 解析失败: recursion limit exceeded", 0), 0u);
        EXPECT_EQ(rig.backend->positions_calls.load(), 0);
        rig.backend->fail_positions = true;
        EXPECT_EQ(err(call(*rig.tool, with_token("x"))), "工具执行失败: position fetch failed: 后端调用失败: positions down");
        EXPECT_EQ(rig.daily->today_count(), 0u);
        EXPECT_EQ(rig.samples().size(), 1u);
        EXPECT_EQ(rig.tool->pending_count(), 0u);
    }
}

TEST(TradingPlaceOrder, BackEndFailureIsRecordedAsError) {
    for (auto mode : {ExecutionMode::TwoPhase, ExecutionMode::Direct}) {
        Rig rig(mode);
        rig.backend->fail_place = true;
        std::string args = kBuy;
        // In two-phase mode the order is parked first, so the failure happens on the confirming
        // call.
        if (mode == ExecutionMode::TwoPhase) args = with_token(J::parse(ok(call(*rig.tool, kBuy)))["confirm_token"]);
        EXPECT_EQ(err(call(*rig.tool, args)), "工具执行失败: 后端调用失败: place down");
        std::string label = std::string("trading_orders_total|mode=") + kelvo_llm::trading::mode_text(mode) +
                            "|side=Buy|status=Error|symbol=BTC-USDT";
        EXPECT_EQ(rig.samples()[label], 1.0);
        EXPECT_EQ(rig.tool->pending_count(), 0u);  // gone either way
    }
}

// What each mode counts, for a whitelist refusal and for a passed order.
struct ModeCase {
    // confirm chooses whether the passing call confirms a parked order. The other fields are what
    // that passing call is expected to leave behind.
    ExecutionMode mode;
    bool confirm;
    uint32_t daily_after_pass;
    bool records_order;
    bool sets_gauge;
};

class TradingModeCounting : public ::testing::TestWithParam<ModeCase> {};

TEST_P(TradingModeCounting, Table) {
    const ModeCase& c = GetParam();
    RiskLimits risk = daily_limit(10);
    risk.allowed_symbols = std::vector<std::string>{"BTC-USDT"};
    Rig rig(c.mode, risk);
    std::string args = kBuy;
    if (c.confirm) {
        args = with_token(J::parse(ok(call(*rig.tool, kBuy)))["confirm_token"]);
    }
    // A whitelist refusal is recorded as a risk block in every mode and comes before any daily
    // counting.
    EXPECT_EQ(err(call(*rig.tool, R"({"symbol":"DOGE","side":"Buy","quantity":1})")),
              "工具执行失败: 风控拒绝: symbol 'DOGE' 不在白名单 [\"BTC-USDT\"] 中");
    std::string mode = kelvo_llm::trading::mode_text(c.mode);
    EXPECT_EQ(rig.samples()["trading_risk_blocks_total|mode=" + mode + "|rule=allowed_symbols"], 1.0);
    EXPECT_EQ(rig.daily->today_count(), 0u);  // refused by the limits before any counting
    // Only Direct and a two-phase confirmation count toward the limit, record latency and set the
    // gauge. Dry run records the order but does not count it.
    ok(call(*rig.tool, args));
    EXPECT_EQ(rig.daily->today_count(), c.daily_after_pass);
    auto s = rig.samples();
    size_t orders = 0;
    for (const auto& [k, v] : s) orders += k.rfind("trading_orders_total|", 0) == 0;
    EXPECT_EQ(orders, c.records_order ? 1u : 0u);
    EXPECT_EQ(s["trading_daily_orders_count"], c.sets_gauge ? 1.0 : 0.0);
    EXPECT_EQ(s.count("trading_order_latency_ns|mode=" + mode + "|tool=place"), c.records_order ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, TradingModeCounting,
                         ::testing::Values(ModeCase{ExecutionMode::DryRun, false, 0, true, false},
                                           ModeCase{ExecutionMode::TwoPhase, false, 0, false, false},
                                           ModeCase{ExecutionMode::TwoPhase, true, 1, true, true},
                                           ModeCase{ExecutionMode::Direct, false, 1, true, true}));

TEST(TradingPlaceOrder, ToolInterface) {
    Rig rig(ExecutionMode::Direct);
    kelvo_llm::Tool& tool = *rig.tool;
    auto def = tool.definition();
    EXPECT_EQ(def.name, "place_order");
    // The schema's required list matches the three fields the readers insist on.
    EXPECT_EQ(tool.parameters_schema()["required"], J::array({"symbol", "side", "quantity"}));
}

// ---- cancel and replace ----

TEST(TradingCancelOrder, ArgumentFormsLimitAndFailures) {
    auto backend = std::make_shared<FlakyBackend>();
    auto metrics = std::make_shared<TradingMetrics>();
    RiskLimits risk;
    // Two cancels are allowed. The third is counted to 3 and refused before the backend, which is
    // why cancel_calls stays at 2.
    risk.max_daily_cancels = 2;
    CancelOrderTool tool(backend, risk, std::make_shared<DailyCounter>());
    tool.set_metrics(metrics);
    backend->mock.place_now(t::PlaceOrderArgs{"BTC-USDT", t::OrderSide::Buy, 0.1});
    backend->mock.place_now(t::PlaceOrderArgs{"BTC-USDT", t::OrderSide::Buy, 0.1});

    // Parse errors are reported with the reader's position but without the inner JSON prefix the
    // place tool uses. They never touch the daily counter.
    EXPECT_EQ(err(call(tool, "{}")), "参数解析失败: missing field `order_id` at line 1 column 2");
    EXPECT_EQ(err(call(tool, " ")), "参数解析失败: EOF while parsing a value at line 1 column 1");
    EXPECT_EQ(err(call(tool, "[]")), "参数解析失败: invalid length 0, expected struct CancelOrderArgs with 1 element at line 1 column 2");
    EXPECT_EQ(err(call(tool, R"(["a","b"])")), "参数解析失败: trailing characters at line 1 column 6");
    EXPECT_EQ(err(call(tool, "7")), "参数解析失败: invalid type: integer `7`, expected struct CancelOrderArgs at line 1 column 1");
    EXPECT_EQ(tool.daily().today_count(), 0u);

    // Extra fields are ignored, and a one-element array works as well as the object form.
    EXPECT_EQ(J::parse(ok(call(tool, R"({"order_id":"MOCK-1","why":[1]})")))["status"], "Cancelled");
    EXPECT_EQ(J::parse(ok(call(tool, R"(["MOCK-2"])")))["status"], "Cancelled");
    EXPECT_EQ(err(call(tool, R"(["MOCK-2"])")), "工具执行失败: risk check failed: 风控拒绝: 单日订单数 3 已超过限额 2");
    EXPECT_EQ(tool.daily().today_count(), 3u);
    EXPECT_EQ(backend->cancel_calls.load(), 2);

    CancelOrderTool unlimited(backend, RiskLimits{}, std::make_shared<DailyCounter>());
    unlimited.set_metrics(metrics);
    // A tool with no limits passes the repeat cancel through to the backend. The backend refuses
    // it, and nothing is counted.
    EXPECT_EQ(err(call(unlimited, R"(["MOCK-2"])")), "工具执行失败: backend cancel failed: 后端调用失败: order MOCK-2 already cancelled");
    EXPECT_EQ(unlimited.daily().today_count(), 0u);

    std::map<std::string, double> s;
    for (const auto& x : metrics->snapshot()) {
        std::string key = x.name;
        // Keys here join label values only, in label-name order, for example mode then status.
        for (const auto& [k, v] : x.labels) key += "|" + v;
        s[key] = x.value;
    }
    EXPECT_EQ(s["trading_cancels_total|direct|Cancelled"], 2.0);
    EXPECT_EQ(s["trading_cancels_total|direct|Error"], 1.0);
    EXPECT_EQ(s["trading_risk_blocks_total|direct|max_daily_cancels"], 1.0);
}

TEST(TradingReplaceOrder, RiskCheckAndFailures) {
    auto backend = std::make_shared<FlakyBackend>();
    auto metrics = std::make_shared<TradingMetrics>();
    RiskLimits risk;
    risk.allowed_symbols = std::vector<std::string>{"BTC-USDT"};
    risk.max_position_abs = 0.5;
    // The replace tool takes no daily counter. Only the whitelist and position caps apply.
    ReplaceOrderTool tool(backend, risk);
    tool.set_metrics(metrics);
    backend->mock.place_now(t::PlaceOrderArgs{"BTC-USDT", t::OrderSide::Buy, 0.1});

    EXPECT_EQ(err(call(tool, R"({"order_id":"MOCK-1"})")), "参数解析失败: missing field `new_req` at line 1 column 21");
    EXPECT_EQ(err(call(tool, R"(["MOCK-1"])")), "参数解析失败: invalid length 1, expected struct ReplaceOrderArgs with 2 elements at line 1 column 10");
    EXPECT_EQ(err(call(tool, R"({"order_id":"MOCK-1","new_req":{"symbol":"BTC-USDT","side":"buy","quantity":1}})")),
              "参数解析失败: unknown variant `buy`, expected `Buy` or `Sell` at line 1 column 64");
    EXPECT_EQ(err(call(tool, R"(["MOCK-1",{"symbol":"ETH","side":"Buy","quantity":0.1}])")),
              "工具执行失败: risk check failed: 风控拒绝: symbol 'ETH' 不在白名单 [\"BTC-USDT\"] 中");
    // The position after the trade counts the current 0.2 (0.1 + 0.1 filled); the replaced order is not taken out.
    EXPECT_EQ(err(call(tool, R"(["MOCK-1",{"symbol":"BTC-USDT","side":"Buy","quantity":0.4}])")),
              "工具执行失败: risk check failed: 风控拒绝: 下单后持仓 0.6000 超过限额 0.5000");
    // Both risk refusals stop before the backend.
    EXPECT_EQ(backend->replace_calls.load(), 0);
    // 0.2 + 0.25 = 0.45 fits under 0.5.
    J ack = J::parse(ok(call(tool, R"({"order_id":"MOCK-1","new_req":{"symbol":"BTC-USDT","side":"Buy","quantity":0.25}})")));
    EXPECT_EQ(ack["status"], "Replaced");
    EXPECT_EQ(ack["quantity"], 0.25);
    EXPECT_EQ(err(call(tool, R"(["MOCK-1",{"symbol":"BTC-USDT","side":"Sell","quantity":0.2}])")),
              "工具执行失败: backend replace failed: 后端调用失败: replace side mismatch: expected Buy, got Sell");
    backend->fail_positions = true;
    EXPECT_EQ(err(call(tool, R"(["MOCK-1",{"symbol":"BTC-USDT","side":"Buy","quantity":0.2}])")),
              "工具执行失败: position fetch failed: 后端调用失败: positions down");

    std::map<std::string, double> s;
    for (const auto& x : metrics->snapshot()) {
        std::string key = x.name;
        for (const auto& [k, v] : x.labels) key += "|" + v;
        s[key] = x.value;
    }
    EXPECT_EQ(s["trading_replaces_total|direct|Replaced"], 1.0);
    EXPECT_EQ(s["trading_replaces_total|direct|Error"], 1.0);
    EXPECT_EQ(s["trading_risk_blocks_total|direct|allowed_symbols"], 1.0);
    EXPECT_EQ(s["trading_risk_blocks_total|direct|max_position_abs"], 1.0);
    // Five samples: Replaced, Error, the two risk blocks, and the daily gauge that always exists.
    EXPECT_EQ(s.size(), 5u);
}

// ---- query, pnl, finish ----

TEST(TradingQueryPortfolio, FilterAndUnreadableArguments) {
    auto backend = std::make_shared<FlakyBackend>();
    QueryPortfolioTool tool(backend);
    // Together with the mock's starting BTC-USDT, this makes two positions and adds an ETH
    // balance, three currencies in all.
    backend->mock.place_now(t::PlaceOrderArgs{"ETH-USDT", t::OrderSide::Buy, 1, t::OrderKind::Limit, 100.0});
    // Unreadable or unusable arguments, including null and duplicate symbols, mean no filter, so
    // both positions come back.
    for (const char* args : {"null", "", "[5]", "not json", R"({"symbol":null})", R"({"symbol":"A","symbol":"B"})"}) {
        J p = J::parse(ok(call(tool, args)));
        EXPECT_EQ(p["positions"].size(), 2u) << args;
    }
    // A one-element array names the symbol by position.
    J one = J::parse(ok(call(tool, R"(["ETH-USDT"])")));
    ASSERT_EQ(one["positions"].size(), 1u);
    EXPECT_EQ(one["positions"][0]["symbol"], "ETH-USDT");
    J none = J::parse(ok(call(tool, R"({"symbol":"NOPE"})")));
    // The filter applies only to positions. The balance is returned in full.
    EXPECT_TRUE(none["positions"].empty());
    EXPECT_EQ(none["balance"]["currencies"].size(), 3u);
    backend->fail_balance = true;
    EXPECT_EQ(err(call(tool, "{}")), "工具执行失败: 后端调用失败: balance down");
}

TEST(TradingPnl, PercentagesAndTotals) {
    auto backend = std::make_shared<FlakyBackend>();
    GetPnlTool tool(backend);
    backend->use_override = true;
    // Row A traces as 10 over a cost of 2 × 100, which gives 5 percent. B, with zero entry price,
    // yields 0.0, while C, with zero quantity, yields null. The total is 10 + 1.5 − 0.5 = 11.
    backend->positions_override = {{"A", -2, 100, 10, 1}, {"B", 1, 0, 1.5, 1}, {"C", 0, 5, -0.5, 1}};
    J p = J::parse(ok(call(tool, "{}")));
    ASSERT_EQ(p["positions"].size(), 3u);
    EXPECT_EQ(p["positions"][0]["unrealized_pnl_pct"], 5.0);
    EXPECT_EQ(p["positions"][1]["unrealized_pnl_pct"], 0.0);
    EXPECT_TRUE(p["positions"][2]["unrealized_pnl_pct"].is_null());
    EXPECT_EQ(p["total_unrealized_pnl"], 11.0);
    EXPECT_FALSE(p["positions"][0].contains("as_of_ms"));
    std::string empty = ok(call(tool, R"({"symbol":"NOPE"})"));
    // With every row filtered out, the total is written as −0.0.
    EXPECT_NE(empty.find(R"({"positions":[],"total_unrealized_pnl":-0.0,"as_of_ms":)"), std::string::npos) << empty;
    backend->fail_positions = true;
    EXPECT_EQ(err(call(tool, "x")), "工具执行失败: 后端调用失败: positions down");
}

TEST(TradingFinishBar, Summary) {
    auto backend = std::make_shared<FlakyBackend>();
    FinishBarTool tool(backend);
    // Cash is USDT free: 10000 − 1 × 0.433 = 9999.567. The summary rounds it to 9999.57.
    backend->mock.place_now(t::PlaceOrderArgs{"ETH-USDT", t::OrderSide::Buy, 1, t::OrderKind::Limit, 0.433});
    J r = J::parse(ok(call(tool, R"({"note":"done \"here\""})")));
    EXPECT_EQ(r["note"], "done \"here\"");
    EXPECT_EQ(r["summary"], "bar finished: 2 position(s), cash=9999.57");
    EXPECT_EQ(r["cash_balance"], 9999.567);
    EXPECT_EQ(r["finished"], true);
    EXPECT_EQ(r["position_count"], 2);
    std::vector<std::string> keys;
    for (const auto& [k, v] : r.items()) keys.push_back(k);
    // The key order of the reply is fixed.
    EXPECT_EQ(keys, (std::vector<std::string>{"timestamp_ms", "finished", "note", "summary", "position_count", "cash_balance"}));
    // note is copied only when it is a string in readable arguments.
    for (const char* args : {"{}", "", "garbage", R"({"note":5})"}) EXPECT_FALSE(J::parse(ok(call(tool, args))).contains("note")) << args;

    // With no balance the summary shows N/A and cash_balance is null.
    backend->empty_balance = true;
    backend->use_override = true;
    J bare = J::parse(ok(call(tool, "[]")));
    EXPECT_EQ(bare["summary"], "bar finished: 0 position(s), cash=N/A");
    EXPECT_TRUE(bare["cash_balance"].is_null());

    backend->fail_positions = true;
    // Positions are fetched before the balance. A position failure leaves balance_calls unchanged.
    int before = backend->balance_calls;
    EXPECT_EQ(err(call(tool, "{}")), "工具执行失败: 查询持仓失败: 后端调用失败: positions down");
    EXPECT_EQ(backend->balance_calls.load(), before);
    backend->fail_positions = false;
    backend->fail_balance = true;
    EXPECT_EQ(err(call(tool, "{}")), "工具执行失败: 查询余额失败: 后端调用失败: balance down");
}

// ---- metrics ----

TEST(TradingMetrics, Snapshots) {
    TradingMetrics m;
    // A fresh instance already holds the daily gauge at 0, so the gauge is always present.
    auto fresh = m.snapshot();
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0].name, "trading_daily_orders_count");
    EXPECT_EQ(fresh[0].kind, kelvo_llm::trading::MetricKind::Gauge);
    EXPECT_EQ(fresh[0].value, 0.0);
    EXPECT_TRUE(fresh[0].labels.empty());

    m.record_order("BTC-USDT", "Buy", "Filled", "direct", 1000);
    m.record_order("BTC-USDT", "Buy", "Error", "direct", 3000);
    m.record_risk_block(kelvo_llm::RiskRule::Unknown, "dry_run");
    m.record_gate_block("two_phase");
    m.set_daily_orders_count(7);
    auto s = m.snapshot();
    // Snapshot order: orders, risk blocks, gate blocks, latency, then the gauge.
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(s[0].name, "trading_orders_total");
    EXPECT_EQ(s[1].name, "trading_orders_total");
    EXPECT_EQ(s[0].value, 1.0);
    EXPECT_EQ(s[0].labels.begin()->first, "mode");
    EXPECT_EQ(s[2].name, "trading_risk_blocks_total");
    EXPECT_EQ(s[2].labels.at("rule"), "unknown");
    EXPECT_EQ(s[3].name, "trading_gate_blocks_total");
    EXPECT_EQ(s[4].name, "trading_order_latency_ns");
    // Latency is summed per mode and tool regardless of status: 1000 + 3000 = 4000.
    EXPECT_EQ(s[4].value, 4000.0);
    EXPECT_EQ(s[4].labels, (std::map<std::string, std::string>{{"mode", "direct"}, {"tool", "place"}}));
    EXPECT_EQ(s[5].value, 7.0);
    EXPECT_TRUE(m.snapshot_filtered("trading_cancels_total").empty());
    EXPECT_EQ(m.snapshot_filtered("trading_daily_orders_count").size(), 1u);
    // The filter matches on sample name, so both order samples come back.
    EXPECT_EQ(m.snapshot_filtered("trading_orders_total").size(), 2u);
}

TEST(TradingMetrics, RuleOfDisplayText) {
    using kelvo_llm::RiskRule;
    using kelvo_llm::trading::rule_of;
    // The first text contains the notional phrase inside a symbol name yet classifies as
    // whitelist, so the whitelist wording is matched first.
    const std::pair<const char*, RiskRule> cases[] = {
        {"风控拒绝: symbol '持仓单笔金额' 不在白名单 [] 中", RiskRule::AllowedSymbols},
        {"风控拒绝: 单笔金额 1.00 超过限额 0.00", RiskRule::MaxOrderNotional},
        {"风控拒绝: 下单后持仓 1.0000 超过限额 0.0000", RiskRule::MaxPositionAbs},
        {"风控拒绝: 单日订单数 3 已超过限额 2", RiskRule::MaxDailyOrders},
        {"单日撤单", RiskRule::MaxDailyCancels},
        {"something else", RiskRule::Unknown},
    };
    for (const auto& [text, rule] : cases) EXPECT_EQ(rule_of(text), rule) << text;
}

// Of several confirmations naming one token exactly one places the order; of several cancels of one order exactly
// one succeeds.
TEST(TradingPlaceOrder, ConcurrentConfirmationsAndCancels) {
    Rig rig(ExecutionMode::TwoPhase);
    std::string token = J::parse(ok(call(*rig.tool, kBuy)))["confirm_token"];
    CancelOrderTool cancel(rig.backend, RiskLimits{}, std::make_shared<DailyCounter>());
    std::atomic<int> placed{0}, cancelled{0};
    std::vector<std::thread> threads;
    std::string confirm = with_token(token);
    for (int i = 0; i < 8; ++i) {
        // call() holds a std::string only on success, so each thread counts just its own
        // successful placement.
        threads.emplace_back([&] {
            if (std::holds_alternative<std::string>(call(*rig.tool, confirm))) ++placed;
        });
    }
    for (auto& th : threads) th.join();
    threads.clear();
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            if (std::holds_alternative<std::string>(call(cancel, R"(["MOCK-1"])"))) ++cancelled;
        });
    }
    for (auto& th : threads) th.join();
    // Out of 8 racing confirmations and 8 racing cancels, exactly one of each succeeds.
    EXPECT_EQ(placed.load(), 1);
    EXPECT_EQ(cancelled.load(), 1);
    EXPECT_EQ(rig.backend->mock.order_count(), 1u);
}
