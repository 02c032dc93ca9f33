/*
 * Exercises the order state machine. Spot orders start Created, must move to Pending before
 * anything else, accept no change once terminal, and accumulate fills that carry them through
 * PartiallyFilled to Filled. Errors come back as optional values whose kind and debug text are
 * compared exactly. A refused call must leave quantity, status and timestamp as they were.
 */
#include "core/order/order.hpp"

#include <gtest/gtest.h>

using namespace kelvo_core;

namespace {
// Returns a limit buy of qty already moved to Pending. transition_to returns an empty optional on
// success, so EXPECT_FALSE asserts that the move worked.
Order pending(double qty) {
    Order o = Order::spot(1, Symbol("BTC"), Symbol("USDT"), Side::Buy, OrderType::limit(Price{100.0}), qty,
                          TimeInForce::GTC);
    EXPECT_FALSE(o.transition_to(OrderStatus::Pending));
    return o;
}
}  // namespace

TEST(Order, NewOrderIsCreatedAndOnlyMovesToPending) {
    Order o = Order::spot(1, Symbol("BTC"), Symbol("USDT"), Side::Buy, OrderType::market(), 1.0, TimeInForce::GTC);
    EXPECT_EQ(o.status, OrderStatus::Created);
    EXPECT_EQ(o.filled_quantity, 0.0);
    EXPECT_FALSE(o.updated_at_ns);
    auto err = o.transition_to(OrderStatus::Filled);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->debug(), "InvalidStateTransition { from: Created, to: Filled }");
    EXPECT_FALSE(o.transition_to(OrderStatus::Pending));
    EXPECT_TRUE(o.updated_at_ns);
    // Repeating the current status is refused as well, while Pending may still move back to
    // Created.
    EXPECT_EQ(o.transition_to(OrderStatus::Pending)->debug(), "InvalidStateTransition { from: Pending, to: Pending }");
    EXPECT_FALSE(o.transition_to(OrderStatus::Created));
}

TEST(Order, TerminalStatusesAcceptNoChange) {
    // Casting every integer from 0 to 6 to OrderStatus checks each of those values as a target,
    // including the terminal status itself.
    for (auto terminal : {OrderStatus::Filled, OrderStatus::Cancelled, OrderStatus::Rejected, OrderStatus::Expired})
        for (int to = 0; to <= 6; ++to) EXPECT_FALSE(transition_allowed(terminal, (OrderStatus)to));
}

TEST(Order, PartialFillsCompleteThenOverFillIsRefused) {
    Order o = pending(10.0);
    EXPECT_FALSE(o.apply_fill(4.0));
    EXPECT_EQ(o.status, OrderStatus::PartiallyFilled);
    EXPECT_FALSE(o.apply_fill(4.0));
    EXPECT_EQ(o.status, OrderStatus::PartiallyFilled);
    EXPECT_FALSE(o.apply_fill(2.0));
    EXPECT_EQ(o.status, OrderStatus::Filled);
    auto err = o.apply_fill(0.1);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->debug(), "OverFill { filled: Quantity(0.1), remaining: Quantity(0.0) }");
    EXPECT_EQ(o.filled_quantity, 10.0);
}

// 2^-52 is about 2.2e-16. After 0.999 the remainder is about 0.001, so an excess of 1e-16 stays
// inside the tolerance and completes the order, while an excess of 1e-15 is refused.
TEST(Order, FillToleranceIsTwoToTheMinus52) {
    Order a = pending(1.0);
    ASSERT_FALSE(a.apply_fill(0.999));
    EXPECT_FALSE(a.apply_fill(0.001 + 1e-16));
    Order b = pending(1.0);
    ASSERT_FALSE(b.apply_fill(0.999));
    EXPECT_TRUE(b.apply_fill(0.001 + 1e-15));
}

TEST(Order, RefusedFillOnAnOrderThatCannotTakeFillsChangesNothing) {
    Order o = Order::spot(1, Symbol("BTC"), Symbol("USDT"), Side::Sell, OrderType::market(), 5.0, TimeInForce::IOC);
    auto err = o.apply_fill(1.0);  // still Created
    ASSERT_TRUE(err);
    EXPECT_EQ(err->kind, OrderError::Kind::InvalidStateTransition);
    EXPECT_EQ(o.filled_quantity, 0.0);
    EXPECT_EQ(o.status, OrderStatus::Created);
    // A refused fill must not set updated_at_ns either.
    EXPECT_FALSE(o.updated_at_ns);
}
