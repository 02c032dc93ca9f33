/*
 * Builds the text for a MatchingError. display() visits whichever record the variant holds and
 * formats its fields into the user-facing message. kind_name() maps the variant's index to the
 * record's name.
 */
#include "backtest/matching/matching_engine.hpp"

#include "core/text/float_text.hpp"

namespace kelvo_backtest {

namespace {

// Merges several lambdas into one callable that has all their operator() overloads, so std::visit
// picks one by the held record's type.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

// Every lambda must return std::string so the visit has a single return type; that is why the
// fixed texts are wrapped in std::string.
std::string MatchingError::display() const {
    return std::visit(
        Overload{
            [](const OrderNotFound& e) { return "订单未找到: " + std::to_string(e.order_id); },
            [](const InvalidModification& e) { return "无效修改: " + e.reason; },
            [](const OrderAlreadyFilled&) { return std::string("订单已完全成交"); },
            [](const InvalidPrice& e) { return "价格必须大于零: " + kelvo_core::text::display(e.price.value); },
            [](const InvalidQuantity& e) { return "数量必须大于零: " + kelvo_core::text::display(e.quantity); },
            [](const EmptyBook& e) {
                return std::string("订单簿为空: ") + kelvo_core::debug(e.side);
            },
            [](const FokNotFillable& e) {
                return "FOK 订单无法全部成交: 需要 " + kelvo_core::text::display(e.required) + ", 可用 " +
                       kelvo_core::text::display(e.available);
            },
            [](const UnsupportedOrderType& e) { return "撮合引擎 L1 不支持订单类型: " + e.order_type; },
        },
        value);
}

const char* MatchingError::kind_name() const {
    // The cases follow the order of Value's alternatives; inserting or reordering a record there
    // needs the same change here, or the default branch would name it UnsupportedOrderType.
    switch (value.index()) {
        case 0: return "OrderNotFound";
        case 1: return "InvalidModification";
        case 2: return "OrderAlreadyFilled";
        case 3: return "InvalidPrice";
        case 4: return "InvalidQuantity";
        case 5: return "EmptyBook";
        case 6: return "FokNotFillable";
        default: return "UnsupportedOrderType";
    }
}

}  // namespace kelvo_backtest
