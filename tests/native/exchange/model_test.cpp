/*
 * Tests the error variants, the enums' wire texts and the order lifecycle manager. The error cases
 * check that each variant's kind index, code and display text line up. The lifecycle tests
 * register orders and then apply status updates. A non-terminal status leaves an order in the
 * active set. A terminal status moves it into history, after which the id is unknown to further
 * updates. The last test has threads race to cancel the same orders, and each order must leave the
 * active set exactly once.
 */
#include "exchange/error.hpp"
#include "exchange/lifecycle.hpp"
#include "exchange/types.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace kelvo_exchange;

namespace {

// D dereferences the parse result without checking it, so it only suits literals known to parse. U
// takes the value field directly.
Decimal D(const char* t) { return *kelvo_core::parse_decimal(t).value; }
Uuid U(const char* t) { return kelvo_core::parse_uuid(t).value; }

Order order(const char* id, const char* symbol = "BTCUSDT") {
    Order o;
    o.symbol = Symbol(symbol);
    o.quantity = D("0.010");
    // The client order id becomes the OrderId that register_order returns, which is why the
    // not-found texts below show these ids.
    o.client_order_id = U(id);
    return o;
}

}  // namespace

TEST(ExchangeError, CodesAndDisplayTextsFollowTheVariantOrder) {
    struct Case {
        ExchangeError e;
        int index;
        const char* code;
        const char* display;
    };
    // index is the variant's position. Each kind() cast to int must equal it, so reordering the
    // variants would change these numbers.
    const Case cases[] = {
        {ExchangeError::connection_failed("x"), 0, "ConnectionFailed", "connection failed: x"},
        {ExchangeError::websocket_disconnected("x"), 1, "WebSocketDisconnected", "websocket disconnected: x"},
        {ExchangeError::authentication_failed("OKX 401 unauthorized"), 2, "AuthenticationFailed",
         "authentication failed: OKX 401 unauthorized"},
        {ExchangeError::order_rejected("unsupported HTTP method PUT"), 3, "OrderRejected",
         "order rejected: unsupported HTTP method PUT"},
        {ExchangeError::insufficient_balance(D("10.50"), D("0.010")), 4, "InsufficientBalance",
         "insufficient balance: required 10.50, available 0.010"},
        {ExchangeError::rate_limited(1000), 5, "RateLimited", "rate limited: wait 1000ms"},
        {ExchangeError::order_not_found("id"), 6, "OrderNotFound", "order not found: id"},
        {ExchangeError::parse_error("x"), 7, "ParseError", "parse error: x"},
        {ExchangeError::api_error(-2015, "Invalid API-key"), 8, "ApiError", "api error: code=-2015, msg=Invalid API-key"},
        {ExchangeError::network("error sending request to h"), 9, "Network", "network error: error sending request to h"},
        {ExchangeError::websocket("x"), 10, "WebSocket", "websocket error: x"},
        {ExchangeError::serialization("x"), 11, "Serialization", "serialization error: x"},
        {ExchangeError::circuit_breaker_open(), 12, "CircuitBreakerOpen", "circuit breaker open"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((int)c.e.kind(), c.index) << c.code;
        EXPECT_EQ(c.e.code(), c.code);
        EXPECT_EQ(c.e.display(), c.display);
    }
}

TEST(ExchangeModel, WireTextsAndOrderIds) {
    EXPECT_EQ(display(ExchangeId::Okx), "okx");
    EXPECT_EQ(binance_wire(Side::Sell), "SELL");
    EXPECT_EQ(okx_wire(Side::Sell), "sell");
    EXPECT_EQ((int)OrderType::Limit, 0);
    EXPECT_EQ(binance_wire(OrderType::StopLimit), "STOP_LIMIT");
    EXPECT_EQ(binance_wire(MarginType::Cross), "CROSSED");
    EXPECT_EQ(okx_wire(MarginType::Cross), "cross");
    EXPECT_EQ(wire(TimeInForce::Fok), "FOK");
    // to_string prints the hex digits in lower case whatever case they were parsed from.
    EXPECT_EQ(OrderId{U("6F9619FF-8B86-D011-B42D-00C04FC964FF")}.to_string(), "6f9619ff-8b86-d011-b42d-00c04fc964ff");
    // Symbols compare case-sensitively.
    EXPECT_NE(Symbol("btcusdt"), Symbol("BTCUSDT"));
    EXPECT_FALSE(OrderStatus::partially_filled(D("1"), D("2")).terminal());
    EXPECT_TRUE(OrderStatus::filled(D("1"), D("2")).terminal());
}

TEST(OrderLifecycleManager, NonTerminalStatusesKeepAnOrderActiveAndATerminalOneMovesItToHistory) {
    OrderLifecycleManager m;
    OrderId id = m.register_order(order("00000000-0000-7000-8000-000000000001"));
    ASSERT_TRUE(m.update_status(id, OrderStatus::acknowledged()));
    ASSERT_TRUE(m.update_status(id, OrderStatus::pending()));  // no transition check
    ASSERT_TRUE(m.update_status(id, OrderStatus::partially_filled(D("0.005"), D("100"))));
    EXPECT_EQ(m.active_count(), 1u);
    EXPECT_EQ(m.history_count(), 0u);
    EXPECT_EQ(m.active(id)->status.kind, OrderStatus::Kind::PartiallyFilled);

    // A filled status is terminal, so the record moves from active to history with completed_at
    // set.
    ASSERT_TRUE(m.update_status(id, OrderStatus::filled(D("0.010"), D("100"))));
    EXPECT_EQ(m.active_count(), 0u);
    ASSERT_EQ(m.history_count(), 1u);
    OrderRecord r = m.history()[0];
    EXPECT_EQ(r.status.kind, OrderStatus::Kind::Filled);
    EXPECT_LE(r.created_at, r.completed_at);

    // A record in history no longer accepts updates. The id is reported as not found, and the
    // stored record keeps its Filled status.
    Status again = m.update_status(id, OrderStatus::cancelled(D("0")));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "order not found: 00000000-0000-7000-8000-000000000001");
}

TEST(OrderLifecycleManager, UnknownIdsReRegistrationAndImmediateRejection) {
    OrderLifecycleManager m;
    Status missing = m.update_status(OrderId{U("00000000-0000-7000-8000-0000000000AA")}, OrderStatus::sent());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), "OrderNotFound");
    // The error text is the id in its lower-case printed form, not the upper-case input.
    EXPECT_EQ(missing.error().text(), "00000000-0000-7000-8000-0000000000aa");
    EXPECT_EQ(m.active_count() + m.history_count(), 0u);

    OrderId id = m.register_order(order("00000000-0000-7000-8000-000000000002", "first"));
    // Registering the same id again replaces the active order instead of adding one, so the count
    // stays at 1 and the newer symbol wins.
    m.register_order(order("00000000-0000-7000-8000-000000000002", "second"));
    ASSERT_EQ(m.active_count(), 1u);
    EXPECT_EQ(m.active(id)->order.symbol.text(), "second");

    // A rejection is terminal even straight after registration.
    ASSERT_TRUE(m.update_status(id, OrderStatus::rejected("no margin")));
    EXPECT_EQ(m.active_count(), 0u);
    EXPECT_EQ(m.history()[0].status.reason, "no margin");
    m.register_order(order("00000000-0000-7000-8000-000000000002"));  // active again beside its old record
    EXPECT_EQ(m.active_count(), 1u);
    EXPECT_EQ(m.history_count(), 1u);
}

TEST(OrderLifecycleManager, ConcurrentTerminalUpdatesMoveEveryOrderExactlyOnce) {
    OrderLifecycleManager m;
    constexpr int kOrders = 400;
    std::vector<OrderId> ids;
    // The final counts of 400 rely on these ids being distinct.
    for (int i = 0; i < kOrders; ++i) {
        Order o;
        o.client_order_id = Uuid::now_v7();
        ids.push_back(m.register_order(o));
    }
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < 4; ++t) {
        // Four threads each try to cancel all 400 orders. Exactly 400 of the 1600 updates succeed,
        // so each order moves to history once and the other threads see it as not found.
        threads.emplace_back([&] {
            for (const OrderId& id : ids)
                if (m.update_status(id, OrderStatus::cancelled(D("0")))) ++ok;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), kOrders);
    EXPECT_EQ(m.history_count(), (size_t)kOrders);
    EXPECT_EQ(m.active_count(), 0u);
}
