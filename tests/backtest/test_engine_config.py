"""BacktestEngine construction, argument conversion rules and configuration methods."""
import inspect

import pytest

from kelvo_zudar._native import backtest as bt

from support.orders import SPOT, SWAP


@pytest.fixture
def engine():
    return bt.BacktestEngine(1000.0)


def test_new_engine_text_form_and_int_cash():
    assert repr(bt.BacktestEngine(1000.0)) == "BacktestEngine(pending=0, finished=true)"
    assert bt.BacktestEngine(1000).run().final_nav == 1000.0
    assert bt.BacktestEngine(-5).run().final_nav == -5.0


def test_string_cash_is_an_argument_type_error():
    with pytest.raises(TypeError) as e:
        bt.BacktestEngine("1000")
    assert e.value.args[0].startswith("argument 'initial_cash': ")


@pytest.mark.parametrize(
    "call",
    [
        lambda e: e.with_fee_config(0.0005),
        lambda e: e.with_seed(7),
        lambda e: e.with_seed_liquidity(0.5, 3, 1.0),
        lambda e: e.with_seed_liquidity_for(SPOT, 0.5, 3, 1.0),
        lambda e: e.with_funding_schedule(SWAP, 28_800_000_000_000, 0.0001),
        lambda e: e.with_funding_schedule_disable(SWAP),
        lambda e: e.with_auto_rebalance(0.1),
        lambda e: e.with_auto_rebalance_disable(),
        lambda e: e.with_force_liquidate(True),
        lambda e: e.with_matching_engine(type("M", (), {"submit": lambda self, o: {"fills": []}})()),
    ],
)
def test_builder_methods_return_the_same_object(engine, call):
    assert call(engine) is engine


def test_chained_configuration_applies_to_one_engine():
    e = bt.BacktestEngine(100000.0).with_fee_config(0.0005).with_force_liquidate(True)
    e.with_seed_liquidity(0.5, 2, 10.0)
    e.begin_bar(100.0, SPOT)
    e.push_event({"type": "order_submitted", "timestamp_ns": 1,
                  "order": {"id": 1, "instrument": SPOT, "side": "buy", "type": "market", "quantity": 1, "tif": "ioc"}})
    r = e.run()
    # bought 1 at 100.5, liquidated at 99.5: both fees at 0.0005
    assert r.total_fees == pytest.approx((100.5 + 99.5) * 0.0005)
    assert r.positions == {}


@pytest.mark.parametrize(
    "call, exc, prefix",
    [
        (lambda e: e.with_fee_config(), TypeError, None),
        (lambda e: e.with_fee_config("x"), TypeError, "argument 'taker_rate': "),
        (lambda e: e.with_force_liquidate(1), TypeError, "argument 'on': "),
        (lambda e: e.with_force_liquidate(None), TypeError, "argument 'on': "),
        (lambda e: e.with_seed(-1), OverflowError, None),
        (lambda e: e.with_seed(2**64), OverflowError, None),
        (lambda e: e.with_seed(1.0), TypeError, "argument 'seed': "),
        (lambda e: e.with_seed_liquidity(0.5, -1, 1.0), OverflowError, None),
        (lambda e: e.with_funding_schedule(SWAP, 8.0, 0.0001), TypeError, "argument 'interval_ns': "),
        (lambda e: e.with_funding_schedule(SWAP, 2**63, 0.0001), OverflowError, None),
        (lambda e: e.with_funding_schedule(SWAP, 10, 0.1, 1), TypeError, "argument 'mark_aware': "),
        (lambda e: e.set_clock("5"), TypeError, "argument 'timestamp_ns': "),
        (lambda e: e.set_target_position(["spot"], 1.0), TypeError, None),
        (lambda e: e.set_target_position("BTC/USDT", 1.0), TypeError, None),
        (lambda e: e.with_fee_config(0.1, taker=1), TypeError, None),
        (lambda e: e.with_fee_config(0.1, 0.2), TypeError, None),
    ],
)
def test_argument_conversion_rules(engine, call, exc, prefix):
    with pytest.raises(exc) as e:
        call(engine)
    if prefix:
        assert e.value.args[0].startswith(prefix)


def test_seed_accepts_the_full_unsigned_range(engine):
    assert engine.with_seed(2**64 - 1) is engine


def test_parameters_are_accepted_by_keyword(engine):
    engine.with_funding_schedule(instrument=SWAP, interval_ns=10, fixed_rate=0.1, mark_aware=False)
    engine.set_target_position(target=2.0, instrument=SPOT)
    assert engine.get_target_position(instrument=SPOT) == 2.0


@pytest.mark.parametrize("interval", [0, -1, -28_800_000_000_000])
def test_non_positive_funding_interval_is_refused_and_stores_nothing(engine, interval):
    engine.set_clock(100)
    engine.with_funding_schedule(SWAP, 10, 0.01)
    with pytest.raises(ValueError) as e:
        engine.with_funding_schedule(SWAP, interval, 0.5)
    assert e.value.args == ("interval_ns must be positive",)
    engine.begin_bar(1.0, SWAP)  # anchors the schedule that stayed
    engine.set_clock(125)
    engine.begin_bar(1.0, SWAP)
    assert engine.pending_events == 2  # the earlier 10 ns schedule, not a replacement


def test_target_positions_are_keyed_by_instrument_equality(engine):
    assert engine.get_target_position(SPOT) is None
    engine.set_target_position(SPOT, 1.5)
    engine.set_target_position(SPOT, -2.0)
    assert engine.get_target_position(SPOT) == -2.0
    assert engine.get_target_position(SWAP) is None
    assert engine.get_target_position(dict(SWAP, settle="coin_margin")) is None
    assert engine.get_target_position(dict(SWAP, contract_size=0.01)) is None


def test_bad_instrument_dict_raises_its_reader_error_and_stores_nothing(engine):
    with pytest.raises(ValueError):
        engine.set_target_position({"kind": "future", "base": "BTC", "quote": "USDT"}, 1.0)
    with pytest.raises(KeyError):
        engine.set_target_position({"base": "BTC"}, 1.0)
    assert engine.run().leg_targets == {}


def test_matching_engine_without_submit_is_refused_and_the_old_one_stays(engine):
    with pytest.raises(ValueError) as e:
        engine.with_matching_engine(object())
    assert e.value.args == ("matching engine must implement submit(Order dict) -> dict",)
    engine.with_seed_liquidity(0.5, 1, 5.0)
    engine.begin_bar(100.0, SPOT)
    engine.push_event({"type": "order_submitted", "timestamp_ns": 1,
                       "order": {"id": 1, "instrument": SPOT, "side": "buy", "type": "market", "quantity": 1,
                                 "tif": "ioc"}})
    assert engine.run().fills == 1


def test_text_signatures_name_every_parameter_and_default():
    def params(f):
        return [str(p) for p in inspect.signature(f).parameters.values()][1:]  # without self

    assert str(inspect.signature(bt.BacktestEngine)) == "(initial_cash)"
    assert params(bt.BacktestEngine.with_funding_schedule) == [
        "instrument", "interval_ns", "fixed_rate", "mark_aware=True"]
    assert params(bt.BacktestEngine.rebalance_to_target) == ["threshold=None"]
    assert params(bt.BacktestEngine.subscribe) == ["callback", "kind='per_bar'"]


def test_result_classes_cannot_be_instantiated():
    for cls in (bt.RunResult, bt.RunStats):
        with pytest.raises(TypeError):
            cls()
