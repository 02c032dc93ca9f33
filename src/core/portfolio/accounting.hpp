// The one definition of position accounting: what a fill does to a signed position with a weighted average entry
// price (open, add, reduce, close or flip) and the profit it realises. Both families use it: the float backtest
// engine (`FloatAccounting`) and the exact-decimal ledger of the order-management component (`DecimalAccounting`).
// Where the two differ, the difference is a named policy member, never a second copy of the step:
//   - `flat`: the float engine treats |quantity| < 1e-9 as closed (and settles it to exactly 0); decimals close only
//     at exactly zero (and keep the zero the sum gave, scale included);
//   - `kOpenAtFillPrice`: the float engine opens at the fill price; the ledger's opening average is the quotient
//     notional / quantity like any later average (the same value, with the quotient's scale and rounding);
//   - `close_quantity`: on a close the float engine closes the position's quantity (the fill may differ from it by
//     less than the tolerance); the ledger closes the fill's quantity (the same value, with the fill's scale);
//   - arithmetic: plain for floats (NaN and infinities propagate; a NaN fill changes nothing), checked for decimals
//     (a result outside the decimal range is reported, naming what overflowed, and nothing is applied).
#pragma once

#include "core/decimal/decimal.hpp"

#include <cmath>
#include <cstdint>
#include <optional>

namespace kelvo_core {

enum class FillEffect : uint8_t { None, Open, Add, Close, Reduce, Flip };

struct FloatAccounting {
    using Num = double;
    static constexpr bool kOpenAtFillPrice = true;
    static constexpr double kFlatQuantity = 1e-9;
    static bool is_zero(double v) { return v == 0.0; }
    static bool negative(double v) { return std::signbit(v); }
    static bool is_nan(double v) { return std::isnan(v); }
    static double abs(double v) { return std::fabs(v); }
    static bool flat(double v) { return std::fabs(v) < kFlatQuantity; }
    static double settled(double) { return 0.0; }
    static double close_quantity(double abs_old, double) { return abs_old; }
    static std::optional<double> add(double a, double b) { return a + b; }
    static std::optional<double> sub(double a, double b) { return a - b; }
    static std::optional<double> mul(double a, double b) { return a * b; }
    static std::optional<double> div(double a, double b) { return a / b; }
    static void store(double& to, double v) { to = v; }
};

struct DecimalAccounting {
    using Num = Decimal;
    static constexpr bool kOpenAtFillPrice = false;
    static bool is_zero(const Decimal& v) { return v.is_zero(); }
    static bool negative(const Decimal& v) { return v.negative(); }
    static bool is_nan(const Decimal&) { return false; }
    static Decimal abs(const Decimal& v) { return v.abs(); }
    static bool flat(const Decimal& v) { return v.is_zero(); }
    static Decimal settled(const Decimal& v) { return v; }
    static Decimal close_quantity(const Decimal&, const Decimal& size) { return size; }
    static std::optional<Decimal> add(const Decimal& a, const Decimal& b) { return checked_add(a, b); }
    static std::optional<Decimal> sub(const Decimal& a, const Decimal& b) { return checked_sub(a, b); }
    static std::optional<Decimal> mul(const Decimal& a, const Decimal& b) { return checked_mul(a, b); }
    static std::optional<Decimal> div(const Decimal& a, const Decimal& b) { return checked_div(a, b); }
    // Writes a result part by part. Results often come straight from an out-of-line operation that wrote them in
    // pieces; a whole 16-byte copy read right after those writes cannot be served from them and waits until they
    // reach the cache, while reading the parts can. (Every decimal is built from its parts, so this is the same value.)
    static void store(Decimal& to, const Decimal& v) {
        to = Decimal::from_parts(v.mantissa(), v.scale(), v.negative());
    }
};

// What a fill did besides the new position: its effect, what it closed and the profit of that, or what overflowed.
template <class N>
struct StepOutcome {
    FillEffect effect = FillEffect::None;
    const char* overflow = nullptr;  // set: nothing was written
    N closed{};                      // Close, Reduce, Flip (also set when the profit overflowed)
    N gain{};
};

// One fill of signed quantity `signed_qty` (size `size`, its magnitude as the caller measures it) at `price`, whose
// notional the caller has computed, applied in place to a position of `quantity` at `avg_price` with `realized` so
// far. Everything is computed before anything is written: on overflow (and for None) the three stay as they were.
// The inputs must not be any of the three outputs.
template <class P, class N = typename P::Num>
[[gnu::always_inline]] inline StepOutcome<N> position_step_in_place(N& quantity, N& avg_price, N& realized,
                                                                    const N& signed_qty, const N& size,
                                                                    const N& price, const N& notional) {
    StepOutcome<N> r;
    const auto next = P::add(quantity, signed_qty);
    if (!next) {
        r.overflow = "position quantity";
        return r;
    }
    const bool same_sign = P::negative(quantity) == P::negative(signed_qty);
    const N abs_old = P::abs(quantity);

    if (!P::is_zero(size) && P::is_zero(quantity))
        r.effect = FillEffect::Open;
    else if (!P::is_zero(quantity) && same_sign)
        r.effect = FillEffect::Add;
    else if (!same_sign && P::flat(*next))
        r.effect = FillEffect::Close;
    else if (!P::is_nan(signed_qty) && same_sign)
        return r;  // a zero fill on a flat position: nothing changes
    else if (size < abs_old)
        r.effect = FillEffect::Reduce;
    else if (size > abs_old)
        r.effect = FillEffect::Flip;
    else
        return r;

    if (r.effect == FillEffect::Open || r.effect == FillEffect::Add) {
        if (r.effect == FillEffect::Open && P::kOpenAtFillPrice) {
            P::store(quantity, *next);
            P::store(avg_price, price);
            return r;
        }
        const auto held = P::mul(abs_old, avg_price);
        if (!held) {
            r.overflow = "cost basis";
            return r;
        }
        const auto total_cost = P::add(*held, notional);  // the fill's own cost is its notional
        if (!total_cost) {
            r.overflow = "cost basis";
            return r;
        }
        // |quantity| + |signed_qty|: the two have the same sign here, so that sum is the magnitude of `next`, which
        // is already known (a sum's magnitude and rounding do not depend on the common sign).
        const N total_qty = P::abs(*next);
        const auto avg = P::div(*total_cost, total_qty);
        if (!avg) {
            r.overflow = "average price";
            return r;
        }
        P::store(quantity, *next);
        P::store(avg_price, *avg);
        return r;
    }

    r.closed = r.effect == FillEffect::Close ? P::close_quantity(abs_old, size)
               : r.effect == FillEffect::Reduce ? size
                                                 : abs_old;
    const auto diff = P::sub(price, avg_price);
    const auto gain = diff ? P::mul(P::negative(quantity) ? N(-r.closed) : r.closed, *diff) : std::nullopt;
    const auto total = gain ? P::add(realized, *gain) : std::nullopt;
    if (!total) {
        r.overflow = "realized pnl";
        return r;
    }
    r.gain = *gain;
    P::store(realized, *total);
    if (r.effect == FillEffect::Close) {
        P::store(quantity, P::settled(*next));
        P::store(avg_price, N{});
    } else {
        P::store(quantity, *next);
        if (r.effect == FillEffect::Flip) P::store(avg_price, price);
    }
    return r;
}

// The same step as a value (for callers that keep the position in other fields, like the float engine): the
// position after the fill next to the outcome (the position as it was for None and on overflow).
template <class N>
struct PositionStep {
    FillEffect effect = FillEffect::None;
    N quantity{};   // signed, after the fill (unchanged for None)
    N avg_price{};  // after the fill
    N closed{};     // quantity closed by the fill (Close, Reduce, Flip)
    N gain{};       // profit of the closed quantity, before fees
    N realized{};   // realised profit after the fill
    const char* overflow = nullptr;  // what left the number range; nothing of the step applies then
};

template <class P, class N = typename P::Num>
PositionStep<N> position_step(const N& quantity, const N& avg_price, const N& realized, const N& signed_qty,
                              const N& size, const N& price, const N& notional) {
    PositionStep<N> r;
    r.quantity = quantity;
    r.avg_price = avg_price;
    r.realized = realized;
    const StepOutcome<N> o =
        position_step_in_place<P>(r.quantity, r.avg_price, r.realized, signed_qty, size, price, notional);
    r.effect = o.effect;
    r.closed = o.closed;
    r.gain = o.gain;
    r.overflow = o.overflow;
    return r;
}

}  // namespace kelvo_core
