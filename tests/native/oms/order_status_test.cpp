/*
 * Checks the order status machine. Every pair of the seven status kinds is tried against a table
 * of allowed moves. A refused move must name both statuses and leave the order unchanged. Debug
 * text for statuses with payloads must keep the decimal scale and escape rejection reasons.
 */
#include "oms/order.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace kelvo_oms;
using K = OrderStatus::Kind;

namespace {

kelvo_core::Decimal D(const char* text) { return *kelvo_core::parse_decimal(text).value; }

// Kinds that carry quantities or a reason get fixed payloads, and the rest are built with make, so
// every kind can appear on either side of a move.
OrderStatus status_of(K k) {
    switch (k) {
        case K::PartiallyFilled: return OrderStatus::partially_filled(D("1"), D("2"));
        case K::Filled: return OrderStatus::filled(D("1"), D("2"));
        case K::Cancelled: return OrderStatus::cancelled(D("0"));
        case K::Rejected: return OrderStatus::rejected("r");
        default: return OrderStatus::make(k);
    }
}

}  // namespace

TEST(OmsStatusMachine, AllowsExactlyTheListedMoves) {
    // Row: from; columns: to, in kind order New .. Rejected.
    const char* table[7] = {
        "0100001",  // New -> Submitted, Rejected
        "0010001",  // Submitted -> Acknowledged, Rejected
        "0001110",  // Acknowledged -> PartiallyFilled, Filled, Cancelled
        "0011110",  // PartiallyFilled -> Acknowledged, PartiallyFilled, Filled, Cancelled
        "0010000",  // Filled -> Acknowledged
        "0000000",  // Cancelled -> none
        "0000000",  // Rejected -> none
    };
    for (int from = 0; from < 7; ++from)
        for (int to = 0; to < 7; ++to) {
            Order o = Order::create("BTC-USDT", Side::Buy, OrderType::Limit, D("1"), D("1"));
            // The integer casts depend on the kind enumeration being ordered New through Rejected,
            // matching the table's rows and columns.
            o.status = status_of((K)from);
            const bool allowed = table[from][to] == '1';
            auto err = o.transition(status_of((K)to));
            EXPECT_EQ(!err, allowed) << kind_name((K)from) << " -> " << kind_name((K)to);
            // A refused move must leave the kind as it was.
            EXPECT_EQ(o.status.kind, allowed ? (K)to : (K)from);
        }
}

TEST(OmsStatusMachine, RefusalNamesBothStatusesAndLeavesTheOrderUntouched) {
    Order o = Order::create("BTC-USDT", Side::Buy, OrderType::Limit, D("1"), D("1"));
    EXPECT_EQ(o.created_at, o.updated_at);
    EXPECT_FALSE(o.idempotency_key || o.instrument);
    // updated_at must not advance when a transition is refused.
    const kelvo_core::UtcTime before = o.updated_at;
    auto err = o.transition(OrderStatus::make(K::Acknowledged));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code(), OmsError::Code::InvalidTransition);
    EXPECT_EQ(err->message(), "invalid state transition: New -> Acknowledged");
    EXPECT_EQ(o.status.kind, K::New);
    EXPECT_EQ(o.updated_at, before);
    ASSERT_FALSE(o.transition(OrderStatus::make(K::Submitted)));
    // The refusal text uses each status's debug form, so a kind with a payload shows its fields.
    EXPECT_EQ(o.transition(OrderStatus::cancelled(D("0")))->message(),
              "invalid state transition: Submitted -> Cancelled { filled_qty: 0 }");
}

TEST(OmsStatusMachine, DebugTextsKeepDecimalScaleAndEscapeReasons) {
    EXPECT_EQ(OrderStatus::partially_filled(D("1.50"), D("100.25")).debug(),
              "PartiallyFilled { filled_qty: 1.50, avg_price: 100.25 }");
    EXPECT_EQ(OrderStatus::filled(D("2"), D("101")).debug(), "Filled { filled_qty: 2, avg_price: 101 }");
    EXPECT_EQ(OrderStatus::rejected("say \"no\"\\\n").debug(), "Rejected { reason: \"say \\\"no\\\"\\\\\\n\" }");
}
