// The one interface behind which both exchanges stand, and the state every adapter holds and shares (through
// reference-counted handles) with its background tasks: caches, message channel, subscription list, writer slot,
// connected flag, shutdown signal and client order map. The REST and connection operations of the interface are
// declared by the adapters as they are built; the cache reads live here.
#pragma once

#include "exchange/error.hpp"
#include "exchange/types.hpp"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvo_net { class HttpClient; }

namespace kelvo_exchange {

class Notify;
struct WsWriter;  // the writing half of a WebSocket connection (defined with the WebSocket client)

template <class T>
struct Guarded {
    mutable std::mutex mu;
    T value{};
};

// The market-data message channel. Nothing inside the system reads it, and the socket reader must never stall on
// it: a full ring drops its oldest message to take the new one.
class MessageChannel {
public:
    static constexpr size_t kCapacity = 4096;
    void send(WsMessage message);
    std::optional<WsMessage> try_recv();
    size_t size() const;
    uint64_t dropped() const;

private:
    mutable std::mutex mu_;
    std::deque<WsMessage> ring_;
    uint64_t dropped_ = 0;
};

// What an adapter remembers of an order it sent, under the order id text: the symbol and the client order id
// exactly as they went out, so that a cancel names the order the way the exchange knows it.
struct ClientOrder {
    std::string symbol;
    std::string client_id;
};

// Order id text (hyphenated) -> the symbol and client id as sent; each access takes the map's lock once.
using ClientOrders = Guarded<std::unordered_map<std::string, ClientOrder>>;
inline void remember_client_order(ClientOrders& m, const std::string& id, ClientOrder order) {
    std::lock_guard lock(m.mu);
    m.value[id] = std::move(order);
}
inline std::optional<ClientOrder> find_client_order(const ClientOrders& m, const std::string& id) {
    std::lock_guard lock(m.mu);
    auto it = m.value.find(id);
    if (it == m.value.end()) return std::nullopt;
    return it->second;
}
inline void forget_client_order(ClientOrders& m, const std::string& id) {
    std::lock_guard lock(m.mu);
    m.value.erase(id);
}

struct AdapterState {
    ExchangeConfig config;
    std::shared_ptr<kelvo_net::HttpClient> http;
    std::shared_ptr<MessageChannel> channel = std::make_shared<MessageChannel>();
    std::shared_ptr<Guarded<std::unordered_map<std::string, DepthSnapshot>>> depth_cache =
        std::make_shared<Guarded<std::unordered_map<std::string, DepthSnapshot>>>();
    std::shared_ptr<Guarded<std::unordered_map<std::string, Ticker>>> ticker_cache =
        std::make_shared<Guarded<std::unordered_map<std::string, Ticker>>>();
    std::shared_ptr<Guarded<std::vector<Symbol>>> subscriptions = std::make_shared<Guarded<std::vector<Symbol>>>();
    std::shared_ptr<Guarded<std::shared_ptr<WsWriter>>> writer = std::make_shared<Guarded<std::shared_ptr<WsWriter>>>();
    std::atomic<bool> connected{false};
    std::shared_ptr<Notify> shutdown;
    ClientOrders client_orders;
};

class ExchangeAdapter {
public:
    virtual ~ExchangeAdapter() = default;
    virtual ExchangeId exchange_id() const = 0;
    // Cache reads: one lookup and one copy under the cache's lock; never touch the network, need no runtime.
    // The key is the symbol text exactly as the exchange sent it (case-sensitive).
    virtual std::optional<DepthSnapshot> get_depth(const Symbol& symbol) const = 0;
    virtual std::optional<Ticker> get_ticker(const Symbol& symbol) const = 0;
};

// The state and cache reads both adapters share.
class AdapterBase : public ExchangeAdapter {
public:
    std::optional<DepthSnapshot> get_depth(const Symbol& symbol) const override;
    std::optional<Ticker> get_ticker(const Symbol& symbol) const override;

    AdapterState& state() { return *state_; }
    const AdapterState& state() const { return *state_; }
    const ExchangeConfig& config() const { return state_->config; }

protected:
    // Builds the state: HTTP client, empty caches, lists, slots and signals, not connected. Failure: the text.
    static std::variant<std::shared_ptr<AdapterState>, std::string> make_state(ExchangeConfig config);
    explicit AdapterBase(std::shared_ptr<AdapterState> state) : state_(std::move(state)) {}

    std::shared_ptr<AdapterState> state_;
};

}  // namespace kelvo_exchange
