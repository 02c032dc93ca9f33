// Action converters turn one action into at most one market order (none means hold), and the decoder the
// environment holds owns one of them.
#pragma once

#include "rl/action/types.hpp"
#include "rl/result.hpp"

#include <memory>
#include <optional>
#include <string>

namespace kelvo_rl {

using MaybeOrder = std::optional<EnvOrder>;

// `to_order` gives an empty optional for a hold and an error for a refusal. `mask` reports which
// actions are currently allowed, and `action_space` reports the space the converter was built
// with.
class ActionConverter {
public:
    virtual ~ActionConverter() = default;
    virtual Result<MaybeOrder, ActionError> to_order(const Action& action, const AccountState& account) const = 0;
    virtual std::vector<bool> mask(const AccountState& account) const = 0;
    virtual ActionSpace action_space() const = 0;
};

class DiscreteActionConverter final : public ActionConverter {
public:
    // Both `action_space_` and `space_` are copied from the parameter, so this initialisation does
    // not depend on member order.
    DiscreteActionConverter(DiscreteActionSpace space, std::string symbol)
        : symbol_(std::move(symbol)), action_space_(space), space_(space) {}
    Result<MaybeOrder, ActionError> to_order(const Action& action, const AccountState& account) const override;
    std::vector<bool> mask(const AccountState& account) const override { return space_.valid_mask(account); }
    ActionSpace action_space() const override { return action_space_; }

private:
    std::string symbol_;
    ActionSpace action_space_;
    DiscreteActionSpace space_;
};

class ContinuousActionConverter final : public ActionConverter {
public:
    // Exposure gap, as a fraction of portfolio value, below which no order is produced.
    static constexpr double kRebalanceThreshold = 0.01;
    // `action_space_` is copied from `space_`, which works only because `space_` is declared
    // first; reordering the members would read it before it is set.
    ContinuousActionConverter(ContinuousActionSpace space, std::string symbol)
        : space_(space), symbol_(std::move(symbol)), action_space_(space_) {}
    Result<MaybeOrder, ActionError> to_order(const Action& action, const AccountState& account) const override;
    // A single true entry: a continuous action has no per-index masking.
    std::vector<bool> mask(const AccountState&) const override { return {true}; }
    ActionSpace action_space() const override { return action_space_; }

private:
    ContinuousActionSpace space_;
    std::string symbol_;
    ActionSpace action_space_;
};

// The environment's decoder: a refusal comes back as the converter error's display text.
class ActionDecoder {
public:
    static ActionDecoder new_discrete(DiscreteActionSpace space, std::string symbol);
    static ActionDecoder new_continuous(ContinuousActionSpace space, std::string symbol);
    Result<MaybeOrder, std::string> decode(const Action& action, const AccountState& account) const;
    // The reference stays valid only while this decoder lives.
    const ActionConverter& converter() const { return *converter_; }

private:
    // Reachable only through the two factories, each of which supplies a converter.
    explicit ActionDecoder(std::unique_ptr<ActionConverter> c) : converter_(std::move(c)) {}
    std::unique_ptr<ActionConverter> converter_;
};

}  // namespace kelvo_rl
