/*
 * Tracks orders in two stores, each behind its own shared mutex: writers take exclusive locks,
 * readers take shared ones and return copies, and update_status keeps the active lock until the
 * terminal record is in history.
 */
#include "exchange/lifecycle.hpp"

#include <mutex>

namespace kelvo_exchange {

OrderId OrderLifecycleManager::register_order(Order order) {
    OrderId id = order.id();
    // The entry starts as pending, with created_at and updated_at both read from the clock here.
    TrackedOrder tracked{std::move(order), OrderStatus::pending(), UtcTime::now(), UtcTime::now()};
    std::unique_lock lock(active_mu_);
    // A second registration of an active id overwrites its status and both times.
    active_.insert_or_assign(id, std::move(tracked));
    return id;
}

Status OrderLifecycleManager::update_status(const OrderId& id, OrderStatus status) {
    std::unique_lock lock(active_mu_);
    auto it = active_.find(id);
    if (it == active_.end()) return ExchangeError::order_not_found(id.to_string());
    it->second.status = status;
    it->second.updated_at = UtcTime::now();
    if (!status.terminal()) return Unit{};
    // The order is copied out before the erase below; completed_at is a fresh clock read, not
    // updated_at.
    OrderRecord record{it->second.order, std::move(status), it->second.created_at, UtcTime::now()};
    active_.erase(it);
    std::unique_lock history_lock(history_mu_);
    history_.push_back(std::move(record));
    return Unit{};
}

size_t OrderLifecycleManager::active_count() const {
    std::shared_lock lock(active_mu_);
    return active_.size();
}

size_t OrderLifecycleManager::history_count() const {
    std::shared_lock lock(history_mu_);
    return history_.size();
}

std::optional<TrackedOrder> OrderLifecycleManager::active(const OrderId& id) const {
    std::shared_lock lock(active_mu_);
    auto it = active_.find(id);
    if (it == active_.end()) return std::nullopt;
    return it->second;
}

std::vector<OrderRecord> OrderLifecycleManager::history() const {
    std::shared_lock lock(history_mu_);
    return history_;
}

}  // namespace kelvo_exchange
