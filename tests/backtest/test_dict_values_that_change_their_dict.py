"""Dict readers under a value whose conversion changes the dict it came from.

Each reproducer runs in a child interpreter with the debug allocator, so a value freed while still in use ends that
child (a crash fails one test, not the suite). Every reader holds what it read, so the values read before the change
are the ones used.
"""

import subprocess
import sys
import textwrap

import pytest

from support.interpreter import child_env

PRELUDE = textwrap.dedent("""
    import sys
    from kelvo_zudar._native import backtest as bt, oms

    class Drops:
        '''Converts to 2.0 after setting target[key] to None (freeing what the dict held there).'''
        def __init__(self, target, key, result=2.0):
            self.target, self.key, self.result = target, key, result
        def __float__(self):
            self.target[self.key] = None
            return self.result
""")

CASES = {
    "the order type while the quantity converts": ("""
        o = {"id": 1, "instrument": {"kind": "spot", "base": "BTC", "quote": "USDT"}, "side": "buy",
             "type": "limit".upper(), "quantity": None, "tif": "gtc", "price": 100.0}
        o["quantity"] = Drops(o, "type")
        e = bt.L1MatchingEngine()
        e.submit(o)
        print(e.depth()["bids"])
    """, "[{'price': 100.0, 'quantity': 2.0, 'order_count': 1}]"),
    "the settle text while the contract size converts": ("""
        inst = {"kind": "swap", "base": "BTC", "quote": "USDT", "settle": "usd_margin".upper(), "contract_size": None}
        inst["contract_size"] = Drops(inst, "settle")
        e = bt.BacktestEngine(1000.0)
        e.set_target_position(inst, 1.5)
        print(e.get_target_position({"kind": "swap", "base": "BTC", "quote": "USDT", "settle": "usd_margin",
                                     "contract_size": 2.0}))
    """, "1.5"),
    "the event's order dict while the order's quantity converts": ("""
        ev = {"type": "order_submitted", "timestamp_ns": 5,
              "order": {"id": 1, "instrument": {"kind": "spot", "base": "BTC", "quote": "USDT"}, "side": "buy",
                        "type": "market", "quantity": None, "tif": "ioc"}}
        ev["order"]["quantity"] = Drops(ev, "order")
        e = bt.BacktestEngine(1000.0)
        e.push_event(ev)
        print(e.pending_events)
    """, "1"),
    "the contract size in the error path of Order.with_instrument": ("""
        class Refuses(Drops):
            def __float__(self):
                self.target[self.key] = None
                return "not a float"
        o = oms.Order("BTCUSDT", oms.Side.Buy, oms.OrderType.Limit, "1", "100")
        d = {"kind": "swap", "base": "BTC", "quote": "USDT", "settle": "usd_margin", "contract_size": None}
        d["contract_size"] = Refuses(d, "contract_size")
        try:
            o.with_instrument(d)
        except TypeError as e:
            print(e.args)
    """, repr(("field 'contract_size': must be real number, not Refuses",))),
    "a cross pair's leg while its ratio converts": ("""
        pair = {"leg1": {"kind": "spot", "base": "BTC", "quote": "USDT"},
                "leg2": {"kind": "spot", "base": "ETH", "quote": "USDT"}, "ratio": None, "max_quantity": 1.0}
        pair["ratio"] = Drops(pair, "leg1")
        e = bt.MultiAssetMatchingEngine()
        e.register_cross_pair(pair)
        print(e.cross_pair_count, e.asset_count)
    """, "1 2"),
}


@pytest.mark.parametrize("case", list(CASES))
def test_values_read_before_a_conversion_changed_the_dict_are_the_ones_used(case):
    body, expected = CASES[case]
    env = child_env(PYTHONMALLOC="debug")
    out = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(body)], capture_output=True, text=True,
                         env=env)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == expected
