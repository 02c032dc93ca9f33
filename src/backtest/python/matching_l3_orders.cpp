// Order entry of `MultiAssetMatchingEngine`: single and batch submission, the call auction, dark orders and
// cross-pair arbitrage. Arguments are converted before the engine is taken; the engine is taken exclusively for the
// operation itself (shared for `detect_arbitrage`), and its errors are raised as BacktestError "MatchingL3".
#include "backtest/python/matching_l3.hpp"

#include "backtest/python/bind_names.hpp"
#include "backtest/python/types.hpp"
#include "python/bind/convert.hpp"

#include <cmath>
#include <vector>

namespace kelvo_backtest::python {

namespace {

// Takes the result by non-const reference. An error is raised as BacktestError "MatchingL3";
// otherwise the fills are turned into a new list of fill dicts.
Ref fills_or_raise(l3::Result<std::vector<MatchFill>>& r) {
    if (!r) raise_l3(r.error());
    return fills_to_pylist(r.value());
}

const Signature kSubmit{"MultiAssetMatchingEngine.submit", {"order_dict"}};
// The dict is converted before the exclusive borrow is taken. The lambda returns the result, so
// the Write borrow ends before any error is raised or any Python object is built.
Ref submit(PyObject* self, const Args& a) {
    kelvo_bind::Dict d = arg<kelvo_bind::Dict>(a, 0);
    kelvo_core::Order order = dict_to_order(d.obj);
    auto r = [&] {
        Write<PyMultiAssetMatchingEngine> w(self);
        return w->engine.submit(std::move(order));
    }();
    return fills_or_raise(r);
}

const Signature kSubmitBatch{"MultiAssetMatchingEngine.submit_batch", {"orders"}};
Ref submit_batch(PyObject* self, const Args& a) {
    kelvo_bind::List list = arg<kelvo_bind::List>(a, 0);
    // Owning a reference keeps the list object alive while dict_to_order runs, since that
    // conversion may run Python code.
    Ref hold = Ref::borrow(list.obj);
    std::vector<kelvo_core::Order> orders;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.obj); ++i) {  // the size is re-read: a conversion may run Python
        // The item is held as an owned reference because Python code run during the conversion
        // could remove it from the list.
        Ref item = Ref::borrow(PyList_GET_ITEM(list.obj, i));
        // A non-dict item stops the whole batch before any order reaches the engine, because every
        // order is converted before the borrow is taken.
        if (!PyDict_Check(item.get())) kelvo_bind::raise_value_error("submit_batch expects a list of dicts");
        orders.push_back(dict_to_order(item.get()));
    }
    auto r = [&] {
        Write<PyMultiAssetMatchingEngine> w(self);
        return w->engine.submit_batch(std::move(orders));
    }();
    return fills_or_raise(r);
}

const Signature kRunAuction{"MultiAssetMatchingEngine.run_auction", {"instrument"}};
Ref run_auction(PyObject* self, const Args& a) {
    kelvo_bind::Dict d = arg<kelvo_bind::Dict>(a, 0);
    kelvo_core::Instrument instrument = parse_instrument(d.obj);
    auto r = [&] {
        Write<PyMultiAssetMatchingEngine> w(self);
        return w->engine.run_auction(instrument);
    }();
    if (!r) raise_l3(r.error());
    return auction_result_to_py(r.value());
}

const Signature kSubmitDarkOrder{"MultiAssetMatchingEngine.submit_dark_order", {"dark"}};
Ref submit_dark_order(PyObject* self, const Args& a) {
    // The try/catch turns the plain "not a DarkOrder" TypeError into an argument error that names
    // the parameter "dark".
    if (!is_dark_order(a[0])) {
        try {
            kelvo_bind::raise_not_instance(a[0], "DarkOrder");
        } catch (const kelvo_bind::PyErrorSet&) {
            kelvo_bind::rethrow_as_argument_error(a.name(0));
        }
    }
    // Raises InvalidDarkOrder from the object's own fields before the engine is borrowed, so a
    // refused order leaves the engine unchanged.
    l3::DarkOrder dark = dark_order_from_py(a[0]);
    auto r = [&] {
        Write<PyMultiAssetMatchingEngine> w(self);
        return w->engine.submit_dark_order(std::move(dark));
    }();
    return fills_or_raise(r);
}

// Only a shared borrow is needed. The opportunities are copied out, and the list is built after
// the borrow ends, in the order the engine returned them.
Ref detect_arbitrage(PyObject* self) {
    std::vector<l3::ArbitrageOpportunity> found;
    {
        Read<PyMultiAssetMatchingEngine> r(self);
        found = r->engine.detect_arbitrage();
    }
    Ref list = kelvo_bind::new_list((Py_ssize_t)found.size());
    for (size_t i = 0; i < found.size(); ++i)
        PyList_SET_ITEM(list.get(), (Py_ssize_t)i, opportunity_to_py(found[i]).release());
    return list;
}

const Signature kExecuteArbitrage{"MultiAssetMatchingEngine.execute_arbitrage", {"pair", "quantity", "side_leg1"}};
Ref execute_arbitrage(PyObject* self, const Args& a) {
    // Quantity and side text are converted before the pair, so argument type errors come before
    // pair errors; the side text is parsed only after the pair has been converted.
    double quantity = arg<double>(a, 1);
    kelvo_bind::Str side_text = arg<kelvo_bind::Str>(a, 2);
    l3::CrossPair pair = cross_pair_from_any(a[0]);
    kelvo_core::Side side = parse_side(side_text.obj);
    // A NaN or infinite quantity becomes 0.0 before it reaches the engine; for example
    // float('inf') is passed as 0.0.
    if (!std::isfinite(quantity)) quantity = 0.0;
    auto r = [&] {
        Write<PyMultiAssetMatchingEngine> w(self);
        return w->engine.execute_arbitrage(pair, side, quantity);
    }();
    return fills_or_raise(r);
}

}  // namespace

// all_methods merges this table into the engine class; the null entry marks its end.
PyMethodDef g_order_methods[] = {
    kelvo_bind::method<kSubmit, submit>(
        "submit",
                "按当前路由模式提交订单: 连续模式立即撮合, 集合竞价模式排队(返回空列表), 暗池模式与暗池订单撮合"
        "或挂入暗池。返回成交字典列表。"),
    kelvo_bind::method<kSubmitBatch, submit_batch>(
        "submit_batch",
                "依次提交订单字典列表, 返回全部成交; 遇到第一个错误时停止并抛出。"),
    kelvo_bind::method<kRunAuction, run_auction>(
        "run_auction",
                "对品种排队的订单进行集合竞价: 以成交量最大的统一价格成交, 仅限价允许该价格的订单参与, "
        "未成交部分继续排队。返回 AuctionResult。"),
    kelvo_bind::method<kSubmitDarkOrder, submit_dark_order>(
        "submit_dark_order",
                "提交暗池订单(DarkOrder): 与价格交叉的暗池挂单成交, 未成交的剩余部分挂入暗池。返回成交字典列表。"),
    kelvo_bind::method0<detect_arbitrage>(
        "detect_arbitrage",
                "检测每个已注册交易对的套利机会, 按注册顺序返回 ArbitrageOpportunity 列表。"),
    kelvo_bind::method<kExecuteArbitrage, execute_arbitrage>(
        "execute_arbitrage",
                "执行套利: 第一腿按 side_leg1、第二腿按相反方向, 以对手方最优价各提交一张限价单。"
        "返回两腿的成交字典列表。"),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace kelvo_backtest::python
