/*
 * Keeps orders in an active map, a history vector and an idempotency-key map, each behind its own
 * reader-writer lock, plus a ledger that is reached through `SharedLedger`. `submit` registers the
 * key, marks the order Submitted and stores it in both the map and the history. `cancel` and
 * `update_status` move a terminal order out of the active map into its history record through
 * `retire_locked`. `add_fill` computes the new filled quantity and average price, moves the
 * status, books the fill in the ledger, and undoes the status if the ledger refuses.
 */
#include "oms/manager.hpp"

#include <mutex>

namespace kelvo_oms {

using kelvo_core::checked_add;
using kelvo_core::checked_div;
using kelvo_core::checked_mul;

OrderManager::OrderManager() : portfolio_(std::make_shared<SharedLedger>()) {}

OmsResult<OrderId> OrderManager::submit(Order order) {
    if (order.idempotency_key) {
        // Check and registration under one write lock, so two submissions with one key cannot both pass.
        std::unique_lock lock(keys_mu_);
        // The key maps to the order's id and stays registered from here on, even though the order
        // itself is stored only after this lock is released.
        auto [it, inserted] = idempotency_keys_.try_emplace(*order.idempotency_key, order.id);
        if (!inserted) return OmsError::duplicate_key(*order.idempotency_key);
    }
    const UtcTime t = UtcTime::now();
    // The status is set to Submitted directly, with no transition check, whatever the order
    // carried.
    order.status = OrderStatus::make(OrderStatus::Kind::Submitted);
    order.updated_at = t;
    const OrderId id = order.id;
    {
        std::unique_lock lock(active_mu_);
        // An id already in the map is overwritten, and history then holds two records for it.
        // History searches run from the back, so they reach the newer record.
        active_orders_.insert_or_assign(id, order);
    }
    {
        std::unique_lock lock(history_mu_);
        OrderRecord rec{std::move(order), {}, t, std::nullopt};
        rec.fills.reserve(4);
        order_history_.push_back(std::move(rec));
    }
    return id;
}

// The caller's active-map lock is taken first and history's second, which keeps the documented
// lock order.
void OrderManager::retire_locked(std::unordered_map<OrderId, Order, OrderIdHash>::iterator it) {
    Order order = std::move(it->second);
    active_orders_.erase(it);
    std::unique_lock lock(history_mu_);
    for (auto r = order_history_.rbegin(); r != order_history_.rend(); ++r) {
        if (r->order.id == order.id) {
            r->order = std::move(order);
            r->last_update = UtcTime::now();
            break;
        }
    }
}

std::optional<OmsError> OrderManager::cancel(const OrderId& id) {
    std::unique_lock lock(active_mu_);
    auto it = active_orders_.find(id);
    if (it == active_orders_.end()) return OmsError::order_not_found(id.to_string());
    Order& order = it->second;
    // A cancel keeps the quantity filled so far. A refused transition (say, from Submitted) leaves
    // the order active and unchanged.
    if (auto err = order.transition(OrderStatus::cancelled(order.status.filled_quantity()))) return err;
    retire_locked(it);
    return std::nullopt;
}

std::optional<OmsError> OrderManager::update_status(const OrderId& id, OrderStatus status) {
    std::unique_lock lock(active_mu_);
    auto it = active_orders_.find(id);
    if (it == active_orders_.end()) return OmsError::order_not_found(id.to_string());
    // Read before `status` is moved into `transition`.
    const bool terminal = status.is_terminal();
    if (auto err = it->second.transition(std::move(status))) return err;
    if (terminal) retire_locked(it);
    return std::nullopt;
}

std::optional<OmsError> OrderManager::add_fill(const OrderId& id, Fill fill) {
    // Three stages, each under its own lock: compute and move the status, book the fill in the
    // ledger, then update history. The active lock is released before the ledger's, so another
    // call may change the order in between.
    OrderStatus previous, next;
    {
        std::unique_lock lock(active_mu_);
        auto it = active_orders_.find(id);
        if (it == active_orders_.end()) return OmsError::order_not_found(id.to_string());
        Order& order = it->second;
        previous = order.status;
        // The fill's size counts toward the filled quantity whatever its direction.
        const Decimal size = fill.quantity.abs();
        const Decimal old_filled = previous.filled_quantity();
        auto filled = checked_add(old_filled, size);
        std::optional<Decimal> avg;
        if (filled) {
            // Nothing to weigh against (no earlier fills, or a reported filled quantity that this fill cancels
            // out): the fill's own price.
            if (old_filled.is_zero() || !previous.has_avg_price() || filled->is_zero()) {
                avg = fill.price;
            } else {
                // Quantity-weighted average: 2 filled at 100 plus a fill of 3 at 110 gives a cost
                // of 200 + 330 = 530, and 530 / 5 = 106.
                auto held = checked_mul(old_filled, previous.avg_price);
                auto added = checked_mul(size, fill.price);
                auto cost = held && added ? checked_add(*held, *added) : std::nullopt;
                avg = cost ? checked_div(*cost, *filled) : std::nullopt;
            }
        }
        if (!filled || !avg)
            return OmsError::portfolio(
                PortfolioError::overflow("filled quantity of order " + id.to_string()).message());
        // Below the order's quantity the order is PartiallyFilled; equal or above, it is Filled.
        // An order for 5 with 5 filled is Filled.
        next = *filled < order.quantity ? OrderStatus::partially_filled(*filled, *avg)
                                        : OrderStatus::filled(*filled, *avg);
        // Fills need an Acknowledged or PartiallyFilled order. From Submitted this returns
        // InvalidTransition and nothing is booked.
        if (auto err = order.transition(next)) return err;
    }
    std::optional<PortfolioError> refused;
    {
        std::unique_lock lock(portfolio_->mu);
        refused = portfolio_->ledger.apply_fill(fill);
    }
    if (refused) {
        std::unique_lock lock(active_mu_);
        auto it = active_orders_.find(id);
        // The status is rolled back only if it is still the one set above. A change made by
        // another call in the meantime is kept.
        if (it != active_orders_.end() && it->second.status.same_as(next)) {
            it->second.status = std::move(previous);
            it->second.updated_at = UtcTime::now();
        }
        return OmsError::portfolio(refused->message());
    }
    std::unique_lock lock(history_mu_);
    // History takes the status and the fill only after the ledger has accepted the fill.
    for (auto r = order_history_.rbegin(); r != order_history_.rend(); ++r) {
        if (r->order.id == id) {
            r->order.status = std::move(next);
            r->fills.push_back(std::move(fill));
            break;
        }
    }
    return std::nullopt;
}

std::optional<OrderStatus> OrderManager::get_order_status(const OrderId& id) const {
    std::shared_lock lock(active_mu_);
    auto it = active_orders_.find(id);
    if (it == active_orders_.end()) return std::nullopt;
    return it->second.status;
}

PortfolioSnapshot OrderManager::snapshot_balance() const {
    std::shared_lock lock(portfolio_->mu);
    return portfolio_->ledger.snapshot();
}

std::vector<Position> OrderManager::snapshot_positions() const {
    std::shared_lock lock(portfolio_->mu);
    std::vector<Position> out;
    out.reserve(portfolio_->ledger.positions().size());
    for (const auto& [_, p] : portfolio_->ledger.positions()) out.push_back(p);
    return out;
}

// The three locks are taken in the documented order and all held together, so the copies come from
// one consistent moment.
OmsSnapshot OrderManager::snapshot() const {
    OmsSnapshot s;
    std::shared_lock a(active_mu_);
    s.active_orders = active_orders_;
    std::shared_lock h(history_mu_);
    s.order_history = order_history_;
    s.timestamp = UtcTime::now();
    std::shared_lock l(portfolio_->mu);
    s.portfolio = portfolio_->ledger.snapshot();
    s.version = 2;
    return s;
}

size_t OrderManager::active_count() const {
    std::shared_lock lock(active_mu_);
    return active_orders_.size();
}

size_t OrderManager::history_count() const {
    std::shared_lock lock(history_mu_);
    return order_history_.size();
}

std::optional<PortfolioError> OrderManager::deposit(const std::string& currency, Decimal amount) {
    std::unique_lock lock(portfolio_->mu);
    return portfolio_->ledger.deposit(currency, amount);
}

std::optional<PortfolioError> OrderManager::withdraw(const std::string& currency, Decimal amount) {
    std::unique_lock lock(portfolio_->mu);
    return portfolio_->ledger.withdraw(currency, amount);
}

}  // namespace kelvo_oms
