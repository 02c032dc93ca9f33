/*
 * Runs a single-symbol episode over a fixed bar series. `create` rejects empty data and picks the
 * decoder matching the action space. Each `step` decodes the action against the account, fills it
 * through `Executor` at the current bar, revalues at the next close, advances, feeds the new bar
 * to the observation statistics, computes the reward from the before and after accounts, and then
 * observes. The account, counters, return history and `scratch_` are shared by these steps. The
 * observation space's statistics must see each bar exactly once, in order, which `restore_start`
 * and `step` arrange.
 */
#include "rl/env/trading_env.hpp"

#include "core/text/float_text.hpp"

#include <cmath>

namespace kelvo_rl {

// `step` and `max_steps` are read only by EpisodeDone and DataExhausted; the kinds carrying text
// read only `text`.
std::string EnvError::message() const {
    switch (kind) {
        case Kind::EpisodeDone: return "episode already done at step " + std::to_string(step);
        case Kind::InvalidAction: return "invalid action: " + text;
        case Kind::DataExhausted:
            return "data exhausted at step " + std::to_string(step) + ", max steps: " + std::to_string(max_steps);
        case Kind::EmptyMarketData: return "market data is empty";
        case Kind::ObservationFailed: return "observation computation failed: " + text;
        case Kind::RewardFailed: return "reward computation failed: " + text;
        case Kind::ActionConversion: return "action conversion failed: " + text;
    }
    return {};
}

// Produces one result per order, in order. A buy at close 100 with slippage 0.0005 fills at
// 100.05; for 2 units the notional is 200.1 and a 0.001 fee is 0.2001. It fills only if cash +
// 1e-9 is at least 200.3001. A sell needs a held position of at least the quantity, within 1e-9.
std::vector<ExecutionResult> Executor::execute(const std::vector<EnvOrder>& orders, const MarketBar& bar,
                                               AccountState& account) const {
    std::vector<ExecutionResult> results;
    results.reserve(orders.size());
    const double f = config_.transaction_cost, s = config_.slippage;
    for (const EnvOrder& o : orders) {
        ExecutionResult r{o.symbol, 0.0, bar.close, 0.0, o.side, false};
        const double q = o.quantity;
        // The negated comparison also catches NaN. Such orders keep quantity 0 and the unslipped
        // close.
        if (!(q > 0) || !std::isfinite(q)) {
            results.push_back(std::move(r));
            continue;
        }
        if (o.side == EnvSide::Buy) {
            r.price = bar.close * (1 + s);
            double notional = r.price * q;
            double fee = f * notional;
            // The 1e-9 tolerance lets an order that spends exactly the available cash pass despite
            // rounding.
            if (notional > 0 && !(account.cash + 1e-9 < notional + fee)) {
                account.position += q;
                account.cash -= notional + fee;
                r.quantity = q;
                r.cost = fee;
                r.executed = true;
            }
        } else {
            r.price = bar.close * (1 - s);
            double notional = r.price * q;
            if (notional > 0 && !(account.position < q - 1e-9)) {
                double fee = f * notional;
                account.position -= q;
                // The sell fee comes out of the proceeds rather than out of existing cash.
                account.cash += notional - fee;
                r.quantity = q;
                r.cost = fee;
                r.executed = true;
            }
        }
        results.push_back(std::move(r));
    }
    return results;
}

// `executor_` copies `config_` after it has been moved in, and `return_history_` is sized from it;
// both rely on `config_` being declared first. `restore_start` reads `market_data_.front()`, which
// `create` guarantees exists.
TradingEnv::TradingEnv(EnvConfig config, ActionDecoder decoder, std::unique_ptr<ObservationSpace> observation_space,
                       std::unique_ptr<RewardFn> reward, std::vector<MarketBar> market_data)
    : config_(std::move(config)),
      executor_(config_),
      market_data_(std::move(market_data)),
      return_history_(config_.return_window),
      decoder_(std::move(decoder)),
      observation_space_(std::move(observation_space)),
      reward_(std::move(reward)) {
    restore_start();
}

Result<TradingEnv, EnvError> TradingEnv::create(EnvConfig config, ActionSpace action_space,
                                                std::unique_ptr<ObservationSpace> observation_space,
                                                std::unique_ptr<RewardFn> reward,
                                                std::vector<MarketBar> market_data) {
    // Refused here because `restore_start` reads the first bar.
    if (market_data.empty()) return EnvError{EnvError::Kind::EmptyMarketData};
    ActionDecoder decoder = std::holds_alternative<DiscreteActionSpace>(action_space)
                                ? ActionDecoder::new_discrete(std::get<DiscreteActionSpace>(action_space), config.symbol)
                                : ActionDecoder::new_continuous(std::get<ContinuousActionSpace>(action_space), config.symbol);
    return TradingEnv(std::move(config), std::move(decoder), std::move(observation_space), std::move(reward),
                      std::move(market_data));
}

// Step 0, a flat account at the first close, zero counters, and statistics that have seen bar 0 only.
void TradingEnv::restore_start() {
    current_step_ = 0;
    account_ = AccountState{};
    account_.cash = config_.initial_capital;
    account_.portfolio_value = config_.initial_capital;
    account_.last_price = market_data_.front().close;
    trades_executed_ = 0;
    transaction_costs_ = 0.0;
    done_ = false;
    return_history_.clear();
    // The statistics are cleared before bar 0 is observed, so a reset never counts bar 0 twice.
    observation_space_->reset_statistics();
    fill_recent_states(scratch_);
    observation_space_->observe(scratch_);  // each bar reaches the statistics once, when the environment arrives
}

Result<Observation, EnvError> TradingEnv::reset() {
    // Gives the same start state as construction, including statistics rebuilt from bar 0 alone.
    restore_start();
    return build_observation();
}

EnvInfo TradingEnv::info() const {
    return EnvInfo{account_.portfolio_value, trades_executed_, transaction_costs_, current_step_,
                   config_.initial_capital, done_};
}

// Bars current_step - num_features .. current_step.
void TradingEnv::fill_recent_states(std::vector<MarketState>& states) const {
    const uint64_t i = current_step_;
    const uint64_t span = observation_space_->num_features();
    // Clamps at bar 0: with span 5, step 3 gives bars 0..3 and step 10 gives bars 5..10, six
    // states in all.
    const uint64_t start = i > span ? i - span : 0;
    states.clear();
    for (uint64_t k = start; k <= i; ++k) {
        const MarketBar& b = market_data_[k];
        MarketState s;
        s.symbol = config_.symbol;
        s.timestamp = b.timestamp;
        s.open = b.open;
        s.high = b.high;
        s.low = b.low;
        s.close = b.close;
        s.last = b.close;
        s.volume = b.volume;
        states.push_back(std::move(s));
    }
    // Earlier states keep default account fields.
    MarketState& cur = states.back();
    cur.position = account_.position;
    cur.cash = account_.cash;
    cur.portfolio_value = account_.portfolio_value;
    cur.unrealized_pnl = account_.unrealized_pnl;
}

Result<Observation, EnvError> TradingEnv::build_observation() const {
    // Uses a local vector so the method can stay const without touching `scratch_`.
    std::vector<MarketState> states;
    fill_recent_states(states);
    return observe(states);
}

Result<Observation, EnvError> TradingEnv::observe(const std::vector<MarketState>& states) const {
    auto obs = observation_space_->build(states.back(), states);
    // Only the text of the observation error is kept, under ObservationFailed.
    if (!obs.ok()) return EnvError{EnvError::Kind::ObservationFailed, 0, 0, obs.error().message()};
    return std::move(obs.value());
}

Result<StepResult, EnvError> TradingEnv::step(const Action& action) {
    if (done_) return EnvError{EnvError::Kind::EpisodeDone, current_step_};
    // After any step, `done_` is already set once the last bar is reached, so this branch is taken
    // only on a one-bar series. There the first step trades nothing, ends the episode and gives
    // reward 0.
    if (current_step_ + 1 >= market_data_.size()) {
        done_ = true;
        auto obs = build_observation();
        if (!obs.ok()) return obs.error();
        return StepResult{std::move(obs.value()), 0.0, true, info()};
    }
    // The trade fills at this bar's close, while valuation and observation use the next bar.
    const MarketBar& bar = market_data_[current_step_];
    const double next_close = market_data_[current_step_ + 1].close;
    // Checked before anything trades, so a refused step can be retried without trading twice.
    if (!(next_close > 0) || !std::isfinite(next_close))
        return EnvError{EnvError::Kind::InvalidAction, 0, 0, "invalid last_price: " + kelvo_core::text::display(next_close)};

    // The decoder sizes the order against the account before the trade.
    auto decoded = decoder_.decode(action, account_);
    if (!decoded.ok()) return EnvError{EnvError::Kind::ActionConversion, 0, 0, decoded.error()};
    if (decoded.value()) {
        // An unfilled order (too little cash, too small a position) is neither counted nor an
        // error; the step goes on as a hold.
        for (const ExecutionResult& r : executor_.execute({*decoded.value()}, bar, account_)) {
            if (!r.executed) continue;
            trades_executed_ += 1;
            transaction_costs_ += r.cost;
        }
    }

    // Position and cash after the trade, so both values below include its effect.
    const double p = account_.position, c = account_.cash;
    // For example, cash 500, position 5 and next close 110 give 1050.
    account_.portfolio_value = c + next_close * p;
    // `entry_cost` is never updated, so this is the whole position value less a fixed
    // zero-initialised cost.
    account_.unrealized_pnl = next_close * p - account_.entry_cost;
    account_.last_price = next_close;
    current_step_ += 1;
    fill_recent_states(scratch_);
    observation_space_->observe(scratch_);

    double reward = 0.0;
    // This values the post-trade holdings at the trade bar's close. Fees and slippage are already
    // in this value, so the step return reflects only the price move: position 5 from 100 to 110
    // on a value of 1000 gives 0.05.
    const double prev_value = c + p * bar.close;
    // A non-positive value leaves the reward at 0 and adds no return to the history.
    if (prev_value > 0) {
        AccountState prev{p, c, prev_value, 0.0, 0.0, 0.0, bar.close};
        auto r = reward_->calculate(prev, action, account_, return_history_.values());
        if (!r.ok()) return EnvError{EnvError::Kind::RewardFailed, 0, 0, r.error().message()};
        reward = r.value();
        // Pushed after the reward, so the reward function sees only earlier returns.
        return_history_.push((account_.portfolio_value - prev_value) / prev_value);
    }
    // Ends at the last bar, or once the step count reaches `max_steps`.
    if (current_step_ + 1 >= market_data_.size() || current_step_ >= config_.max_steps) done_ = true;
    // `scratch_` already holds the new bar, which `observe` above has just added to the statistics
    // used here.
    auto obs = observe(scratch_);
    if (!obs.ok()) return obs.error();
    return StepResult{std::move(obs.value()), reward, done_, info()};
}

}  // namespace kelvo_rl
