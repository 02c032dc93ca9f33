"""ImpactedMatchingEngine: impact-adjusted fills, the signed permanent offset and its decay, statistics, Python
models, construction refusals and the builder."""
import math

import pytest

from kelvo_zudar._native import backtest as bt

BTC = {"kind": "spot", "base": "BTC", "quote": "USDT"}
ETH = {"kind": "spot", "base": "ETH", "quote": "USDT"}


def order(oid, side, qty, price=None, inst=BTC, tif="gtc"):
    d = {"id": oid, "instrument": inst, "side": side, "quantity": qty, "tif": tif,
         "type": "market" if price is None else "limit"}
    if price is not None:
        d["price"] = price
    return d


class FixedModel:
    """A Python impact model answering the same impact for every order; records what it was given."""

    def __init__(self, instantaneous=0.0, permanent=0.0):
        self.answer = {"instantaneous": instantaneous, "permanent": permanent}
        self.calls = []

    def compute_impact(self, quantity, side, book):
        self.calls.append((quantity, side, book))
        return self.answer


def engine_with(model=None, decay=0.0, **kw):
    e = bt.ImpactedMatchingEngine("linear", kw.pop("coefficient", 0.1), permanent_decay=decay, **kw)
    if model is not None:
        e.with_custom_model(model)
    return e


def faulted(call):
    """Runs `call`, which must raise the fault exception; returns it."""
    with pytest.raises(BaseException) as info:
        call()
    assert not isinstance(info.value, Exception)
    assert type(info.value).__name__ == "PanicException"
    return info.value


# ---- fills, offset, statistics ----

def test_market_buy_fills_above_the_book_and_lifts_the_shown_prices():
    e = engine_with(depth_levels=10, instantaneous_ratio=0.7)
    e.submit(order(1, "sell", 5, 100.0))
    e.submit(order(2, "sell", 5, 101.0))
    e.submit(order(3, "buy", 1, 90.0))
    r = e.submit(order(10, "buy", 10))
    assert [f["price"] for f in r["fills"]] == pytest.approx([100.07, 101.07])
    assert r["is_filled"] and r["remaining_quantity"] == 0.0
    assert e.permanent_offset() == pytest.approx(0.03)
    assert e.best_bid() == pytest.approx(90.03)
    # the filled maker at 101 still marks its level until a later walk reaches it
    assert e.mid_price() == pytest.approx((90.03 + 101.03) * 0.5)
    s = e.stats()
    assert list(s) == ["cumulative_instantaneous", "cumulative_permanent", "cumulative_total",
                       "submitted_orders", "filled_orders", "total_fills"]
    assert s["cumulative_instantaneous"] == pytest.approx(0.7)
    assert s["cumulative_permanent"] == pytest.approx(0.3)
    assert s["cumulative_total"] == s["cumulative_instantaneous"] + s["cumulative_permanent"]
    assert (s["submitted_orders"], s["filled_orders"], s["total_fills"]) == (4, 1, 2)


def test_sell_impact_lowers_the_shown_prices():
    e = engine_with(depth_levels=10, instantaneous_ratio=0.7)
    e.submit(order(1, "buy", 10, 100.0))
    e.submit(order(2, "sell", 1, 110.0))
    r = e.submit(order(3, "sell", 10))
    assert r["fills"][0]["price"] == pytest.approx(99.93)
    assert e.permanent_offset() == pytest.approx(-0.03)
    assert e.best_ask() == pytest.approx(109.97)


@pytest.mark.parametrize("decay, sides, expected", [
    (0.0, ["buy", "buy"], 2.0),
    (1.0, ["buy", "buy"], 1.0),
    (0.5, ["buy", "buy"], 1.5),
    (0.5, ["buy", "buy", "sell"], -1.0 + 0.5 * 1.5),
    (0.0, ["buy", "sell"], 0.0),
])
def test_permanent_offset_is_signed_by_the_taker_and_decays(decay, sides, expected):
    e = engine_with(FixedModel(permanent=1.0), decay=decay)
    for i, side in enumerate(sides):
        maker_side = "sell" if side == "buy" else "buy"
        e.submit(order(100 + i, maker_side, 1, 100.0))
        e.submit(order(200 + i, side, 1))
    assert e.permanent_offset() == pytest.approx(expected)
    assert e.permanent_decay() == decay


def test_sell_fill_that_would_go_negative_fills_at_zero():
    e = engine_with(FixedModel(instantaneous=1000.0))
    e.submit(order(1, "buy", 1, 100.0))
    assert e.submit(order(2, "sell", 1))["fills"][0]["price"] == 0.0


def test_resting_order_without_fill_changes_only_the_submission_count():
    e = engine_with(FixedModel(permanent=1.0))
    r = e.submit(order(1, "buy", 1, 99.0))
    assert r["fills"] == [] and not r["is_filled"]
    assert e.permanent_offset() == 0.0
    assert e.stats()["submitted_orders"] == 1 and e.stats()["filled_orders"] == 0
    assert e.active_order_count() == 1


def test_offset_beyond_the_best_bid_shows_zero_and_mid_is_half_the_ask():
    e = engine_with(FixedModel(permanent=200.0))
    e.submit(order(1, "buy", 1, 150.0))
    e.submit(order(2, "buy", 5, 50.0))
    e.submit(order(3, "sell", 1, 400.0))
    e.submit(order(4, "sell", 1))
    assert e.permanent_offset() == -200.0
    assert e.best_bid() == 0.0
    assert e.best_ask() == 200.0
    assert e.mid_price() == 100.0


def test_seeding_after_clear_shows_the_ladder_shifted_by_the_offset():
    e = engine_with(FixedModel(permanent=1.0))
    e.submit(order(1, "sell", 1, 100.0))
    e.submit(order(2, "buy", 1))
    e.clear_book()
    assert e.seed_liquidity(100.0, 1.0, 1, 1.0, BTC, 1000) == 1002
    assert (e.best_bid(), e.best_ask(), e.mid_price()) == (100.0, 102.0, 101.0)
    assert e.permanent_offset() == 1.0


def test_reset_impact_state_zeroes_offset_and_stats_and_keeps_orders():
    e = engine_with(FixedModel(permanent=1.0))
    e.submit(order(1, "sell", 2, 100.0))
    e.submit(order(2, "buy", 1))
    e.reset_impact_state()
    assert e.permanent_offset() == 0.0
    assert set(e.stats().values()) == {0}
    assert e.active_order_count() == 1 and e.best_ask() == 100.0


def test_impact_model_sees_only_the_book_of_the_orders_instrument():
    e = engine_with(depth_levels=10, instantaneous_ratio=0.7)
    e.submit(order(1, "sell", 1000, 50.0, inst=ETH))
    e.submit(order(2, "sell", 10, 100.0))
    r = e.submit(order(3, "buy", 10))
    # depth is BTC's 10 alone: impact 0.1 * 10 / 10
    assert r["fills"][0]["price"] == pytest.approx(100.07)
    model = FixedModel()
    e.with_custom_model(model)
    e.submit(order(4, "sell", 10, 100.0))
    e.submit(order(5, "buy", 1, 40.0, inst=ETH))
    e.submit(order(6, "buy", 4))
    quantity, side, book = model.calls[-1]
    assert (quantity, side) == (4.0, "BUY")
    assert list(book) == ["timestamp_ns", "bids", "asks"]
    assert book["asks"] == [{"price": pytest.approx(100.03), "quantity": 10.0}]
    assert book["bids"] == []


# ---- Python models ----

class ListModel:
    def compute_impact(self, quantity, side, book):
        return [1, 2]


class RaisingModel:
    def compute_impact(self, quantity, side, book):
        raise RuntimeError("boom")


@pytest.mark.parametrize("model, report", [
    (ListModel(), "PyImpactModelAdapter::compute_impact error: ValueError: compute_impact must return a dict\n"),
    (RaisingModel(), "PyImpactModelAdapter::compute_impact error: RuntimeError: boom\n"),
    (object(), "PyImpactModelAdapter::compute_impact error: AttributeError: "),
])
def test_failing_python_model_is_reported_on_fd2_and_counts_as_zero(capfd, model, report):
    e = engine_with(model)
    e.submit(order(1, "sell", 1, 100.0))
    r = e.submit(order(2, "buy", 1))
    assert r["fills"][0]["price"] == 100.0
    assert e.permanent_offset() == 0.0
    err = capfd.readouterr().err
    assert err.startswith(report)
    assert err.count("\n") == 1


def test_python_model_answers_pass_through_unclamped(capfd):
    e = engine_with(FixedModel(instantaneous=0.5))
    e.submit(order(1, "sell", 1, 100.0))
    assert e.submit(order(2, "buy", 1))["fills"][0]["price"] == 100.5
    e.with_custom_model(FixedModel(instantaneous=-1.0, permanent=float("nan")))
    e.submit(order(3, "sell", 1, 100.0))
    assert e.submit(order(4, "buy", 1))["fills"][0]["price"] == 99.0
    assert math.isnan(e.permanent_offset())
    assert capfd.readouterr().err == ""


def test_model_reading_the_engine_during_submit_gets_the_borrow_error(capfd):
    e = engine_with()

    class Reentrant:
        def compute_impact(self, quantity, side, book):
            e.stats()
            return {"instantaneous": 1.0}

    e.with_custom_model(Reentrant())
    e.submit(order(1, "sell", 1, 100.0))
    assert e.submit(order(2, "buy", 1))["fills"][0]["price"] == 100.0
    assert capfd.readouterr().err == \
        "PyImpactModelAdapter::compute_impact error: RuntimeError: Already mutably borrowed\n"


def test_custom_model_keeps_the_offset_and_names_itself():
    e = engine_with(FixedModel(permanent=1.0))
    assert e.model_name() == "PythonImpactModel"
    e.submit(order(1, "sell", 1, 100.0))
    e.submit(order(2, "buy", 1))
    e.with_custom_model(FixedModel())
    assert e.permanent_offset() == 1.0


# ---- construction ----

@pytest.mark.parametrize("args, kwargs, message", [
    (("linear", -0.01), {}, "冲击系数必须非负"),
    (("linear", float("nan")), {}, "冲击系数必须非负"),
    (("power_law", 0.1), {"exponent": 3.0}, "幂律指数应在 (0, 2] 范围"),
    (("power_law", 0.1), {"exponent": 0.0}, "幂律指数应在 (0, 2] 范围"),
    (("linear", 0.1), {"instantaneous_ratio": 1.2}, "instantaneous_ratio 必须在 [0, 1] 范围"),
    (("linear", 0.1), {"permanent_decay": 1.5}, "permanent_decay 必须在 [0, 1] 范围"),
    (("sqrt", 0.1), {"permanent_decay": float("nan")}, "permanent_decay 必须在 [0, 1] 范围"),
])
def test_out_of_range_parameters_raise_the_fault_exception(args, kwargs, message):
    err = faulted(lambda: bt.ImpactedMatchingEngine(*args, **kwargs))
    assert err.args == (message,)


def test_fault_exception_escapes_except_exception():
    def attempt():
        try:
            bt.ImpactedMatchingEngine("linear", -1.0)
        except Exception:
            return "caught"
    faulted(attempt)


@pytest.mark.parametrize("model_type, kwargs, name", [
    ("LINEAR", {}, "LinearImpact"),
    ("linear", {"exponent": 3.0}, "LinearImpact"),
    ("Power_Law", {"exponent": 2.0}, "PowerLawImpact"),
    ("powerlaw", {}, "PowerLawImpact"),
    ("sqrt", {}, "PowerLawImpact"),
])
def test_model_type_selects_the_model(model_type, kwargs, name):
    assert bt.ImpactedMatchingEngine(model_type, 0.05, **kwargs).model_name() == name


def test_unknown_model_type_is_a_value_error():
    with pytest.raises(ValueError) as info:
        bt.ImpactedMatchingEngine("LOG", 0.1)
    assert info.value.args == ("unknown model_type: log (expected 'linear' / 'power_law')",)


@pytest.mark.parametrize("call, name", [
    (lambda: bt.ImpactedMatchingEngine("linear", "x"), "coefficient"),
    (lambda: bt.ImpactedMatchingEngine("linear", 0.1, 1.5), "depth_levels"),
    (lambda: bt.ImpactedMatchingEngine("linear", 0.1).seed_liquidity(100.0, 1.0, 1, 1.0, "BTC/USDT", 1),
     "instrument"),
    (lambda: bt.ImpactedMatchingEngine("linear", 0.1).submit([1]), "order_dict"),
])
def test_argument_errors_name_the_argument(call, name):
    with pytest.raises(TypeError) as info:
        call()
    assert info.value.args[0].startswith(f"argument '{name}': ")


def test_fresh_engine_repr_and_stats():
    e = bt.ImpactedMatchingEngine("linear", 0.1)
    assert repr(e) == "ImpactedMatchingEngine(model=LinearImpact, permanent_offset=0.0000, active_orders=0)"
    assert e.stats() == {"cumulative_instantaneous": 0.0, "cumulative_permanent": 0.0, "cumulative_total": 0.0,
                         "submitted_orders": 0, "filled_orders": 0, "total_fills": 0}
    assert e.permanent_decay() == 0.0
    assert (e.best_bid(), e.best_ask(), e.mid_price()) == (None, None, None)


# ---- builder ----

def test_builder_reprs_show_set_and_unset_settings():
    b = bt.ImpactedMatchingEngineBuilder()
    assert repr(b) == ("ImpactedMatchingEngineBuilder(model_type=None, coefficient=None, depth_levels=None, "
                       "instantaneous_ratio=None, exponent=None, permanent_decay=None)")
    assert b.model_type("power_law").coefficient(0.1).depth_levels(5).instantaneous_ratio(1).exponent(0.5) is b
    b.permanent_decay(1e-5)
    assert repr(b) == ('ImpactedMatchingEngineBuilder(model_type=Some("power_law"), coefficient=Some(0.1), '
                       "depth_levels=Some(5), instantaneous_ratio=Some(1.0), exponent=Some(0.5), "
                       "permanent_decay=Some(1e-5))")


def test_builder_defaults_build_a_linear_engine_without_impact():
    e = bt.ImpactedMatchingEngineBuilder().build()
    assert e.model_name() == "LinearImpact" and e.permanent_decay() == 0.0
    e.submit(order(1, "sell", 1, 100.0))
    assert e.submit(order(2, "buy", 1))["fills"][0]["price"] == 100.0


def test_builder_builds_repeatedly_and_fails_like_the_constructor():
    b = bt.ImpactedMatchingEngineBuilder().model_type("sqrt").coefficient(0.1)
    assert b.build().model_name() == "PowerLawImpact"
    assert b.build() is not b.build()
    assert faulted(b.exponent(2.5).build).args == ("幂律指数应在 (0, 2] 范围",)
    b.model_type("cubic")
    with pytest.raises(ValueError):
        b.build()
