// A single-symbol trading environment in the manner of Gymnasium: reset, then step through a fixed series of bars.
// Each step turns the action into at most one market order, fills it at the bar's close with slippage and a
// proportional fee, values the account at the next close, rewards the move and observes the bar it moved to.
// Nothing here is random, threaded or stored.
#pragma once

#include "rl/action/converter.hpp"
#include "rl/observation/space.hpp"
#include "rl/result.hpp"
#include "rl/reward/reward.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvo_rl {

struct EnvConfig {
    std::optional<uint64_t> seed;  // kept, without effect
    std::string symbol = "BTCUSDT";
    double initial_capital = 100000.0;
    double transaction_cost = 0.001;  // fee as a fraction of notional
    double slippage = 0.0005;         // added to the close for buys, taken off for sells
    double factor = 1.0;              // fixed, without effect
    uint64_t max_steps = 1000;
    uint64_t return_window = 252;
};

// One bar; `timestamp` in milliseconds since the Unix epoch.
struct MarketBar {
    uint64_t timestamp = 0;
    double open = 0, high = 0, low = 0, close = 0, volume = 0;
};

struct ExecutionResult {
    std::string symbol;
    double quantity = 0.0;  // filled; 0 when not executed
    double price = 0.0;     // the fill price, or the price the order would have had
    double cost = 0.0;      // fee; 0 when not executed
    EnvSide side = EnvSide::Buy;
    bool executed = false;
};

// Fills whole orders at the bar's close (with slippage) or not at all; never sells more than is held.
class Executor {
public:
    explicit Executor(const EnvConfig& config) : config_(config) {}
    std::vector<ExecutionResult> execute(const std::vector<EnvOrder>& orders, const MarketBar& bar,
                                         AccountState& account) const;

private:
    EnvConfig config_;
};

struct EnvError {
    enum class Kind { EpisodeDone, InvalidAction, DataExhausted, EmptyMarketData, ObservationFailed, RewardFailed,
                      ActionConversion };
    Kind kind;
    uint64_t step = 0, max_steps = 0;
    std::string text;

    std::string message() const;
};

struct EnvInfo {
    double portfolio_value = 0.0;
    uint64_t trades_executed = 0;
    double transaction_costs = 0.0;
    uint64_t current_step = 0;
    double initial_capital = 0.0;
    bool done = false;
};

struct StepResult {
    Observation observation;
    double reward = 0.0;
    bool done = false;
    EnvInfo info;
};

class TradingEnv {
public:
    static Result<TradingEnv, EnvError> create(EnvConfig config, ActionSpace action_space,
                                               std::unique_ptr<ObservationSpace> observation_space,
                                               std::unique_ptr<RewardFn> reward, std::vector<MarketBar> market_data);

    Result<Observation, EnvError> reset();
    Result<StepResult, EnvError> step(const Action& action);
    Result<Observation, EnvError> build_observation() const;

    uint64_t current_step() const { return current_step_; }
    bool done() const { return done_; }
    const AccountState& account() const { return account_; }
    uint64_t trades_executed() const { return trades_executed_; }
    double transaction_costs() const { return transaction_costs_; }
    double initial_capital() const { return config_.initial_capital; }
    size_t bar_count() const { return market_data_.size(); }
    EnvInfo info() const;
    const ObservationSpace& observation_space() const { return *observation_space_; }

private:
    TradingEnv(EnvConfig config, ActionDecoder decoder, std::unique_ptr<ObservationSpace> observation_space,
               std::unique_ptr<RewardFn> reward, std::vector<MarketBar> market_data);
    void restore_start();
    // The states of the bars the observation may look at, oldest first; only the current one carries the account.
    void fill_recent_states(std::vector<MarketState>& states) const;
    Result<Observation, EnvError> observe(const std::vector<MarketState>& states) const;

    EnvConfig config_;
    Executor executor_;
    std::vector<MarketBar> market_data_;
    ReturnHistory return_history_;
    ActionDecoder decoder_;
    std::unique_ptr<ObservationSpace> observation_space_;
    std::unique_ptr<RewardFn> reward_;
    uint64_t current_step_ = 0;
    AccountState account_;
    uint64_t trades_executed_ = 0;
    double transaction_costs_ = 0.0;
    bool done_ = false;
    std::vector<MarketState> scratch_;  // reused for the states of each step
};

}  // namespace kelvo_rl
