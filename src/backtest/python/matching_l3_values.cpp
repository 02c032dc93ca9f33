// The level-3 value classes `DarkOrder`, `CrossPair` (built by callers), `AuctionResult` and `ArbitrageOpportunity`
// (returned by the engine): plain copied data behind read-only getters, and their conversions to and from the
// engine's records.
#include "backtest/python/matching_l3.hpp"

#include "backtest/python/error.hpp"
#include "backtest/python/bind_names.hpp"
#include "backtest/python/types.hpp"
#include "core/text/float_text.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/method.hpp"

#include <cmath>
#include <string>

namespace kelvo_backtest::python {

using kelvo_core::Instrument;
using kelvo_core::finite_or_zero;
using kelvo_core::text::debug_optional;
using kelvo_core::text::display;

namespace {
// Keys of the cross-pair dict, interned once on first use and kept for the rest of the process.
PyObject* key_leg1() {
    static PyObject* const k = interned("leg1");
    return k;
}
PyObject* key_leg2() {
    static PyObject* const k = interned("leg2");
    return k;
}
PyObject* key_max_quantity() {
    static PyObject* const k = interned("max_quantity");
    return k;
}
PyObject* key_ratio() {
    static PyObject* const k = interned("ratio");
    return k;
}
}  // namespace

// ---- instrument fields ----

InstrumentFields instrument_fields(const Instrument& i) {
    // A spot instrument leaves settle and contract_size empty. A swap gets the snake_case settle
    // text and its contract size, which build_instrument accepts when turning the fields back into
    // an instrument.
    InstrumentFields f{i.is_spot() ? "spot" : "swap", i.base.text, i.quote.text, std::nullopt, std::nullopt};
    if (i.is_swap()) {
        f.settle = i.settle == kelvo_core::SwapSettle::UsdMargin ? "usd_margin" : "coin_margin";
        f.contract_size = i.contract_size;
    }
    return f;
}

// Reverses instrument_fields. kind must be exactly "spot" or "swap", so "Spot" gives none. A spot
// instrument ignores settle and contract_size. A swap needs both; for example settle "UsdMargin"
// with contract_size 0.01 builds, while a swap with no contract_size gives none.
std::optional<Instrument> build_instrument(const InstrumentFields& f) {
    using kelvo_core::Symbol;
    if (f.kind == "spot") return Instrument::spot(Symbol(f.base), Symbol(f.quote));
    if (f.kind != "swap" || !f.settle || !f.contract_size) return std::nullopt;
    kelvo_core::SwapSettle settle;
    if (*f.settle == "usd_margin" || *f.settle == "UsdMargin") settle = kelvo_core::SwapSettle::UsdMargin;
    else if (*f.settle == "coin_margin" || *f.settle == "CoinMargin") settle = kelvo_core::SwapSettle::CoinMargin;
    else return std::nullopt;
    return Instrument::swap(Symbol(f.base), Symbol(f.quote), settle, *f.contract_size);
}

// Missing optional fields leave their keys out, so a spot instrument yields exactly kind, base and
// quote.
Ref instrument_to_dict(const InstrumentFields& f) {
    Ref d = kelvo_bind::new_dict();
    kelvo_bind::set_item(d.get(), "kind", kelvo_bind::str(f.kind));
    kelvo_bind::set_item(d.get(), "base", kelvo_bind::str(f.base));
    kelvo_bind::set_item(d.get(), "quote", kelvo_bind::str(f.quote));
    if (f.settle) kelvo_bind::set_item(d.get(), "settle", kelvo_bind::str(*f.settle));
    if (f.contract_size) kelvo_bind::set_item(d.get(), "contract_size", kelvo_bind::f64(*f.contract_size));
    return d;
}

namespace {

// For base BTC and quote USDT the spot label is "BTC/USDT", and leg_label gives "BTC/USDT:SWAP"
// for a swap, the same form as the opportunity leg texts.
std::string spot_label(const InstrumentFields& f) { return f.base + "/" + f.quote; }
std::string leg_label(const InstrumentFields& f) { return spot_label(f) + (f.kind == "swap" ? ":SWAP" : ""); }

// ---- CrossPair ----

kelvo_bind::ClassCell g_cross_pair;

const Signature kCrossPairNew{"CrossPair", {"leg1", "leg2", "ratio", "max_quantity"}};
// Both legs go through parse_instrument and are stored as fields, so a stored leg can always be
// rebuilt by build_instrument. Ratio and max_quantity are stored as given, even when they are
// non-positive or NaN.
Ref cross_pair_new(PyTypeObject* type, const Args& a) {
    kelvo_bind::Dict leg1 = arg<kelvo_bind::Dict>(a, 0);
    kelvo_bind::Dict leg2 = arg<kelvo_bind::Dict>(a, 1);
    const double ratio = arg<double>(a, 2);
    const double max_quantity = arg<double>(a, 3);
    Instrument i1 = parse_instrument(leg1.obj);
    Instrument i2 = parse_instrument(leg2.obj);
    return kelvo_bind::new_box<PyCrossPair>(type, PyCrossPair{instrument_fields(i1), instrument_fields(i2), ratio,
                                                              max_quantity});
}

// Each access builds a new dict, so changing the returned dict does not change the pair.
Ref cp_leg1(PyObject* self) { return instrument_to_dict(Read<PyCrossPair>(self)->leg1); }
Ref cp_leg2(PyObject* self) { return instrument_to_dict(Read<PyCrossPair>(self)->leg2); }
Ref cp_leg1_symbol(PyObject* self) { return kelvo_bind::str(leg_label(Read<PyCrossPair>(self)->leg1)); }
Ref cp_leg2_symbol(PyObject* self) { return kelvo_bind::str(leg_label(Read<PyCrossPair>(self)->leg2)); }
// The two leg labels are joined with "/", so a spot leg and its swap read
// "BTC/USDT/BTC/USDT:SWAP".
Ref cp_repr(PyObject* self) {
    Read<PyCrossPair> r(self);
    return kelvo_bind::str("CrossPair(" + leg_label(r->leg1) + "/" + leg_label(r->leg2) + ", ratio=" +
                           display(r->ratio) + ", max_qty=" + display(r->max_quantity) + ")");
}

PyGetSetDef g_cross_pair_getset[] = {
    kelvo_bind::property<cp_leg1>("leg1", "第一腿的品种字典。"),
    kelvo_bind::property<cp_leg2>("leg2", "第二腿的品种字典。"),
    kelvo_bind::property<cp_leg1_symbol>("leg1_symbol"),
    kelvo_bind::property<cp_leg2_symbol>("leg2_symbol"),
    kelvo_bind::member<&PyCrossPair::ratio>("ratio", "目标价格比率(第一腿价格 / 第二腿价格)。"),
    kelvo_bind::member<&PyCrossPair::max_quantity>("max_quantity", "单次执行的最大数量。"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- DarkOrder ----

kelvo_bind::ClassCell g_dark_order;

// Thirteen parameters; the last four, kind through price, are optional, with the defaults listed
// in the class doc.
const Signature kDarkOrderNew{"DarkOrder",
                              {"order_id", "base", "quote", "side", "order_type", "quantity", "tif",
                               "visible_quantity", "hidden_quantity", "kind", "settle", "contract_size", "price"},
                              9};
Ref dark_order_new(PyTypeObject* type, const Args& a) {
    // Every argument is converted first; the checks below run afterwards, in order: side, tif,
    // order type, limit price, kind, swap fields.
    PyDarkOrder d;
    d.order_id = arg<uint64_t>(a, 0);
    d.base = arg<std::string>(a, 1);
    d.quote = arg<std::string>(a, 2);
    kelvo_bind::Str side = arg<kelvo_bind::Str>(a, 3);
    d.order_type = arg<std::string>(a, 4);
    d.quantity = arg<double>(a, 5);
    kelvo_bind::Str tif = arg<kelvo_bind::Str>(a, 6);
    d.visible_quantity = arg<double>(a, 7);
    d.hidden_quantity = arg<double>(a, 8);
    std::optional<kelvo_bind::Str> kind;
    if (a.given(9)) kind = arg<kelvo_bind::Str>(a, 9);
    d.settle = arg_or<std::optional<std::string>>(a, 10, std::nullopt);
    d.contract_size = arg_or<std::optional<double>>(a, 11, std::nullopt);
    d.price = arg_or<std::optional<double>>(a, 12, std::nullopt);

    // Any side accepted by parse_side is stored as the plain text "buy" or "sell", which
    // dark_order_from_py compares against.
    d.side = parse_side(side.obj) == kelvo_core::Side::Buy ? "buy" : "sell";
    // The tif is stored as the debug text of the parsed value, and dark_order_from_py parses it
    // again with parse_tif, so that text must stay readable by parse_tif.
    d.tif = kelvo_core::debug(parse_tif(tif.obj));
    // The order type is compared case-sensitively, unlike kind, so "Limit" is refused.
    if (d.order_type != "market" && d.order_type != "limit")
        kelvo_bind::raise_value_error("unsupported order type: " + d.order_type + " (only 'market' / 'limit')");
    // A market order may still carry a price; it is stored, but dark_order_from_py uses the price
    // only for limit orders.
    if (d.order_type == "limit" && !d.price) kelvo_bind::raise_value_error("limit order requires 'price'");
    // kind is lower-cased, so "SWAP" is stored as "swap"; when no kind is given it is "spot",
    // which is why kind is set whenever the error below can be raised.
    d.kind = kind ? lowered(kind->obj) : "spot";
    if (d.kind != "spot" && d.kind != "swap")
        kelvo_bind::raise_value_error("unsupported instrument kind: " + std::string(kind->text) +
                                      " (only 'spot' / 'swap')");
    // Only presence is checked here. The settle text is validated at submission, where
    // build_instrument fails and InvalidDarkOrder is raised.
    if (d.kind == "swap" && (!d.settle || !d.contract_size))
        kelvo_bind::raise_value_error("swap instrument requires 'settle' and 'contract_size'");
    return kelvo_bind::new_box<PyDarkOrder>(type, std::move(d));
}

// Always base/quote, with no ":SWAP" suffix even for a swap.
Ref do_symbol(PyObject* self) {
    Read<PyDarkOrder> r(self);
    return kelvo_bind::str(r->base + "/" + r->quote);
}
Ref do_instrument(PyObject* self) {
    Read<PyDarkOrder> r(self);
    // The order's fields are reassembled into the same dict shape that instrument_to_dict produces
    // for other instruments.
    return instrument_to_dict(InstrumentFields{r->kind, r->base, r->quote, r->settle, r->contract_size});
}
// Shows the price as an optional, so a market order without a price shows as empty there.
Ref do_repr(PyObject* self) {
    Read<PyDarkOrder> r(self);
    return kelvo_bind::str("DarkOrder(id=" + std::to_string(r->order_id) + ", symbol=" + r->base + "/" + r->quote +
                           ", side=" + r->side + ", " + r->order_type + " @ " + debug_optional(r->price) +
                           ", qty=" + display(r->quantity) + ", visible=" + display(r->visible_quantity) +
                           "/hidden=" + display(r->hidden_quantity) + ")");
}

PyGetSetDef g_dark_order_getset[] = {
    kelvo_bind::member<&PyDarkOrder::order_id>("order_id", "订单编号。"),
    kelvo_bind::property<do_symbol>("symbol", "交易对文本 base/quote。"),
    kelvo_bind::property<do_instrument>("instrument", "品种字典。"),
    kelvo_bind::member<&PyDarkOrder::kind>("kind"),
    kelvo_bind::member<&PyDarkOrder::side>("side"),
    kelvo_bind::member<&PyDarkOrder::order_type>("order_type"),
    kelvo_bind::member<&PyDarkOrder::tif>("tif"),
    kelvo_bind::member<&PyDarkOrder::price>("price", "限价; 市价单为 None。"),
    kelvo_bind::member<&PyDarkOrder::quantity>("quantity"),
    kelvo_bind::member<&PyDarkOrder::visible_quantity>("visible_quantity", "声明的可见数量。"),
    kelvo_bind::member<&PyDarkOrder::hidden_quantity>("hidden_quantity", "声明的隐藏总量。"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- AuctionResult ----

kelvo_bind::ClassCell g_auction_result;

// A new list of new dicts is built on every access. taker_side is written as the display text of
// the side.
Ref ar_fills(PyObject* self) {
    Read<PyAuctionResult> r(self);
    Ref list = kelvo_bind::new_list();
    for (const auto& f : r->fills) {
        Ref d = kelvo_bind::new_dict();
        kelvo_bind::set_item(d.get(), "fill_id", kelvo_bind::u64(f.fill_id));
        kelvo_bind::set_item(d.get(), "taker_order_id", kelvo_bind::u64(f.taker_order_id));
        kelvo_bind::set_item(d.get(), "maker_order_id", kelvo_bind::u64(f.maker_order_id));
        kelvo_bind::set_item(d.get(), "price", kelvo_bind::f64(f.price));
        kelvo_bind::set_item(d.get(), "quantity", kelvo_bind::f64(f.quantity));
        kelvo_bind::set_item(d.get(), "taker_side", kelvo_bind::str(kelvo_core::display(f.taker_side)));
        kelvo_bind::append(list.get(), std::move(d));
    }
    return list;
}
// True only for a volume strictly above zero; 0.0 and NaN both give False.
Ref ar_has_trades(PyObject* self) { return kelvo_bind::boolean(Read<PyAuctionResult>(self)->clearing_volume > 0.0); }
Ref ar_repr(PyObject* self) {
    Read<PyAuctionResult> r(self);
    return kelvo_bind::str("AuctionResult(clearing_price=" + display(r->clearing_price) +
                           ", clearing_volume=" + display(r->clearing_volume) +
                           ", fills=" + std::to_string(r->fills.size()) +
                           ", unfilled=" + std::to_string(r->unfilled_order_count) + ")");
}

// The null entry marks the end of the method table.
PyMethodDef g_auction_result_methods[] = {
    kelvo_bind::method0<ar_has_trades>("has_trades",
                                       "清算量大于 0 时返回 True。"),
    {nullptr, nullptr, 0, nullptr},
};

// The null entry marks the end of the getter table.
PyGetSetDef g_auction_result_getset[] = {
    kelvo_bind::member<&PyAuctionResult::clearing_price>("clearing_price", "清算价格; 未成交时为 0.0。"),
    kelvo_bind::member<&PyAuctionResult::clearing_volume>("clearing_volume", "清算成交量。"),
    kelvo_bind::property<ar_fills>("fills", "成交列表, 每笔为字典。"),
    kelvo_bind::member<&PyAuctionResult::unfilled_order_count>("unfilled_order_count", "未完全成交的订单数量。"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- ArbitrageOpportunity ----

kelvo_bind::ClassCell g_opportunity;

// An opportunity keeps only the display texts of its legs, so these dicts carry only "label" and
// not the instrument fields.
Ref label_dict(const std::string& label) {
    Ref d = kelvo_bind::new_dict();
    kelvo_bind::set_item(d.get(), "label", kelvo_bind::str(label));
    return d;
}

Ref ao_leg1_dict(PyObject* self) { return label_dict(Read<PyArbitrageOpportunity>(self)->leg1); }
Ref ao_leg2_dict(PyObject* self) { return label_dict(Read<PyArbitrageOpportunity>(self)->leg2); }
Ref ao_repr(PyObject* self) {
    Read<PyArbitrageOpportunity> r(self);
    return kelvo_bind::str("ArbitrageOpportunity(" + r->leg1 + "/" + r->leg2 +
                           ", implied=" + debug_optional(r->implied_ratio) + ", deviation=" + display(r->deviation) +
                           ", profit=" + display(r->estimated_profit) + ")");
}

PyGetSetDef g_opportunity_getset[] = {
    kelvo_bind::member<&PyArbitrageOpportunity::leg1>("leg1", "第一腿的品种标签。"),
    kelvo_bind::member<&PyArbitrageOpportunity::leg2>("leg2", "第二腿的品种标签。"),
    kelvo_bind::property<ao_leg1_dict>("leg1_dict"),
    kelvo_bind::property<ao_leg2_dict>("leg2_dict"),
    kelvo_bind::member<&PyArbitrageOpportunity::ratio>("ratio", "目标比率。"),
    kelvo_bind::member<&PyArbitrageOpportunity::max_quantity>("max_quantity"),
    kelvo_bind::member<&PyArbitrageOpportunity::leg1_mid>("leg1_mid", "第一腿中间价; 无报价时为 None。"),
    kelvo_bind::member<&PyArbitrageOpportunity::leg2_mid>("leg2_mid", "第二腿中间价; 无报价时为 None。"),
    kelvo_bind::member<&PyArbitrageOpportunity::implied_ratio>("implied_ratio", "隐含比率(第一腿中间价 / 第二腿中间价)。"),
    kelvo_bind::member<&PyArbitrageOpportunity::deviation>("deviation", "隐含比率相对目标比率的偏离。"),
    kelvo_bind::member<&PyArbitrageOpportunity::estimated_profit>("estimated_profit", "按最大数量估算的利润。"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PyTypeObject* cross_pair_class() {
    // Built on the first call; g_cross_pair then holds the class that cross_pair_from_any checks
    // against.
    static const kelvo_bind::ClassSpec spec{
        .name = "CrossPair",
        .doc =                "跨资产交易对: 两个品种(腿)与目标价格比率。\n\n"
               "leg1, leg2: 品种字典; ratio: 目标比率(第一腿价格 / 第二腿价格); max_quantity: 单次执行最大数量。\n"
               "构造时不校验取值, 注册时校验。",
        .getset = g_cross_pair_getset,
        .tp_new = &kelvo_bind::constructor<kCrossPairNew, cross_pair_new>,
        .repr = &kelvo_bind::unary<cp_repr>,
    };
    return kelvo_bind::make_box_class<PyCrossPair>(g_cross_pair, spec);
}

PyTypeObject* dark_order_class() {
    // The doc string begins with the call signature and "--", the form CPython reads as the
    // constructor's text signature.
    static const kelvo_bind::ClassSpec spec{
        .name = "DarkOrder",
        .doc = "DarkOrder(order_id, base, quote, side, order_type, quantity, tif, visible_quantity, hidden_quantity, "
               "kind=\"spot\", settle=None, contract_size=None, price=None)\n--\n\n"
               "暗池订单: 不在订单簿中展示, 仅与价格交叉的后续暗池订单成交。\n\n"
               "order_type 为 \"market\" 或 \"limit\"(限价单需要 price); kind 为 \"spot\" 或 \"swap\"(永续需要 settle "
               "和 contract_size)。可见数量与隐藏数量在提交时校验。",
        .getset = g_dark_order_getset,
        .tp_new = &kelvo_bind::constructor<kDarkOrderNew, dark_order_new>,
        .repr = &kelvo_bind::unary<do_repr>,
    };
    return kelvo_bind::make_box_class<PyDarkOrder>(g_dark_order, spec);
}

PyTypeObject* auction_result_class() {
    // No tp_new is given, so AuctionResult objects come only from auction_result_to_py.
    static const kelvo_bind::ClassSpec spec{
        .name = "AuctionResult",
        .doc = "集合竞价结果: 统一清算价格、清算量、成交列表与未完全成交的订单数量。",
        .methods = g_auction_result_methods,
        .getset = g_auction_result_getset,
        .repr = &kelvo_bind::unary<ar_repr>,
    };
    return kelvo_bind::make_box_class<PyAuctionResult>(g_auction_result, spec);
}

PyTypeObject* arbitrage_opportunity_class() {
    // No tp_new is given, so ArbitrageOpportunity objects come only from opportunity_to_py.
    static const kelvo_bind::ClassSpec spec{
        .name = "ArbitrageOpportunity",
        .doc = "套利机会: 交易对两腿中间价的隐含比率与目标比率的偏离及估算利润。",
        .getset = g_opportunity_getset,
        .repr = &kelvo_bind::unary<ao_repr>,
    };
    return kelvo_bind::make_box_class<PyArbitrageOpportunity>(g_opportunity, spec);
}

// ---- conversions ----

l3::CrossPair cross_pair_from_any(PyObject* obj) {
    l3::CrossPair pair;
    // A CrossPair object is read under a shared borrow; a dict takes the path below.
    if (kelvo_bind::is_instance(obj, g_cross_pair)) {
        Read<PyCrossPair> r(obj);
        // The legs were read from instrument dicts when the object was made, so they always form instruments.
        pair.leg_pair = kelvo_core::LegPair{*build_instrument(r->leg1), *build_instrument(r->leg2), r->ratio};
        pair.ratio = r->ratio;
        // Only max_quantity is adjusted: an infinite or NaN value becomes 0.0, and the ratio is
        // passed on unchanged.
        pair.max_quantity = finite_or_zero(r->max_quantity);
        return pair;
    }
    // Any object that is neither a CrossPair nor a dict stops here with ValueError.
    if (!PyDict_Check(obj)) kelvo_bind::raise_value_error("cross_pair must be a CrossPair or dict");
    const kelvo_bind::Record record(obj);
    // Keys are read in the order leg1, leg2, ratio, max_quantity, so the first missing or wrong
    // entry in that order is the one reported.
    const Ref leg1 = record.dict_item(key_leg1());
    const Ref leg2 = record.dict_item(key_leg2());
    Instrument i1 = parse_instrument(leg1.get());
    Instrument i2 = parse_instrument(leg2.get());
    const double ratio = record.field<double>(key_ratio());
    const double max_quantity = record.field<double>(key_max_quantity());
    pair.leg_pair = kelvo_core::LegPair{std::move(i1), std::move(i2), ratio};
    pair.ratio = ratio;
    pair.max_quantity = finite_or_zero(max_quantity);
    return pair;
}

bool is_dark_order(PyObject* obj) { return kelvo_bind::is_instance(obj, g_dark_order); }

l3::DarkOrder dark_order_from_py(PyObject* obj) {
    // The shared borrow is held until the record is built; every value read below comes from the
    // object's stored fields.
    Read<PyDarkOrder> r(obj);
    // Both quantities are made finite first, so a NaN visible quantity becomes 0.0 and then passes
    // the visible <= hidden check.
    const double visible = finite_or_zero(r->visible_quantity);
    const double hidden = finite_or_zero(r->hidden_quantity);
    // The error carries the two quantities wrapped as Price values; the same error is used both
    // for bad instrument fields and for visible above hidden.
    auto invalid = [&] {
        raise_l3(l3::MatchingL3Error(l3::MatchingL3Error::InvalidDarkOrder{
            kelvo_core::Price(visible), kelvo_core::Price(hidden)}));
    };
    // A swap whose settle text is neither form, for example "cross", builds no instrument and is
    // refused here.
    auto instrument = build_instrument(InstrumentFields{r->kind, r->base, r->quote, r->settle, r->contract_size});
    if (!instrument) invalid();

    kelvo_core::OrderType type = kelvo_core::OrderType::market();
    if (r->order_type == "limit") {
        // A missing, non-finite or negative limit price becomes 0.0; for example a price of -3
        // gives a limit at 0.
        double p = r->price.value_or(0.0);
        if (!std::isfinite(p) || p < 0.0) p = 0.0;
        type = kelvo_core::OrderType::limit(kelvo_core::Price(p));
    }
    // The stored tif text is parsed again here; side is Buy only for the exact text "buy".
    kelvo_core::Order order = kelvo_core::Order::for_instrument(
        r->order_id, std::move(*instrument), r->side == "buy" ? kelvo_core::Side::Buy : kelvo_core::Side::Sell, type,
        finite_or_zero(r->quantity), parse_tif(r->tif));
    // Checked after the order is built. Equal quantities are allowed; visible 5 with hidden 3 is
    // refused, while visible 3 with hidden 5 passes.
    if (visible > hidden) invalid();
    return l3::DarkOrder{std::move(order), visible, hidden};
}

// Fill prices are unwrapped to doubles. The unfilled orders themselves are not kept, only how many
// there are.
Ref auction_result_to_py(const l3::AuctionResult& result) {
    PyAuctionResult v;
    v.fills.reserve(result.fills.size());
    for (const auto& f : result.fills)
        v.fills.push_back({f.fill_id, f.taker_order_id, f.maker_order_id, f.price.value, f.quantity, f.taker_side});
    v.clearing_price = result.clearing_price;
    v.clearing_volume = result.clearing_volume;
    v.unfilled_order_count = result.unfilled_orders.size();
    // auction_result_class() creates the class if no import has done so yet, so this works before
    // registration.
    return kelvo_bind::new_box<PyAuctionResult>(auction_result_class(), std::move(v));
}

// The legs keep only their display texts, and the mids and the implied ratio stay optional so that
// missing quotes show as None.
Ref opportunity_to_py(const l3::ArbitrageOpportunity& o) {
    PyArbitrageOpportunity v{o.leg_pair.leg1.display(), o.leg_pair.leg2.display(), o.ratio, o.max_quantity,
                             o.leg1_mid, o.leg2_mid, o.implied_ratio, o.deviation, o.estimated_profit};
    return kelvo_bind::new_box<PyArbitrageOpportunity>(arbitrage_opportunity_class(), std::move(v));
}

}  // namespace kelvo_backtest::python
