// What the agent does: discrete actions (an index into hold / buy sizes / sell sizes) or continuous ones (a target
// exposure), the spaces they live in, the account they are sized against and the market order they become.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kelvo_rl {

struct Action {
    struct Discrete { uint64_t index; };
    struct Continuous { std::vector<double> values; };
    std::variant<Discrete, Continuous> kind;
    std::vector<double> values;  // the continuous values, or the index as one float

    static Action discrete(uint64_t index) { return Action{Discrete{index}, {double(index)}}; }
    static Action continuous(std::vector<double> v) { return Action{Continuous{v}, v}; }
    bool is_discrete() const { return kind.index() == 0; }
};

enum class TradeDirection : uint8_t { LongOnly = 0, ShortOnly = 1, Both = 2 };

struct AccountState;

// Index 0 holds, 1..n buy a fraction i/n of the portfolio value, n+1..2n sell a fraction of the position.
struct DiscreteActionSpace {
    uint64_t n_quantity_bins = 0;
    uint64_t size = 1;  // 2n + 1
    TradeDirection direction = TradeDirection::Both;

    static DiscreteActionSpace make(uint64_t n, TradeDirection d) { return {n, 2 * n + 1, d}; }
    std::vector<bool> valid_mask(const AccountState& account) const;
};

// A target exposure in [low, high]: 1.0 holds the whole portfolio value in units, -1.0 a short of that size.
struct ContinuousActionSpace {
    std::vector<uint64_t> shape{1};
    double low = -1.0;
    double high = 1.0;
};

using ActionSpace = std::variant<DiscreteActionSpace, ContinuousActionSpace>;

// The environment's account; entry cost and realised profit are kept but never updated.
struct AccountState {
    double position = 0.0;
    double cash = 0.0;
    double portfolio_value = 0.0;
    double entry_cost = 0.0;
    double realized_pnl = 0.0;
    double unrealized_pnl = 0.0;
    double last_price = 0.0;
};

enum class EnvSide : uint8_t { Buy = 0, Sell = 1 };
enum class EnvOrderType : uint8_t { Market = 0, Limit = 1 };

struct EnvOrder {
    EnvOrderType order_type = EnvOrderType::Market;
    std::string symbol;
    double quantity = 0.0;
    EnvSide side = EnvSide::Buy;
};

struct ActionError {
    enum class Kind { InvalidIndex, Masked, OutOfRange, NoPositionToSell, InsufficientMargin, LengthMismatch };
    Kind kind;
    uint64_t index = 0, size = 0;   // InvalidIndex; LengthMismatch expected/got
    double value = 0, min = 0, max = 0;  // OutOfRange; NoPositionToSell position in `value`; margin requested/available
    std::string text;               // Masked

    std::string message() const;
};

}  // namespace kelvo_rl
