/*
 * Implements the channel as a mutex-guarded FIFO ring, the shared adapter's two cache reads and
 * the construction of adapter state. Each cache read locks only that cache's own mutex.
 */
#include "exchange/traits.hpp"

#include "exchange/http.hpp"
#include "exchange/notify.hpp"

namespace kelvo_exchange {

void MessageChannel::send(WsMessage message) {
    std::lock_guard lock(mu_);
    // At capacity the oldest message goes: with 4096 queued, a send pops one, counts it in
    // dropped_, and the size stays 4096.
    if (ring_.size() >= kCapacity) {
        ring_.pop_front();
        ++dropped_;
    }
    ring_.push_back(std::move(message));
}

std::optional<WsMessage> MessageChannel::try_recv() {
    std::lock_guard lock(mu_);
    // It never waits for a message to arrive.
    if (ring_.empty()) return std::nullopt;
    WsMessage m = std::move(ring_.front());
    ring_.pop_front();
    return m;
}

size_t MessageChannel::size() const {
    std::lock_guard lock(mu_);
    return ring_.size();
}

uint64_t MessageChannel::dropped() const {
    std::lock_guard lock(mu_);
    return dropped_;
}

std::optional<DepthSnapshot> AdapterBase::get_depth(const Symbol& symbol) const {
    auto& cache = *state_->depth_cache;
    std::lock_guard lock(cache.mu);
    auto it = cache.value.find(symbol.text());
    if (it == cache.value.end()) return std::nullopt;
    // The copy is made while the lock is held, so a later cache update does not change what the
    // caller got.
    return it->second;
}

std::optional<Ticker> AdapterBase::get_ticker(const Symbol& symbol) const {
    auto& cache = *state_->ticker_cache;
    std::lock_guard lock(cache.mu);
    auto it = cache.value.find(symbol.text());
    if (it == cache.value.end()) return std::nullopt;
    return it->second;
}

std::variant<std::shared_ptr<AdapterState>, std::string> AdapterBase::make_state(ExchangeConfig config) {
    // The HTTP client is built first; if that fails, its text is returned and no state is made.
    // The config is moved only after this call has used it.
    auto client = build_http_client(config);
    if (auto* err = std::get_if<std::string>(&client)) return *err;
    auto state = std::make_shared<AdapterState>();
    state->config = std::move(config);
    state->http = std::get<std::shared_ptr<kelvo_net::HttpClient>>(std::move(client));
    state->shutdown = std::make_shared<Notify>();
    return state;
}

}  // namespace kelvo_exchange
