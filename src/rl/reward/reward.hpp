// Step rewards: profit and loss (absolute or relative) and the Sharpe or Sortino ratio over recent per-step returns,
// plus the ring buffer of those returns that the environment keeps.
#pragma once

#include "rl/action/types.hpp"
#include "rl/result.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kelvo_rl {

struct RewardError {
    enum class Kind { WindowTooLarge, InvalidWeightSum, NonFinite, DivisionByZero, UnknownConfig };
    Kind kind;
    double value = 0.0;        // InvalidWeightSum, NonFinite
    uint64_t window = 0, available = 0;
    std::string text;          // UnknownConfig

    std::string message() const;
};

class RewardFn {
public:
    virtual ~RewardFn() = default;
    // `prev`: the post-trade holdings valued at the trade bar; `current`: the same at the next bar; `history`: the
    // per-step returns of earlier steps, oldest first.
    virtual Result<double, RewardError> calculate(const AccountState& prev, const Action& action,
                                                  const AccountState& current,
                                                  const std::vector<double>& history) const = 0;
    virtual std::string name() const = 0;
    virtual void reset() {}
};

class PnLReward final : public RewardFn {
public:
    PnLReward(double scale, double base, bool relative) : scale_(scale), base_(base), relative_(relative) {}
    Result<double, RewardError> calculate(const AccountState& prev, const Action&, const AccountState& current,
                                          const std::vector<double>&) const override;
    std::string name() const override { return relative_ ? "relative_pnl" : "absolute_pnl"; }

private:
    double scale_, base_;
    bool relative_;
};

class SharpeReward final : public RewardFn {
public:
    // A negative cap would make the clamp bounds cross: refused here.
    static Result<SharpeReward, RewardError> create(uint64_t window, double risk_free, double scale, double cap,
                                                    bool sortino);
    Result<double, RewardError> calculate(const AccountState& prev, const Action&, const AccountState& current,
                                          const std::vector<double>& history) const override;
    std::string name() const override { return sortino_ ? "sortino" : "sharpe"; }

private:
    SharpeReward(uint64_t window, double risk_free, double scale, double cap, bool sortino)
        : window_(window), risk_free_(risk_free), scale_(scale), cap_(cap), sortino_(sortino) {}
    uint64_t window_;
    double risk_free_, scale_, cap_;
    bool sortino_;
};

// The most recent `window` per-step returns, oldest first and contiguous (the rewards read them without a copy);
// window 0 keeps nothing. Room for at most 4096 values is reserved up front, whatever the window.
class ReturnHistory {
public:
    static constexpr uint64_t kMaxReserve = 4096;
    explicit ReturnHistory(uint64_t window);
    void push(double value);
    void clear() { returns_.clear(); }
    const std::vector<double>& values() const { return returns_; }
    size_t size() const { return returns_.size(); }

private:
    std::vector<double> returns_;
    uint64_t window_;
};

}  // namespace kelvo_rl
