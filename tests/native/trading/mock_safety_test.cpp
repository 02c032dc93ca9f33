/*
 * Tests the mock trading backend, the risk limits and the daily order counter. Each mock test
 * starts from a fresh MockTradingBackend: 10000 USDT, 0.1 BTC and one BTC-USDT position. The tests
 * check how fills, cancels and replaces move balances, positions and order ids. Risk tests run
 * RiskLimits::check against a fixed two-row position list and compare the exact refusal text. The
 * helpers build orders and look up a currency's free balance or a symbol's position row.
 */
#include "llm/trading/safety.hpp"
#include "trading_test_support.hpp"

#include <cmath>

using namespace trading_test;
namespace t = kelvo_llm::trading;
using kelvo_llm::trading::MockTradingBackend;
using kelvo_llm::trading::DailyCounter;
using kelvo_llm::trading::RiskLimits;

namespace {

// Only symbol, side, quantity and price are set. Order type and the other fields keep their
// defaults.
t::PlaceOrderArgs order(std::string symbol, t::OrderSide side, double qty, std::optional<double> price = std::nullopt) {
    t::PlaceOrderArgs a;
    a.symbol = std::move(symbol);
    a.side = side;
    a.quantity = qty;
    a.price = price;
    return a;
}

// Returns NaN when the currency is absent. NaN equals nothing, so a missing currency fails any
// EXPECT_EQ on it.
double free_of(const MockTradingBackend& m, const std::string& c) {
    for (const auto& b : m.balance_now().currencies)
        if (b.currency == c) return b.free;
    return std::nan("");
}

// The pointer points into rows, so callers keep the vector in a local that outlives the pointer.
const kelvo_llm::PositionSnapshot* row(const std::vector<kelvo_llm::PositionSnapshot>& rows, const std::string& s) {
    for (const auto& p : rows)
        if (p.symbol == s) return &p;
    return nullptr;
}

}  // namespace

TEST(TradingMock, FreshAccount) {
    MockTradingBackend m;
    auto b = m.balance_now();
    ASSERT_EQ(b.currencies.size(), 2u);
    EXPECT_EQ(b.currencies[0].currency, "USDT");
    EXPECT_EQ(b.currencies[0].free, 10000.0);
    EXPECT_EQ(b.currencies[1].currency, "BTC");
    EXPECT_EQ(b.currencies[1].free, 0.1);
    EXPECT_EQ(b.as_of_ms, 1700000000000);
    auto p = m.positions_now();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].symbol, "BTC-USDT");
    EXPECT_EQ(p[0].unrealized_pnl, 100.0);
    EXPECT_EQ(m.order_count(), 0u);
    EXPECT_EQ(m.name(), "mock");
}

// usdt and base_free are the free balances expected after the fill. row_qty and row_entry describe
// the position row, and nullopt in row_qty means the row must be gone.
struct FillCase {
    const char* name;
    t::PlaceOrderArgs req;
    double usdt;
    const char* base;
    double base_free;
    std::optional<double> row_qty;  // nullopt: no row
    double row_entry;
};

class TradingMockFill : public ::testing::TestWithParam<FillCase> {};

TEST_P(TradingMockFill, MovesBalanceAndPosition) {
    const FillCase& c = GetParam();
    MockTradingBackend m;
    // Each case uses a fresh mock, so its first order is always MOCK-1.
    auto ack = m.place_now(c.req);
    EXPECT_EQ(ack.order_id, "MOCK-1");
    EXPECT_EQ(ack.status, "Filled");
    EXPECT_EQ(ack.quantity, c.req.quantity);
    EXPECT_EQ(free_of(m, "USDT"), c.usdt);
    EXPECT_EQ(free_of(m, c.base), c.base_free);
    auto rows = m.positions_now();
    const auto* r = row(rows, c.req.symbol);
    if (!c.row_qty) {
        EXPECT_EQ(r, nullptr);
        return;
    }
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->quantity, *c.row_qty);
    EXPECT_EQ(r->entry_price, c.row_entry);
}

// Traces: a buy of 0.1 with no price costs 5000, so it fills at 50000. Selling 0.1 at 60000 adds
// 6000 and removes the row. Flip adds 0.3 × 40000 = 12000 and leaves −0.2. Zero-quantity buys
// create a zero DOGE balance but no row. Overspend lets USDT go to −40000 with no balance check,
// and averages (50000 + 5000) / 1.1.
INSTANTIATE_TEST_SUITE_P(
    Cases, TradingMockFill,
    ::testing::Values(
        FillCase{"BuyAtReference", order("BTC-USDT", t::OrderSide::Buy, 0.1), 5000.0, "BTC", 0.2, 0.2, 50000.0},
        FillCase{"SellCloses", order("BTC-USDT", t::OrderSide::Sell, 0.1, 60000.0), 16000.0, "BTC", 0.0, std::nullopt, 0},
        FillCase{"NewSymbol", order("ETH-USDT", t::OrderSide::Buy, 2, 3000.0), 4000.0, "ETH", 2.0, 2.0, 3000.0},
        FillCase{"NoDash", order("SOL", t::OrderSide::Buy, 1, 10.0), 9990.0, "SOL", 1.0, 1.0, 10.0},
        // A flip keeps the old entry price.
        FillCase{"Flip", order("BTC-USDT", t::OrderSide::Sell, 0.3, 40000.0), 22000.0, "BTC", 0.1 - 0.3,
                 0.1 - 0.3, 50000.0},
        FillCase{"ZeroNewSymbol", order("DOGE-USDT", t::OrderSide::Buy, 0), 10000.0, "DOGE", 0.0, std::nullopt, 0},
        FillCase{"ZeroExisting", order("BTC-USDT", t::OrderSide::Buy, 0), 10000.0, "BTC", 0.1, 0.1, 50000.0},
        FillCase{"Overspend", order("BTC-USDT", t::OrderSide::Buy, 1), -40000.0, "BTC", 1.1, 1.1,
                 (1 * 50000.0 + 0.1 * 50000.0) / 1.1}),
    [](const auto& info) { return std::string(info.param.name); });

// Cancelling changes only the order status. The fill is not undone, so USDT stays put. order_count
// counts placed orders only.
TEST(TradingMock, CancelAndReplace) {
    MockTradingBackend m;
    m.place_now(order("BTC-USDT", t::OrderSide::Buy, 0.1));
    double usdt = free_of(m, "USDT");
    auto c1 = m.cancel_now("MOCK-1");
    ASSERT_TRUE(std::holds_alternative<t::OrderAck>(c1));
    EXPECT_EQ(std::get<t::OrderAck>(c1).status, "Cancelled");
    EXPECT_EQ(std::get<TradingError>(m.cancel_now("MOCK-1")).display(), "后端调用失败: order MOCK-1 already cancelled");
    EXPECT_EQ(std::get<TradingError>(m.cancel_now("MOCK-9")).display(), "后端调用失败: order MOCK-9 not found");
    EXPECT_EQ(m.order_count(), 1u);
    EXPECT_EQ(free_of(m, "USDT"), usdt);
    // Replace checks the id first, then the side, then the symbol. This is why each refusal below
    // names only one mismatch.
    EXPECT_EQ(std::get<TradingError>(m.replace_now("MOCK-1", order("BTC-USDT", t::OrderSide::Sell, 1))).display(),
              "后端调用失败: replace side mismatch: expected Buy, got Sell");
    EXPECT_EQ(std::get<TradingError>(m.replace_now("MOCK-1", order("ETH-USDT", t::OrderSide::Buy, 1))).display(),
              "后端调用失败: replace symbol mismatch: expected BTC-USDT, got ETH-USDT");
    EXPECT_EQ(std::get<TradingError>(m.replace_now("X", order("ETH-USDT", t::OrderSide::Buy, 1))).display(),
              "后端调用失败: order X not found");
    // A cancelled order can still be replaced.
    auto r = m.replace_now("MOCK-1", order("BTC-USDT", t::OrderSide::Buy, 0.5, 1.0));
    ASSERT_TRUE(std::holds_alternative<t::OrderAck>(r));
    EXPECT_EQ(std::get<t::OrderAck>(r).status, "Replaced");
    EXPECT_EQ(std::get<t::OrderAck>(r).quantity, 0.5);
    // Replacing a cancelled order moves no balance and takes no new id, so the next placement is
    // MOCK-2.
    EXPECT_EQ(free_of(m, "USDT"), usdt);
    EXPECT_EQ(m.place_now(order("BTC-USDT", t::OrderSide::Buy, 0.1)).order_id, "MOCK-2");
}

// get_portfolio fetches the balance before the positions. When both fail, the balance error is the
// one reported.
TEST(TradingBackendInterface, PortfolioAndErrorDisplays) {
    FlakyBackend b;
    auto p = run(b.get_portfolio());
    ASSERT_TRUE(std::holds_alternative<kelvo_llm::PortfolioSnapshot>(p));
    EXPECT_EQ(std::get<kelvo_llm::PortfolioSnapshot>(p).positions.size(), 1u);
    b.fail_balance = true;
    EXPECT_EQ(std::get<TradingError>(run(b.get_portfolio())).display(), "后端调用失败: balance down");
    b.fail_positions = true;
    EXPECT_EQ(std::get<TradingError>(run(b.get_portfolio())).display(), "后端调用失败: balance down");
    b.fail_balance = false;
    EXPECT_EQ(std::get<TradingError>(run(b.get_portfolio())).display(), "后端调用失败: positions down");
    // Each error kind puts its own prefix before the message.
    EXPECT_EQ(TradingError::risk_rejected("X").display(), "风控拒绝: X");
    EXPECT_EQ(TradingError::pending_not_found("tok").display(), "未找到待确认订单: tok");
    EXPECT_EQ(TradingError::invalid_args("a").display(), "参数解析失败: a");
}

// ---- risk limits ----

struct RiskCase {
    const char* name;
    RiskLimits limits;
    t::PlaceOrderArgs req;
    // An empty string means check must pass.
    const char* refusal;  // "" passes
};

// BTC-USDT holds 0.4 and ETH-USDT holds 5.0, both at entry 1.0. The position cases below trace
// from these.
const std::vector<kelvo_llm::PositionSnapshot> kPositions{{"BTC-USDT", 0.4, 1.0, 0.0, 0}, {"ETH-USDT", 5.0, 1.0, 0.0, 0}};

RiskLimits notional(double v) {
    RiskLimits r;
    r.max_order_notional = v;
    return r;
}
RiskLimits position(double v) {
    RiskLimits r;
    r.max_position_abs = v;
    return r;
}
// A whitelist case also caps notional at 1.0. The whitelist cases with a price would breach that
// cap too, so their refusal shows the whitelist is checked first.
RiskLimits whitelist(std::vector<std::string> s) {
    RiskLimits r;
    r.allowed_symbols = std::move(s);
    r.max_order_notional = 1.0;
    return r;
}

class TradingRiskLimits : public ::testing::TestWithParam<RiskCase> {};

TEST_P(TradingRiskLimits, Check) {
    const RiskCase& c = GetParam();
    auto r = c.limits.check(c.req, kPositions);
    // A refusal that starts with NUL means the empty string, that is, a passing case.
    if (!*c.refusal) {
        // gtest evaluates the streamed text only when the expectation fails, that is, only when r
        // holds a refusal.
        EXPECT_FALSE(r) << r->display();
    } else {
        ASSERT_TRUE(r);
        EXPECT_EQ(r->kind(), TradingError::Kind::RiskRejected);
        EXPECT_EQ(r->display(), std::string("风控拒绝: ") + c.refusal);
    }
}

const double kNaN = std::nan("");

INSTANTIATE_TEST_SUITE_P(
    Cases, TradingRiskLimits,
    ::testing::Values(
        RiskCase{"Permissive", RiskLimits{}, order("ANY", t::OrderSide::Sell, 1e300, 1e300), ""},
        RiskCase{"WhitelistCase", whitelist({"BTC-USDT"}), order("btc-usdt", t::OrderSide::Buy, 1e9, 1e9),
                 "symbol 'btc-usdt' 不在白名单 [\"BTC-USDT\"] 中"},
        RiskCase{"WhitelistEmpty", whitelist({}), order("BTC-USDT", t::OrderSide::Buy, 1),
                 "symbol 'BTC-USDT' 不在白名单 [] 中"},
        RiskCase{"WhitelistEscapes", whitelist({"A\"B", "C\\D"}), order("E", t::OrderSide::Buy, 1),
                 "symbol 'E' 不在白名单 [\"A\\\"B\", \"C\\\\D\"] 中"},
        RiskCase{"NotionalAtLimit", notional(1000), order("X", t::OrderSide::Buy, 10, 100.0), ""},
        RiskCase{"NotionalOver", notional(1000), order("X", t::OrderSide::Buy, 10.5, 100.0), "单笔金额 1050.00 超过限额 1000.00"},
        RiskCase{"NotionalNoPrice", notional(1000), order("X", t::OrderSide::Buy, 1e9), ""},
        // A negative quantity is as large an order: its magnitude is held to the cap.
        RiskCase{"NotionalNegativeQuantity", notional(1000), order("X", t::OrderSide::Sell, -10.5, 100.0),
                 "单笔金额 1050.00 超过限额 1000.00"},
        // A NaN on either side refuses.
        RiskCase{"NotionalNaNLimit", notional(kNaN), order("X", t::OrderSide::Buy, 1, 100.0), "单笔金额 100.00 超过限额 NaN"},
        RiskCase{"NotionalNaNPrice", notional(1000), order("X", t::OrderSide::Buy, 1, kNaN), "单笔金额 NaN 超过限额 1000.00"},
        RiskCase{"PositionBuyOver", position(0.5), order("BTC-USDT", t::OrderSide::Buy, 0.2), "下单后持仓 0.6000 超过限额 0.5000"},
        RiskCase{"PositionSellThrough", position(0.5), order("BTC-USDT", t::OrderSide::Sell, 0.8), ""},
        RiskCase{"PositionSellOver", position(0.5), order("BTC-USDT", t::OrderSide::Sell, 1.0), "下单后持仓 0.6000 超过限额 0.5000"},
        RiskCase{"PositionNewSymbol", position(0.5), order("SOL", t::OrderSide::Sell, 0.5), ""},
        RiskCase{"PositionNaNQuantity", position(0.5), order("SOL", t::OrderSide::Buy, kNaN), "下单后持仓 NaN 超过限额 0.5000"},
        RiskCase{"PositionNaNLimit", position(kNaN), order("SOL", t::OrderSide::Buy, 0), "下单后持仓 0.0000 超过限额 NaN"}),
    [](const auto& info) { return std::string(info.param.name); });

// With ETH unlisted, the whitelist text wins even though the position cap is 0. With no whitelist,
// the notional refusal (5 × 5 = 25 over 1.0) comes before the position one.
TEST(TradingRiskLimits, WhitelistStopsBeforeOtherChecks) {
    RiskLimits r = whitelist({"BTC-USDT"});
    r.max_position_abs = 0.0;
    EXPECT_NE(r.check(order("ETH", t::OrderSide::Buy, 5, 5.0), kPositions)->display().find("白名单"), std::string::npos);
    r.allowed_symbols.reset();
    EXPECT_NE(r.check(order("ETH", t::OrderSide::Buy, 5, 5.0), kPositions)->display().find("单笔金额"), std::string::npos);
}

// increment_and_check counts first and then compares, so a refused call still raises the count.
// The limit is inclusive: with limit 2, calls 1 and 2 pass. A limit of 0 refuses the very first
// call.
TEST(TradingDailyCounter, CountsRefusedCallsToo) {
    DailyCounter c;
    EXPECT_EQ(c.today_count(), 0u);
    EXPECT_FALSE(c.increment_and_check(2));
    EXPECT_FALSE(c.increment_and_check(2));
    EXPECT_EQ(c.increment_and_check(2)->display(), "风控拒绝: 单日订单数 3 已超过限额 2");
    EXPECT_EQ(c.increment_and_check(2)->display(), "风控拒绝: 单日订单数 4 已超过限额 2");
    EXPECT_EQ(c.today_count(), 4u);
    DailyCounter zero;
    EXPECT_EQ(zero.increment_and_check(0)->display(), "风控拒绝: 单日订单数 1 已超过限额 0");
}
