/*
 * Turns each engine error into its user-visible message and its variant name.
 */
#include "backtest/matching/l3/error.hpp"

#include "core/text/float_text.hpp"

namespace kelvo_backtest::l3 {

namespace {
// Overload merges the lambdas into one callable, so std::visit can pick the one that matches the
// held alternative. The deduction guide lets it be built from lambdas without naming their types.
template <class... F>
struct Overload : F... { using F::operator()...; };
template <class... F>
Overload(F...) -> Overload<F...>;
}  // namespace

// std::visit needs a lambda for every alternative, so a new error kind fails to compile until
// display handles it.
std::string MatchingL3Error::display() const {
    using kelvo_core::text::display;
    return std::visit(
        Overload{
            [](const AssetNotFound& e) { return "资产不存在：" + e.instrument.display(); },
            [](const InvalidCrossPair& e) {
                return "跨资产交易对无效：" + e.leg1.display() + "/" + e.leg2.display() + "，比率 " + display(e.ratio);
            },
            [](const InvalidDarkOrder& e) {
                return "暗池订单数量无效：visible(" + display(e.visible.value) + ") > hidden(" +
                       display(e.hidden.value) + ")";
            },
            [](const NoClearingPrice&) { return std::string("批量拍卖无可清算价格（供需不平衡）"); },
            [](const SnapshotFailed& e) { return "引擎快照失败：" + e.reason; },
            [](const RestoreFailed& e) { return "引擎恢复失败：" + e.reason; },
            [](const Matching& e) { return "底层撮合错误：" + e.error.display(); },
            [](const MissingLimitPrice& e) {
                return "订单 " + std::to_string(e.order_id) + " 缺少限价（仅限价单支持 L3 路由）";
            },
        },
        value);
}

// kNames must list the names in the same order as Value's alternatives, because value.index()
// selects the entry. Adding an alternative needs a name here.
const char* MatchingL3Error::kind_name() const {
    static const char* const kNames[] = {"AssetNotFound",  "InvalidCrossPair", "InvalidDarkOrder", "NoClearingPrice",
                                         "SnapshotFailed", "RestoreFailed",    "Matching",         "MissingLimitPrice"};
    return kNames[value.index()];
}

}  // namespace kelvo_backtest::l3
