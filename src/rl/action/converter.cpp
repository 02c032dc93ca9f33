/*
 * Turns one agent action into at most one market order for a single symbol. The discrete converter
 * reads an index as hold, buy a fraction of portfolio value, or sell a fraction of the position.
 * The continuous converter clamps a target exposure and orders the difference from the current
 * exposure. `ActionDecoder` owns one converter, chosen by its factory, and flattens any
 * `ActionError` into the string from `message()`.
 */
#include "rl/action/converter.hpp"

#include "core/text/float_text.hpp"

#include <cmath>

namespace kelvo_rl {

using kelvo_core::text::display;

// Fields are shared between kinds: LengthMismatch reads `index` as expected and `size` as got, and
// InsufficientMargin reads `min` as requested and `max` as available.
std::string ActionError::message() const {
    switch (kind) {
        case Kind::InvalidIndex:
            return "Invalid action index " + std::to_string(index) + " for space of size " + std::to_string(size);
        case Kind::Masked: return "Action masked: " + text;
        case Kind::OutOfRange:
            return "Continuous action value " + display(value) + " out of range [" + display(min) + ", " + display(max) + "]";
        case Kind::NoPositionToSell: return "No position to sell: current position = " + display(value);
        case Kind::InsufficientMargin:
            return "Insufficient margin: requested " + display(min) + ", available " + display(max);
        case Kind::LengthMismatch:
            return "Action vector length mismatch: expected " + std::to_string(index) + ", got " + std::to_string(size);
    }
    // Reached only by a value outside the declared kinds, which yields an empty string.
    return {};
}

// Every entry starts true, so index 0 (hold) is never masked. Under Both, buy bin i needs cash of
// at least i/n of portfolio value; with n = 4, portfolio 1000 and cash 600, bins 1 (250) and 2
// (500) stay open while bins 3 (750) and 4 (1000) close. Sells need a nonzero position.
std::vector<bool> DiscreteActionSpace::valid_mask(const AccountState& a) const {
    std::vector<bool> mask(size, true);
    const uint64_t n = n_quantity_bins;
    switch (direction) {
        case TradeDirection::LongOnly:
            for (uint64_t i = n + 1; i < size; ++i) mask[i] = a.position > 0;
            break;
        case TradeDirection::ShortOnly:
            for (uint64_t i = 1; i <= n; ++i) mask[i] = a.position < 0;
            break;
        case TradeDirection::Both:
            for (uint64_t i = 1; i <= n; ++i) mask[i] = a.cash >= a.portfolio_value * double(i) / double(n);
            for (uint64_t i = n + 1; i < size; ++i) mask[i] = a.position != 0;
            break;
    }
    return mask;
}

namespace {

// Reports the first value, or 0 when the action carries none.
ActionError out_of_range(const Action& action, double min, double max) {
    ActionError e{ActionError::Kind::OutOfRange};
    e.value = action.values.empty() ? 0.0 : action.values.front();
    e.min = min;
    e.max = max;
    return e;
}

EnvOrder market(const std::string& symbol, double quantity, EnvSide side) {
    return EnvOrder{EnvOrderType::Market, symbol, quantity, side};
}

}  // namespace

// The mask is not consulted, so a masked index still converts; whether a buy is affordable is left
// to the executor. For example, with n = 4, i = 3, portfolio 1000 and price 50, the buy is 3/4 *
// 1000 / 50 = 15 units.
Result<MaybeOrder, ActionError> DiscreteActionConverter::to_order(const Action& action, const AccountState& a) const {
    // A continuous action is refused with [0, size] reported as the range.
    if (!action.is_discrete()) return out_of_range(action, 0.0, double(space_.size));
    const uint64_t i = std::get<Action::Discrete>(action.kind).index;
    const uint64_t n = space_.n_quantity_bins;
    if (i >= space_.size) {
        ActionError e{ActionError::Kind::InvalidIndex};
        e.index = i;
        e.size = space_.size;
        return e;
    }
    if (i == 0) return MaybeOrder{};
    if (i <= n) {
        // A non-positive price gives a hold instead of a division by zero or a negative size.
        if (a.last_price <= 0) return MaybeOrder{};
        return MaybeOrder{market(symbol_, double(i) / double(n) * a.portfolio_value / a.last_price, EnvSide::Buy)};
    }
    // Uses the magnitude of the position: with n = 4, i = 6 and position 10, the sell is (6 - 4) /
    // 4 * 10 = 5 units. A flat position gives 0 and falls into the error below.
    double quantity = double(i - n) / double(n) * std::fabs(a.position);
    if (quantity <= 0) {
        ActionError e{ActionError::Kind::NoPositionToSell};
        e.value = a.position;
        return e;
    }
    return MaybeOrder{market(symbol_, quantity, EnvSide::Sell)};
}

// Example: range [-1, 1], value 0.5, portfolio 1000, price 100, position 2. Current exposure is
// 0.2, the gap of 0.3 clears the threshold, and delta = 0.5 * 1000 / 100 - 2 = 3, so the order
// buys 3. A value of 1.7 would first be clamped to 1.0.
Result<MaybeOrder, ActionError> ContinuousActionConverter::to_order(const Action& action, const AccountState& a) const {
    const double low = space_.low, high = space_.high;
    if (action.is_discrete() || action.values.empty()) return out_of_range(action, low, high);
    // A reversed or NaN range has no meaningful clamp: every action is refused with the range in the message.
    if (std::isnan(low) || std::isnan(high) || low > high) return out_of_range(action, low, high);
    // A NaN value fails both comparisons and stays NaN, so it ends up as a Sell with NaN quantity,
    // which the executor leaves unexecuted.
    double target = action.values.front();
    if (target < low) target = low;
    else if (target > high) target = high;
    if (a.portfolio_value <= 0 || a.last_price <= 0) return MaybeOrder{};
    double current = a.last_price * a.position / a.portfolio_value;
    // Exposure gaps under the threshold give a hold, so tiny rebalances produce no order.
    if (std::fabs(target - current) < kRebalanceThreshold) return MaybeOrder{};
    double delta = target * a.portfolio_value / a.last_price - a.position;
    if (delta == 0) return MaybeOrder{};
    // The side follows the sign of the exposure gap and the quantity is the magnitude of the unit
    // change.
    return MaybeOrder{market(symbol_, std::fabs(delta), target - current > 0 ? EnvSide::Buy : EnvSide::Sell)};
}

ActionDecoder ActionDecoder::new_discrete(DiscreteActionSpace space, std::string symbol) {
    return ActionDecoder(std::make_unique<DiscreteActionConverter>(space, std::move(symbol)));
}

ActionDecoder ActionDecoder::new_continuous(ContinuousActionSpace space, std::string symbol) {
    return ActionDecoder(std::make_unique<ContinuousActionConverter>(space, std::move(symbol)));
}

// A successful result keeps its optional order unchanged, so a hold still comes back as an empty
// optional.
Result<MaybeOrder, std::string> ActionDecoder::decode(const Action& action, const AccountState& account) const {
    auto r = converter_->to_order(action, account);
    if (!r.ok()) return r.error().message();
    return std::move(r.value());
}

}  // namespace kelvo_rl
