// Shared pieces of the trading tool tests: running a task, a back end whose reads or writes can be made to fail.
#pragma once

#include "llm/tools.hpp"
#include "llm/trading/mock.hpp"
#include "net/asio.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace trading_test {

namespace tr = kelvo_llm::trading;
using kelvo_llm::ToolError;
using kelvo_llm::ToolResult;
using tr::Result;
using tr::TradingError;

// Each call builds its own Runtime and blocks until the task finishes, so a tool call has fully
// completed before the test's next assertion runs.
template <class T>
T run(kelvo_net::Task<T> task) {
    kelvo_net::Runtime rt;
    return kelvo_net::block_on(rt, std::move(task));
}

// Runs the tool on the raw argument string and hands back its ToolResult synchronously.
inline ToolResult call(kelvo_llm::Tool& tool, const std::string& args) { return run(tool.execute(args)); }

// An error result adds a non-fatal gtest failure with the error's display text, and then yields an
// empty string, so the test keeps going and its later string checks fail as well.
inline std::string ok(const ToolResult& r) {
    if (auto* e = std::get_if<ToolError>(&r)) ADD_FAILURE() << "tool failed: " << e->display();
    return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : std::string();
}

// This is the mirror of ok: a success counts as the failure and yields an empty string, while an
// error yields its display text for matching.
inline std::string err(const ToolResult& r) {
    if (std::holds_alternative<std::string>(r)) {
        ADD_FAILURE() << "tool succeeded: " << std::get<std::string>(r);
        return {};
    }
    return std::get<ToolError>(r).display();
}

// The mock, with switches that make single operations fail, and call counts.
class FlakyBackend final : public tr::TradingBackend {
public:
    // Each fail_ switch makes its operation return a backend error instead of reaching the mock,
    // and the matching counter is still incremented first, so a test can check the operation was
    // attempted even when it failed.
    bool fail_positions = false, fail_balance = false, fail_place = false, fail_cancel = false, fail_replace = false;
    bool empty_balance = false;
    std::atomic<int> positions_calls{0}, balance_calls{0}, place_calls{0}, cancel_calls{0}, replace_calls{0};
    // These positions are returned only while use_override is set, and fail_positions is checked
    // before them.
    std::vector<kelvo_llm::PositionSnapshot> positions_override;
    bool use_override = false;
    // Operations that are not switched to fail forward to the mock's synchronous *_now methods.
    tr::MockTradingBackend mock;

    std::string name() const override { return "flaky"; }
    kelvo_net::Task<Result<tr::OrderAck>> place_order(const tr::PlaceOrderArgs& r) override {
        ++place_calls;
        if (fail_place) co_return TradingError::backend("place down");
        co_return mock.place_now(r);
    }
    kelvo_net::Task<Result<tr::BalanceSnapshot>> get_balance() override {
        ++balance_calls;
        if (fail_balance) co_return TradingError::backend("balance down");
        // Returns a snapshot with an empty first member and 1, without consulting the mock.
        if (empty_balance) co_return tr::BalanceSnapshot{{}, 1};
        co_return mock.balance_now();
    }
    kelvo_net::Task<Result<std::vector<kelvo_llm::PositionSnapshot>>> get_positions() override {
        ++positions_calls;
        if (fail_positions) co_return TradingError::backend("positions down");
        if (use_override) co_return positions_override;
        co_return mock.positions_now();
    }
    kelvo_net::Task<Result<tr::OrderAck>> cancel_order(std::string_view id) override {
        ++cancel_calls;
        if (fail_cancel) co_return TradingError::backend("cancel down");
        co_return mock.cancel_now(id);
    }
    kelvo_net::Task<Result<tr::OrderAck>> replace_order(std::string_view id, const tr::PlaceOrderArgs& r) override {
        ++replace_calls;
        if (fail_replace) co_return TradingError::backend("replace down");
        co_return mock.replace_now(id, r);
    }
};

}  // namespace trading_test
