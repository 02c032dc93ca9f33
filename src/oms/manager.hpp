// The order manager: book of record for submitted orders, their history with fills, the idempotency index and a
// decimal ledger of its own. Statuses and fills are reported by the caller; the manager never talks to an exchange.
//
// Each member sits behind its own reader-writer lock. Lock order: active orders, then history, then ledger; the
// idempotency index's lock is never held together with another one. Safe for concurrent native callers.
#pragma once

#include "oms/order.hpp"
#include "oms/portfolio.hpp"

#include <memory>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <variant>
#include <vector>

namespace kelvo_oms {

struct OrderRecord {
    Order order;
    std::vector<Fill> fills;
    UtcTime submitted_at;
    std::optional<UtcTime> last_update;  // set when the order is retired
};

struct OmsSnapshot {
    std::unordered_map<OrderId, Order, OrderIdHash> active_orders;
    std::vector<OrderRecord> order_history;
    PortfolioSnapshot portfolio;
    uint64_t version = 2;
    UtcTime timestamp;
};

// A ledger with the lock that guards it.
struct SharedLedger {
    mutable std::shared_mutex mu;
    Portfolio ledger;
};

template <class T>
using OmsResult = std::variant<T, OmsError>;

class OrderManager {
public:
    OrderManager();

    // Takes the order over: it becomes Submitted, enters the active map and gets a new history record.
    // A key already seen gives DuplicateIdempotencyKey; the check and the key's registration are one step.
    OmsResult<OrderId> submit(Order order);
    std::optional<OmsError> cancel(const OrderId& id);
    std::optional<OmsError> update_status(const OrderId& id, OrderStatus status);
    // Moves the order to PartiallyFilled / Filled by the fill's size (a sell fill counts by its size too) with the
    // quantity-weighted average price of the order's fills, then books the fill in the ledger. A ledger refusal
    // restores the previous status and books nothing.
    std::optional<OmsError> add_fill(const OrderId& id, Fill fill);
    std::optional<OrderStatus> get_order_status(const OrderId& id) const;

    PortfolioSnapshot snapshot_balance() const;
    std::vector<Position> snapshot_positions() const;
    OmsSnapshot snapshot() const;

    size_t active_count() const;
    size_t history_count() const;
    std::optional<PortfolioError> deposit(const std::string& currency, Decimal amount);
    std::optional<PortfolioError> withdraw(const std::string& currency, Decimal amount);

private:
    // Removes the order from the active map and stores it in its latest history record. The caller holds the
    // active-order write lock.
    void retire_locked(std::unordered_map<OrderId, Order, OrderIdHash>::iterator it);

    mutable std::shared_mutex active_mu_;
    std::unordered_map<OrderId, Order, OrderIdHash> active_orders_;
    mutable std::shared_mutex history_mu_;
    std::vector<OrderRecord> order_history_;
    mutable std::shared_mutex keys_mu_;
    std::unordered_map<std::string, OrderId> idempotency_keys_;
    std::shared_ptr<SharedLedger> portfolio_;
};

}  // namespace kelvo_oms
