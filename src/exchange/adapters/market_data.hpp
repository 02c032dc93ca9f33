// The market-data steps both adapters take alike: connecting (a REST check, then the supervisor), disconnecting and
// adding symbols to the subscription list. What differs per exchange comes in as arguments: the REST path that is
// checked, the stream URL, the supervisor's profile (behind `start`) and the name used in texts.
#pragma once

#include "exchange/stream/supervisor.hpp"
#include "exchange/stream/timing.hpp"
#include "exchange/traits.hpp"
#include "net/task.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

namespace kelvo_exchange::adapters {

// An adapter's `start_ws`: the supervisor with the exchange's profile.
using StreamStart = void (*)(boost::asio::any_io_executor, stream::StreamSettings, const stream::StreamShared&);

// The exchange as texts and logs name it: "Binance" / "OKX", and its log target.
struct Venue {
    std::string_view name;
    std::string_view log_target;
};

// A GET of `ping_url` (a failed request is its `Network` error; a status outside 2xx is `ConnectionFailed`
// "{name} REST ping failed"), then `start` on the current executor for `ws_url` with the configured reconnection and
// proxy and `timing`, a 500 ms pause, and the state marked connected ("{name} adapter connected" at INFO).
kelvo_net::Task<Status> connect_market_data(std::shared_ptr<AdapterState> state, Venue venue, std::string ping_url,
                                            std::string ws_url, stream::StreamTiming timing, StreamStart start);
// Marks the state not connected and ends every supervisor and keep-alive task started before ("{name} adapter
// disconnected" at INFO). Caches stay.
void disconnect_market_data(AdapterState& state, Venue venue);
// Appends each symbol whose text is not listed yet, in order.
void add_symbols(Guarded<std::vector<Symbol>>& list, const std::vector<Symbol>& symbols);

}  // namespace kelvo_exchange::adapters
