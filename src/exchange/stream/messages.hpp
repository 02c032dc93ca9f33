// What the adapters send over a market-data connection: subscription messages (compact JSON, members in ascending
// key order) and the keep-alive schedule.
//
// Keep-alive: Binance sends an empty Ping frame every 30 s, OKX the text "ping" every 25 s. The first frame goes out
// when the task first runs. Ticks missed while the runtime was not running (the adapter advances only during calls)
// coalesce into one frame: a burst would exceed Binance's limit of 5 messages a second and get the connection
// closed.
#pragma once

#include "exchange/traits.hpp"
#include "exchange/stream/signal.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelvo_exchange::stream {

// {"id":<ms>,"method":"SUBSCRIBE","params":[names...]}
std::string binance_subscribe_text(int64_t id_ms, const std::vector<std::string>& names);
// {"id":<ms>,"method":"SET_PROPERTY","params":["combined",true]}: every payload arrives wrapped with its stream name.
std::string binance_combined_text(int64_t id_ms);
// {"args":[{"channel":"tickers","instId":..},{"channel":"books5",..},{"channel":"trades",..},...],"op":"subscribe"}
std::string okx_subscribe_text(const std::vector<Symbol>& symbols);
int64_t now_ms();

inline constexpr std::chrono::seconds kBinancePingPeriod{30};
inline constexpr std::chrono::seconds kOkxPingPeriod{25};

// When the keep-alive frames fall due, on any clock: the first tick is due at the start; after a tick taken at
// `now`, the next is the first period boundary after `now`, so missed periods give one frame, not one each.
template <class TimePoint, class Duration>
class TickSchedule {
public:
    TickSchedule(TimePoint start, Duration period) : next_(start), period_(period) {}
    TimePoint next_due() const { return next_; }
    bool due(TimePoint now) const { return now >= next_; }
    void ticked(TimePoint now) {
        next_ += period_;
        if (next_ <= now) next_ += period_ * ((now - next_) / period_ + 1);
    }

private:
    TimePoint next_;
    Duration period_;
};

// The keep-alive task of one connection; `stop` ends it (it never sends again). It also ends at the shutdown or at
// the first failed send (silently). It also watches the peer: when `kUnansweredLimit` keep-alive frames went out
// and nothing at all came back (no answer, no data, no unread byte), the peer is taken as gone and the connection is
// ended, so that the supervisor reconnects.
class KeepAlive {
public:
    static constexpr uint32_t kUnansweredLimit = 2;
    enum class Frame { Ping, Text };
    struct Handle;
    static std::shared_ptr<Handle> spawn(boost::asio::any_io_executor executor, std::shared_ptr<WsWriter> writer,
                                         StopView stop, Frame frame, Clock::duration period);
    static void stop(const std::shared_ptr<Handle>& handle);
};

}  // namespace kelvo_exchange::stream
