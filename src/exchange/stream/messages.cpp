/*
 * Builds subscription messages as compact JSON and runs each connection's keep-alive task.
 * KeepAlive::spawn starts a detached coroutine that shares a Handle with the caller. The handle's
 * sleeper lets KeepAlive::stop or the stop signal wake the task early, and its stopped flag ends
 * the task at the next loop check. Each pass checks for stop and sleeps until the schedule is due.
 * It then either expires a silent connection or sends one keep-alive frame, counted as unanswered
 * until any frame arrives.
 */
#include "exchange/stream/messages.hpp"

#include "exchange/stream/writer.hpp"
#include "net/websocket.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>

#include <chrono>

namespace kelvo_exchange::stream {

// nlohmann::json (not ordered_json) keeps object members sorted by key, which is the order these messages need.
using SortedJson = nlohmann::json;

int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string binance_subscribe_text(int64_t id_ms, const std::vector<std::string>& names) {
    SortedJson m;
    m["id"] = id_ms;
    m["method"] = "SUBSCRIBE";
    m["params"] = names;
    return m.dump();
}

std::string binance_combined_text(int64_t id_ms) {
    SortedJson m;
    m["id"] = id_ms;
    m["method"] = "SET_PROPERTY";
    m["params"] = SortedJson::array({"combined", true});
    return m.dump();
}

std::string okx_subscribe_text(const std::vector<Symbol>& symbols) {
    SortedJson args = SortedJson::array();
    for (const Symbol& s : symbols)
        for (const char* channel : {"tickers", "books5", "trades"}) args.push_back({{"channel", channel}, {"instId", s.text()}});
    SortedJson m;
    m["args"] = std::move(args);
    m["op"] = "subscribe";
    return m.dump();
}

struct KeepAlive::Handle {
    explicit Handle(boost::asio::any_io_executor ex) : sleeper(ex) {}
    Sleeper sleeper;
    bool stopped = false;
    std::shared_ptr<void> stop_hook;
};

namespace {

kelvo_net::Task<void> keep_alive(std::shared_ptr<KeepAlive::Handle> h, std::shared_ptr<WsWriter> writer,
                                 StopView stop, KeepAlive::Frame frame, Clock::duration period) {
    TickSchedule<Clock::time_point, Clock::duration> schedule(Clock::now(), period);
    // Frames received so far. A change seen at a tick means the peer sent something since the
    // previous tick.
    uint64_t heard = writer->conn->frames_received();
    uint32_t unanswered = 0;  // keep-alive frames sent since the last frame of any kind came in
    for (;;) {
        if (h->stopped || stop.requested()) co_return;
        if (!schedule.due(Clock::now())) {
            co_await h->sleeper.sleep_until(schedule.next_due());
            continue;
        }
        // Any incoming frame counts as an answer, not only a pong.
        if (writer->conn->frames_received() != heard) {
            heard = writer->conn->frames_received();
            unanswered = 0;
        }
        // Unread bytes are an answer the reader has not reached yet (the runtime may just have resumed).
        if (unanswered >= KeepAlive::kUnansweredLimit && !writer->conn->has_unread_bytes()) {
            // With kUnansweredLimit 2: if frames go out at ticks 1 and 2 and nothing comes in,
            // tick 3 expires the connection instead of sending a third frame.
            writer->conn->expire("no frame from the peer over " + std::to_string(KeepAlive::kUnansweredLimit) +
                                 " keep-alive periods");
            co_return;
        }
        // One suspension per statement: g++ 12 destroys the result of a `co_await` in a conditional twice.
        std::optional<std::string> err;
        if (frame == KeepAlive::Frame::Ping) err = co_await writer->send_ping({});
        else err = co_await writer->send_text("ping");
        // A failed send ends the task without expiring the connection.
        if (err) co_return;
        ++unanswered;
        // The next tick is counted from when the send finished, so a long suspension yields one
        // frame, not one per missed period.
        schedule.ticked(Clock::now());
    }
}

}  // namespace

std::shared_ptr<KeepAlive::Handle> KeepAlive::spawn(boost::asio::any_io_executor executor,
                                                    std::shared_ptr<WsWriter> writer, StopView stop, Frame frame,
                                                    Clock::duration period) {
    auto h = std::make_shared<Handle>(executor);
    // The stop hook holds only a weak reference, so it never keeps the handle alive. If it fires
    // after the handle is gone, it does nothing.
    std::weak_ptr<Handle> weak = h;
    h->stop_hook = stop.on_stop(executor, [weak] {
        if (auto live = weak.lock()) live->sleeper.wake();
    });
    boost::asio::co_spawn(executor, keep_alive(h, std::move(writer), std::move(stop), frame, period),
                          boost::asio::detached);
    return h;
}

void KeepAlive::stop(const std::shared_ptr<Handle>& handle) {
    if (!handle) return;
    // Set before waking, so the woken task sees it at the top of its loop and returns.
    handle->stopped = true;
    handle->sleeper.wake();
    handle->stop_hook.reset();
}

}  // namespace kelvo_exchange::stream
