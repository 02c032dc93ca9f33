/*
 * Holds the three ways place_order can run, chosen by strategy_for from the execution mode. Dry
 * run logs and returns a fake acknowledgement. Direct applies the daily and gate checks and then
 * sends the order. Two-phase parks an unconfirmed order under a random token and sends it only
 * when a later call brings that token back. The tool passed in supplies the back end, risk checks,
 * parking store and metrics.
 */
#include "llm/trading/place_order_strategy.hpp"

#include "core/id/uuid.hpp"
#include "core/log/log.hpp"

#include <sys/random.h>

#include <cerrno>

namespace kelvo_llm::trading {


uint64_t elapsed_ns(Instant start) {
    auto d = std::chrono::steady_clock::now() - start;
    // A negative duration is reported as 0.
    if (d.count() < 0) return 0;
    return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

std::optional<std::string> new_confirm_token() {
    // The token is the only thing standing between a parked order and the back end: its bits come from the kernel,
    // never from a seeded generator.
    kelvo_core::Uuid u;
    size_t got = 0;
    // getrandom may return fewer bytes than asked or be interrupted, so this loops until the UUID
    // is full. It retries on EINTR and gives up on any other error.
    while (got < u.bytes.size()) {
        ssize_t n = getrandom(u.bytes.data() + got, u.bytes.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        got += (size_t)n;
    }
    // Sets the version 4 and variant bits so the token is a well-formed random UUID.
    u.bytes[6] = (uint8_t)((u.bytes[6] & 0x0F) | 0x40);
    u.bytes[8] = (uint8_t)((u.bytes[8] & 0x3F) | 0x80);
    return u.to_string();
}

kelvo_net::Task<Outcome> DryRunStrategy::execute(PlaceOrderTool& tool, const PlaceOrderArgs& req,
                                                 Instant start) const {
    using kelvo_core::log::Level;
    if (kelvo_core::log::enabled(Level::Info)) {
        kelvo_core::log::emit({"kelvo_llm::trading::place_order_strategy", Level::Info,
                               "[DRY-RUN] place_order would be sent", {{"args", debug(req)}}});
    }
    // Touches neither the back end nor the daily or gate checks, and the id is always "DRY-RUN".
    OrderAck ack{"DRY-RUN", req.symbol, req.side, req.quantity, "DryRun", now_ms(), std::nullopt};
    uint64_t latency = elapsed_ns(start);
    if (auto* m = tool.metrics()) m->record_order(req.symbol, side_text(req.side), "DryRun", tool.mode_label(), latency);
    co_return ack;
}

namespace {

// The token of a confirming call: extras is an object whose "confirm_token" is a string.
const std::string* confirm_token_of(const PlaceOrderArgs& req) {
    if (!req.extras.is_object()) return nullptr;
    auto it = req.extras.find("confirm_token");
    if (it == req.extras.end() || !it->is_string()) return nullptr;
    // The pointer refers into req.extras and is valid only while req lives.
    return &it->get_ref<const std::string&>();
}

}  // namespace

kelvo_net::Task<Outcome> TwoPhaseStrategy::execute(PlaceOrderTool& tool, const PlaceOrderArgs& req,
                                                   Instant start) const {
    const std::string* token = confirm_token_of(req);
    // On the first call, the order is parked and the reply carries the token the caller must send
    // back.
    if (!token) {
        auto fresh = new_confirm_token();
        if (!fresh) co_return ToolError::execution_failed("confirmation token unavailable: system random source failed");
        tool.park(PendingOrder{req, *fresh});
        co_return OrderAck{"PENDING", req.symbol, req.side, req.quantity, "Pending", now_ms(), std::move(*fresh)};
    }
    // The daily and gate checks run before the token is looked up, so they apply even to a
    // confirmation whose token is unknown.
    if (auto e = tool.check_daily_or_record()) co_return std::move(*e);
    if (auto* m = tool.metrics()) m->set_daily_orders_count((double)tool.daily().today_count());
    if (auto e = tool.check_gate_or_record()) co_return std::move(*e);
    // Taking the order removes it from the store, which is why each refusal below parks it again.
    auto parked = tool.take(*token);
    if (!parked) co_return ToolError::execution_failed(TradingError::pending_not_found(*token).display());
    // The parked order is checked again against the positions of now: the confirming request's own check says
    // nothing about it, and positions may have moved since it was parked. A refusal leaves it parked.
    auto positions = co_await tool.backend().get_positions();
    if (auto* e = std::get_if<TradingError>(&positions)) {
        tool.park(std::move(*parked));
        co_return ToolError::execution_failed("position fetch failed: " + e->display());
    }
    if (auto refusal = tool.risk().check(parked->request, std::get<std::vector<PositionSnapshot>>(positions))) {
        tool.record_risk_block_metric(*refusal);
        tool.park(std::move(*parked));
        co_return ToolError::execution_failed(refusal->display());
    }
    uint64_t latency = elapsed_ns(start);
    // The parked request is what gets sent, not the fields of the confirming call.
    auto placed = co_await tool.backend().place_order(parked->request);
    auto* m = tool.metrics();
    if (auto* e = std::get_if<TradingError>(&placed)) {
        if (m) m->record_order(parked->request.symbol, side_text(parked->request.side), "Error", tool.mode_label(), latency);
        co_return ToolError::execution_failed(e->display());
    }
    OrderAck& ack = std::get<OrderAck>(placed);
    if (m) m->record_order(ack.symbol, side_text(ack.side), ack.status, tool.mode_label(), latency);
    co_return std::move(ack);
}

kelvo_net::Task<Outcome> DirectStrategy::execute(PlaceOrderTool& tool, const PlaceOrderArgs& req,
                                                 Instant start) const {
    // The daily limit is checked first, then the gauge is refreshed with today's count, then the
    // gate is checked. Any refusal returns before the back end is called.
    if (auto e = tool.check_daily_or_record()) co_return std::move(*e);
    if (auto* m = tool.metrics()) m->set_daily_orders_count((double)tool.daily().today_count());
    if (auto e = tool.check_gate_or_record()) co_return std::move(*e);
    auto placed = co_await tool.backend().place_order(req);
    uint64_t latency = elapsed_ns(start);
    auto* m = tool.metrics();
    if (auto* e = std::get_if<TradingError>(&placed)) {
        if (m) m->record_order(req.symbol, side_text(req.side), "Error", tool.mode_label(), latency);
        co_return ToolError::execution_failed(e->display());
    }
    OrderAck& ack = std::get<OrderAck>(placed);
    if (m) m->record_order(ack.symbol, side_text(ack.side), ack.status, tool.mode_label(), latency);
    co_return std::move(ack);
}

const OrderExecutionStrategy& strategy_for(ExecutionMode mode) {
    static const DryRunStrategy dry;
    static const TwoPhaseStrategy two;
    static const DirectStrategy direct;
    // Indexed by the mode's numeric value, so the table order (dry run, two-phase, direct) decides
    // which strategy each mode gets.
    static const OrderExecutionStrategy* const table[] = {&dry, &two, &direct};
    return *table[(size_t)mode];
}

}  // namespace kelvo_llm::trading
