"""Run loop, fill accounting, funding, rebalancing, liquidation and the run result figures."""
import gc
import math

import pytest

from kelvo_zudar._native import backtest as bt

from support.orders import ETH, SPOT, SWAP, order
EPOCH = 1_700_000_000_000_000_000
HOUR = 3_600_000_000_000


def submitted(ts, o):
    return {"type": "order_submitted", "timestamp_ns": ts, "order": o}


def seeded(cash=10_000.0, fee=0.001, half_spread=0.5, levels=3, size=10.0):
    return bt.BacktestEngine(cash).with_fee_config(fee).with_seed_liquidity(half_spread, levels, size)


def test_empty_run_result():
    r = bt.BacktestEngine(1000.0).run()
    assert (r.events_processed, r.fills, r.trades, r.fills_detail, r.equity_curve) == (0, 0, [], [], [])
    assert (r.final_nav, r.total_pnl, r.max_drawdown, r.nav_peak, r.win_rate, r.sharpe_ratio) == \
        (1000.0, 0.0, 0.0, 1000.0, 0.0, 0.0)
    d = r.to_dict()
    assert list(d) == ["events_processed", "orders_accepted", "orders_rejected", "fills", "orders_cancelled",
                       "orders_modified", "total_pnl", "max_drawdown", "final_nav", "duration_secs", "final_time_ns",
                       "total_fees", "nav_peak", "max_drawdown_pct", "win_rate", "sharpe_ratio", "trades_count",
                       "equity_curve_points", "bar_nav_curve_points", "positions", "risk_metrics"]
    assert d["trades_count"] == 0
    assert list(d["risk_metrics"]) == ["per_leg_delta", "portfolio_delta", "per_leg_gamma", "total_gamma", "vega",
                                       "sharpe_with_legs"]


def test_submission_outcomes_are_counted():
    e = seeded(levels=1, size=1.0)
    e.begin_bar(100.0, SPOT)
    e.push_event(submitted(1, order(1, "buy", 1, 99.0)))           # rests: accepted
    e.push_event(submitted(2, order(2, "buy", 2, 101.0, "ioc")))   # one fill, rest dropped
    e.push_event(submitted(3, order(3, "buy", 1, tif="ioc")))      # no liquidity: rejected
    e.push_event(submitted(4, order(4, "sell", 0, tif="ioc")))     # refused: rejected
    r = e.run()
    assert (r.orders_accepted, r.orders_rejected, r.fills) == (2, 2, 1)


def test_round_trip_accounting_and_trade_record():
    e = bt.BacktestEngine(10_000.0).with_seed_liquidity(5.0, 1, 10.0)
    e.begin_bar(105.0, SPOT)                              # ask 110, bid 100
    e.push_event(submitted(1, order(1, "sell", 2, tif="ioc")))   # open short 2 at 100
    e.push_event(submitted(2, order(2, "buy", 2, tif="ioc")))    # close at 110
    r = e.run()
    (t,) = r.trades
    assert t == {"timestamp_ns": 2, "price": 110.0, "quantity": 2.0, "buyer_order_id": 2,
                 "seller_order_id": 1_000_000_000, "realized_pnl": -20.0, "commission": 0.22, "net_quantity": 2.0}
    assert list(t) == ["timestamp_ns", "price", "quantity", "buyer_order_id", "seller_order_id", "realized_pnl",
                       "commission", "net_quantity"]
    assert list(r.fills_detail[0]) == ["timestamp_ns", "instrument", "taker_order_id", "maker_order_id", "taker_side",
                                       "price", "quantity"]
    assert r.total_fees == pytest.approx(0.2 + 0.22)
    assert r.final_nav == pytest.approx(10_000 + 200 - 0.2 - 220 - 0.22)
    assert (r.win_rate, r.positions) == (0.0, {})
    assert [f["taker_side"] for f in r.fills_detail] == ["Sell", "Buy"]


def test_result_text_forms():
    e = bt.BacktestEngine(10_000.0).with_fee_config(0.0012345).with_seed_liquidity(1.0, 1, 10.0)
    e.begin_bar(100.0, SPOT)
    for i, (side, px) in enumerate([("buy", None), ("sell", None), ("sell", None), ("buy", None)]):
        e.push_event(submitted(i + 1, order(i + 1, side, 1, tif="ioc")))
    r = e.run()
    # buy 101 / sell 99 loses, sell 99 / buy 101 loses: both closes are losses
    assert repr(r) == (f"RunResult(events=4, accepted=4, rejected=0, fills=4, pnl={r.total_pnl:.2f}, "
                       f"drawdown={r.max_drawdown:.2f}, nav={r.final_nav:.2f}, fees={r.total_fees:.4f}, "
                       f"win_rate=0.00%, sharpe={r.sharpe_ratio:.2f})")
    assert "fees=0.4938," in repr(r)


def test_win_rate_shows_as_percent():
    e = bt.BacktestEngine(10_000.0).with_fee_config(0.0)
    e.with_seed_liquidity_for(SPOT, 1.0, 1, 10.0).with_seed_liquidity_for(ETH, 1.0, 1, 10.0)
    e.begin_bar_multi([(SPOT, 100.0), (ETH, 100.0)])
    e.push_event(submitted(1, order(1, "buy", 1, tif="ioc")))           # 101
    e.push_event(submitted(2, order(2, "sell", 1, tif="ioc")))          # 99: loss
    e.begin_bar(200.0, ETH)
    e.push_event(submitted(3, order(3, "buy", 1, tif="ioc", instrument=ETH)))   # 201
    e.run()  # events take effect when dispatched, so each bar runs before the next one
    e.begin_bar(300.0, ETH)
    e.push_event(submitted(4, order(4, "sell", 1, tif="ioc", instrument=ETH)))  # 299: win
    r = e.run()
    assert r.win_rate == 0.5
    assert "win_rate=50.00%" in repr(r)


def test_accounting_times_follow_the_engine_clock_not_the_wall_clock():
    e = seeded()
    e.set_clock(1_000)
    e.begin_bar(100.0, SPOT)
    e.push_event(submitted(1_000, order(1, "buy", 1, tif="ioc")))
    e.push_event(submitted(2_000, order(2, "sell", 1, tif="ioc")))
    r = e.run()
    assert [t for t, _ in r.equity_curve] == [1_000, 2_000]
    assert [f["timestamp_ns"] for f in r.fills_detail] == [1_000, 2_000]
    assert r.trades[0]["timestamp_ns"] == 2_000


@pytest.mark.parametrize("first, second, buyer, seller", [
    ("buy", "sell", 1_000_000_003, 2),   # the closing sell hits the bid ladder
    ("sell", "buy", 2, 1_000_000_000),   # the closing buy lifts the ask ladder
])
def test_trade_records_name_the_buying_and_the_selling_order(first, second, buyer, seller):
    e = seeded()
    e.begin_bar(100.0, SPOT)
    e.push_event(submitted(1, order(1, first, 1, tif="ioc")))
    e.push_event(submitted(2, order(2, second, 1, tif="ioc")))
    (t,) = e.run().trades
    assert (t["buyer_order_id"], t["seller_order_id"]) == (buyer, seller)


def test_an_unmarked_position_is_valued_at_its_own_last_fill_price():
    e = bt.BacktestEngine(100_000.0).with_fee_config(0.0)
    e.with_seed_liquidity_for(SPOT, 1.0, 1, 10.0).with_seed_liquidity_for(ETH, 1.0, 1, 10.0)
    e.begin_bar_multi([(SPOT, 30_000.0), (ETH, 2_000.0)])
    e.push_event(submitted(1, order(1, "buy", 1, tif="ioc")))                  # BTC at 30001
    e.push_event(submitted(2, order(2, "buy", 1, tif="ioc", instrument=ETH)))  # ETH at 2001
    r = e.run()
    # the ETH fill must not revalue BTC at 2001
    assert [nav for _, nav in r.equity_curve] == [100_000.0, 100_000.0]
    assert r.max_drawdown == 0.0


def test_marks_and_bars_value_other_instruments_at_their_own_prices():
    e = bt.BacktestEngine(100_000.0).with_fee_config(0.0)
    e.with_seed_liquidity_for(SPOT, 1.0, 1, 10.0).with_seed_liquidity_for(ETH, 1.0, 1, 10.0)
    e.begin_bar_multi([(SPOT, 30_000.0), (ETH, 2_000.0)])
    e.push_event(submitted(1, order(1, "buy", 1, tif="ioc")))                  # BTC at 30001
    e.push_event(submitted(2, order(2, "buy", 1, tif="ioc", instrument=ETH)))  # ETH at 2001
    e.push_mark(ETH, 2_100.0, 3)
    r = e.run()
    cash = 100_000.0 - 30_001.0 - 2_001.0
    # the ETH mark must not revalue BTC at 2100
    assert r.equity_curve[-1] == (3, cash + 30_001.0 + 2_100.0)
    e.begin_bar(31_000.0, SPOT)
    # a BTC bar values BTC at the bar price and ETH at its own mark
    assert e.run().bar_nav_curve[-1][1] == cash + 31_000.0 + 2_100.0


def test_cancel_takes_a_resting_order_off_the_book():
    e = seeded(levels=1)
    e.begin_bar(100.0, SPOT)
    e.push_event(submitted(1, order(1, "sell", 1, 100.2)))   # rests inside the spread
    e.push_event({"type": "order_cancelled", "timestamp_ns": 2, "order_id": 1})
    e.push_event({"type": "order_cancelled", "timestamp_ns": 3, "order_id": 1})    # already gone
    e.push_event({"type": "order_cancelled", "timestamp_ns": 3, "order_id": 999})  # unknown
    e.push_event(submitted(4, order(2, "buy", 1, tif="ioc")))
    r = e.run()
    assert (r.orders_cancelled, r.events_processed) == (1, 5)
    assert r.fills_detail[0]["price"] == 100.5  # the cancelled order at 100.2 did not trade


def test_mark_events_value_positions_and_same_timestamps_replace_the_point():
    e = seeded(fee=0.0)
    e.begin_bar(100.0, SPOT)
    e.push_event(submitted(1, order(1, "buy", 2, tif="ioc")))   # 2 at 100.5
    e.push_mark(SPOT, 110.0, 5)
    e.push_mark(SPOT, 120.0, 5)
    e.push_mark(SPOT, -3.0, 6)                                  # normalised to 0
    r = e.run()
    assert r.equity_curve == [(1, 10_000.0), (5, 10_000 - 201 + 240), (6, 10_000 - 201)]
    assert r.marks == {("spot", "BTC", "USDT"): 0.0}
    assert r.positions == {("spot", "BTC", "USDT"): 2.0}
    assert r.risk_metrics["per_leg_delta"] == {("spot", "BTC", "USDT"): 2.0}
    assert r.risk_metrics["per_leg_gamma"] == {("spot", "BTC", "USDT"): 0.0}
    assert r.max_drawdown == pytest.approx(240)


def test_drawdown_percent_is_relative_to_the_peak_it_fell_from():
    e = bt.BacktestEngine(100_000.0).with_fee_config(0.0).with_seed_liquidity(0.5, 1, 10.0)
    e.begin_bar(1.0, SPOT)
    e.push_event(submitted(1, order(1, "buy", 1, tif="ioc")))  # 1 at 1.5: NAV ~ 100000
    for ts, px in [(2, 50_001.5), (3, 1.5), (4, 200_001.5), (5, 120_001.5)]:
        e.push_mark(SPOT, px, ts)
    r = e.run()
    # drops: 150000 -> 100000 (33%), 300000 -> 220000 (26.7%, the larger amount)
    assert r.max_drawdown == pytest.approx(80_000)
    assert r.nav_peak == pytest.approx(300_000)
    assert r.max_drawdown_pct == pytest.approx(50_000 / 150_000)


def test_funding_settles_longs_and_ignores_spot():
    e = seeded(fee=0.0).with_seed_liquidity_for(SWAP, 0.5, 1, 10.0)
    e.begin_bar(100.0, SWAP)
    e.push_event(submitted(1, order(1, "buy", 2, tif="ioc", instrument=SWAP)))  # long 2 at 100.5
    e.push_funding(SWAP, 0.0001, 100.0, 2)
    e.push_funding(SPOT, 0.5, 100.0, 3)
    r = e.run()
    assert r.total_funding_pnl == pytest.approx(-0.02)
    assert (r.events_processed, r.final_time_ns) == (3, 3)
    assert r.positions == {("swap", "BTC", "USDT", "usd_margin", 1.0): 2.0}


def test_funding_schedule_starts_at_its_first_bar_not_at_time_zero():
    e = seeded(fee=0.0).with_seed_liquidity_for(SWAP, 0.5, 1, 10.0)
    e.with_funding_schedule(SWAP, 8 * HOUR, 0.0001)
    e.set_clock(EPOCH)
    e.begin_bar(100.0, SWAP)
    assert e.pending_events == 0
    e.push_event(submitted(EPOCH, order(1, "buy", 1, tif="ioc", instrument=SWAP)))
    e.push_mark(SWAP, 100.0, EPOCH)
    e.run()
    e.set_clock(EPOCH + 17 * HOUR)
    e.begin_bar(100.0, SWAP)
    assert e.pending_events == 2
    r = e.run()
    assert r.final_time_ns == EPOCH + 16 * HOUR
    assert r.total_funding_pnl == pytest.approx(-0.02)
    # without a cached mark or with mark_aware off, settlements carry price 0 and move no cash
    f = seeded().with_funding_schedule(SWAP, 10, 0.5, mark_aware=False)
    f.set_clock(5)
    f.begin_bar(100.0, SWAP)
    f.set_clock(35)
    f.begin_bar(100.0, SWAP)
    assert f.pending_events == 3
    assert f.run().total_funding_pnl == 0.0


def test_rebalance_orders_the_difference_once_per_bar():
    e = seeded(levels=2, size=5.0)
    assert e.rebalance_to_target() == 0
    e.set_target_position(SPOT, 3.0)
    e.begin_bar(100.0, SPOT)            # no automatic threshold: nothing
    assert e.get_position(SPOT) == 0.0
    assert e.rebalance_to_target(0.5) == 1
    assert e.get_position(SPOT) == 3.0
    assert e.rebalance_to_target(0.5) == 0
    e.with_auto_rebalance(0.1)
    e.set_target_position(SPOT, -1.0)
    e.begin_bar(100.0, SPOT)
    assert e.get_position(SPOT) == -1.0
    r = e.run()
    assert r.rebalances_triggered == 2
    assert r.leg_targets == {("spot", "BTC", "USDT"): -1.0}
    assert [f["taker_order_id"] for f in r.fills_detail] == [3_000_000_000, 3_000_000_001]
    assert (r.orders_accepted, r.fills) == (2, 2)


def test_rebalance_threshold_is_strict():
    e = seeded()
    e.begin_bar(100.0, SPOT)
    e.set_target_position(SPOT, 1e-6)
    assert e.rebalance_to_target(1e-6) == 0
    assert e.rebalance_to_target(1e-7) == 1


def test_forced_liquidation_closes_positions_once_per_run():
    e = seeded().with_force_liquidate(True).with_seed_liquidity_for(ETH, 0.5, 3, 10.0)
    e.begin_bar_multi([(SPOT, 100.0), (ETH, 10.0)])
    e.push_event(submitted(1, order(1, "buy", 2, tif="ioc")))
    e.push_event(submitted(2, order(2, "sell", 1, tif="ioc", instrument=ETH)))
    r = e.run()
    assert r.positions == {}
    assert [f["taker_order_id"] for f in r.fills_detail[2:]] == [2_000_000_000, 2_000_000_001]
    again = e.run()
    assert (again.fills, again.final_nav, again.events_processed) == (r.fills, r.final_nav, r.events_processed)


def test_positions_below_the_flat_tolerance_are_left_out():
    e = seeded(fee=0.0)
    e.begin_bar(100.0, SPOT)
    e.push_event(submitted(1, order(1, "buy", 1 + 5e-10, tif="ioc")))
    e.push_event(submitted(2, order(2, "sell", 1, tif="ioc")))
    r = e.run()
    assert r.positions == {} and r.risk_metrics["per_leg_delta"] == {}


def test_sharpe_ratio_over_per_fill_returns():
    e = seeded(fee=0.0, levels=1, size=100.0)
    prices = [100, 101, 103, 102, 105, 104, 108]
    for i, p in enumerate(prices):
        e.set_clock(i)
        e.begin_bar(float(p), SPOT)
        e.push_event(submitted(i, order(i + 1, "buy", 1, tif="ioc")))
        e.run()
    r = e.run()
    rets = [math.log(b / a) for a, b in zip([nav for _, nav in r.equity_curve], [nav for _, nav in r.equity_curve][1:])]
    mean = sum(rets) / len(rets)
    var = sum(x * x for x in rets) / len(rets) - mean * mean
    assert r.sharpe_ratio == pytest.approx(mean / math.sqrt(var) * 187.18974330876145, rel=1e-6)
    assert r.risk_metrics["sharpe_with_legs"] == r.sharpe_ratio


def test_results_keep_their_values_and_lists_are_fresh_copies():
    e = seeded()
    e.begin_bar(100.0, SPOT)
    e.push_event(submitted(1, order(1, "buy", 1, tif="ioc")))
    e.push_event(submitted(2, order(2, "sell", 1, tif="ioc")))
    first = e.run()
    a, b = first.trades, first.trades
    assert a == b and a is not b
    a.clear()
    assert len(first.trades) == 1
    e.push_mark(SPOT, 50.0, 2)  # same timestamp as the last point: the engine rewrites it
    e.push_event(submitted(3, order(3, "buy", 1, tif="ioc")))
    second = e.run()
    assert len(first.equity_curve) == 2 and first.equity_curve[-1][1] != 50.0
    assert (len(first.fills_detail), len(second.fills_detail)) == (2, 3)
    assert first.to_dict()["trades_count"] == 1


def test_result_lists_stay_intact_when_a_finaliser_runs_the_engine_while_they_are_built():
    # Building a large list lets the cycle collector run finalisers; one that runs the same engine appends to the
    # record lists the result shares, which may move them while the result is being read.
    e = seeded(fee=0.0, half_spread=1.0, levels=1, size=1e9)
    e.begin_bar(100.0, SPOT)
    for i in range(1, 301):
        e.push_event(submitted(i, order(i, "buy" if i % 2 else "sell", 1, tif="ioc")))
    r = e.run()

    class RunsTheEngine:
        armed = True

        def __del__(self):
            if RunsTheEngine.armed:
                RunsTheEngine.armed = False
                for i in range(1_000, 6_000):
                    e.push_event(submitted(i, order(i, "buy" if i % 2 else "sell", 1, tif="ioc")))
                e.run()
                # Reuse the memory the moved lists left behind, so stale reads would show.
                RunsTheEngine.filler = [bytearray(b"\xff" * n) for n in range(16_000, 32_000, 500)]

    def make_cycle():
        x = RunsTheEngine()
        x.me = x

    lists, fired = {}, []
    old = gc.get_threshold()
    try:
        for name in ("fills_detail", "trades"):
            make_cycle()
            RunsTheEngine.armed = True
            gc.set_threshold(1, 1, 1)
            lists[name] = getattr(r, name)
            gc.set_threshold(*old)
            fired.append(not RunsTheEngine.armed)
            gc.collect()
    finally:
        gc.set_threshold(*old)
    assert fired == [True, True]
    assert [(f["taker_order_id"], f["price"]) for f in lists["fills_detail"]] == \
        [(i, 101.0 if i % 2 else 99.0) for i in range(1, 301)]
    assert [(t["seller_order_id"], t["price"], t["realized_pnl"]) for t in lists["trades"]] == \
        [(i, 99.0, -2.0) for i in range(2, 301, 2)]
