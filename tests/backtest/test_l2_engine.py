"""L2MatchingEngine: fill counters, the location index with modify and cancel, volume per price, and the
entries export / rebuild round trip."""
import random
import subprocess
import sys
import textwrap

import pytest

from kelvo_zudar._native import backtest as bt

from peers.child import run_interrupted
from support.interpreter import child_env
from support.orders import SPOT as BTC, order


def restored(*rows, instrument=BTC):
    """An engine rebuilt from (id, side, price, quantity, filled) rows."""
    return bt.L2MatchingEngine.from_entries([bt.OrderBookEntry(*r) for r in rows], instrument)


def rows(depth_side):
    return [(lvl["price"], lvl["quantity"], lvl["order_count"]) for lvl in depth_side]


def matching_error(call):
    with pytest.raises(bt.BacktestError) as info:
        call()
    return info.value.args


# ---- counters ----

def test_stats_count_fills_volume_and_turnover_in_micro_units():
    e = bt.L2MatchingEngine()
    e.submit(order(1, "sell", 1.5, 100.25))
    e.submit(order(2, "sell", 0.5, 100.0))
    r = e.submit(order(3, "buy", 2.0, 101.0))
    assert len(r["fills"]) == 2
    assert e.stats == {"total_fills": 2, "total_volume": 2_000_000, "total_turnover": 200_375_000,
                       "matched_orders": 2}
    assert repr(e) == "L2MatchingEngine(active_orders=2, total_fills=2, best_bid=None, best_ask=Some(100.25))"


@pytest.mark.parametrize("symbol", [(), ("BTC/USDT",), (None,)])
def test_symbol_is_optional_text(symbol):
    e = bt.L2MatchingEngine(*symbol)
    assert repr(e) == "L2MatchingEngine(active_orders=0, total_fills=0, best_bid=None, best_ask=None)"


def test_symbol_of_wrong_type_is_a_type_error():
    with pytest.raises(TypeError) as info:
        bt.L2MatchingEngine(5)
    assert info.value.args[0].startswith("argument 'symbol': ")


# ---- index, cancel, modify ----

def test_submitted_orders_are_not_indexed():
    e = bt.L2MatchingEngine()
    e.submit(order(5, "buy", 1, 99.0))
    assert not e.contains(5) and e.location(5) is None
    assert matching_error(lambda: e.modify(5, 98.0)) == ("Matching", "[Matching] 订单未找到: 5")
    assert e.cancel(5) is True


def test_restored_entries_rest_in_the_book_and_are_indexed():
    e = restored((1, "buy", 99.0, 5.0, 2.0), (2, "sell", 101.0, 5.0, 5.0), (3, "Sell", 102.0, 4.0, 0.0))
    assert e.contains(1) and not e.contains(2)
    assert e.location(3) == {"side": "SELL", "price": 102.0, "offset": 0}
    d = e.depth()
    assert rows(d["bids"]) == [(99.0, 3.0, 1)]
    assert rows(d["asks"]) == [(102.0, 4.0, 1)]
    assert e.active_order_count == 2
    assert e.cancel(1) is True and not e.contains(1)
    assert e.cancel(1) is False


def test_restored_orders_trade_with_incoming_orders():
    e = restored((1, "sell", 101.0, 5.0, 1.0))
    r = e.submit(order(9, "buy", 10, 105.0))
    assert [(f["maker_order_id"], f["price"], f["quantity"]) for f in r["fills"]] == [(1, 101.0, 4.0)]
    assert e.export_entries() == [{"order_id": 1, "side": "SELL", "price": 101.0, "quantity": 5.0,
                                   "filled_quantity": 5.0}]


@pytest.mark.parametrize("new_price, new_quantity, level", [
    (98.0, None, (98.0, 3.0, 1)),
    (None, 7.0, (99.0, 5.0, 1)),
    (97.5, 2.5, (97.5, 0.5, 1)),
])
def test_modify_puts_the_order_back_with_its_new_price_or_quantity(new_price, new_quantity, level):
    e = restored((1, "buy", 99.0, 5.0, 2.0))
    e.modify(1, new_price, new_quantity)
    assert rows(e.depth()["bids"]) == [level]
    assert e.location(1) == {"side": "BUY", "price": level[0], "offset": 0}
    [entry] = e.export_entries()
    assert (entry["order_id"], entry["filled_quantity"]) == (1, 2.0)
    assert entry["quantity"] == (new_quantity if new_quantity is not None else 5.0)
    assert e.cancel(1) is True
    assert e.depth()["bids"] == []


def test_entry_restored_without_a_usable_price_rests_only_once_modify_gives_one():
    e = restored((4, "buy", -1.0, 5.0, 1.0))
    assert e.location(4) == {"side": "BUY", "price": 0.0, "offset": 0} and e.depth()["bids"] == []
    e.modify(4, new_quantity=3.0)  # re-indexed at its old price, still out of the book
    assert e.location(4)["price"] == 0.0 and e.depth()["bids"] == []
    assert e.export_entries() == [{"order_id": 4, "side": "BUY", "price": 0.0, "quantity": 3.0,
                                   "filled_quantity": 1.0}]
    e.modify(4, 98.0)
    assert rows(e.depth()["bids"]) == [(98.0, 2.0, 1)]


def test_modified_order_loses_time_priority_and_keeps_its_id():
    e = restored((1, "buy", 99.0, 2.0, 0.0), (2, "buy", 99.0, 2.0, 0.0))
    e.modify(1, new_quantity=3.0)
    r = e.submit(order(9, "sell", 3, 99.0))
    assert [(f["maker_order_id"], f["quantity"]) for f in r["fills"]] == [(2, 2.0), (1, 1.0)]


@pytest.mark.parametrize("kwargs, error", [
    ({"new_price": 0.0}, "[Matching] 价格必须大于零: 0"),
    ({"new_price": -5.0}, "[Matching] 价格必须大于零: 0"),
    ({"new_price": float("nan")}, "[Matching] 价格必须大于零: 0"),
    ({"new_quantity": -1.0}, "[Matching] 数量必须大于零: -1"),
    ({"new_quantity": float("inf")}, "[Matching] 数量必须大于零: 0"),
    ({"new_quantity": 2.0}, "[Matching] 无效修改: 新数量 2 不大于已成交数量 2"),
    ({"new_price": 101.0}, "[Matching] 无效修改: 新价格 101 会与对手盘成交"),
])
def test_refused_modify_changes_nothing(kwargs, error):
    e = restored((1, "buy", 99.0, 5.0, 2.0), (2, "sell", 101.0, 1.0, 0.0))
    assert matching_error(lambda: e.modify(1, **kwargs)) == ("Matching", error)
    assert e.location(1) == {"side": "BUY", "price": 99.0, "offset": 0}
    assert rows(e.depth()["bids"]) == [(99.0, 3.0, 1)]


def test_modify_of_an_order_filled_away_is_refused():
    e = restored((1, "buy", 99.0, 1.0, 0.0))
    e.submit(order(9, "sell", 1, 99.0))
    assert e.contains(1)
    assert matching_error(lambda: e.modify(1, 98.0)) == ("Matching", "[Matching] 订单已完全成交")
    assert e.depth()["bids"] in ([], [{"price": 99.0, "quantity": 0.0, "order_count": 0}])


def test_volume_at_price():
    e = restored((1, "buy", 99.0, 5.0, 2.0), (2, "buy", 99.0, 1.0, 0.0), (3, "sell", 101.0, 2.0, 0.0))
    assert e.volume_at_price("BUY", 99.0) == 4.0
    assert e.volume_at_price("sell", 101.0) == 2.0
    assert e.volume_at_price("sell", 99.0) == 0.0
    assert e.volume_at_price("buy", 98.0) == 0.0
    with pytest.raises(ValueError) as info:
        e.volume_at_price("hold", 99.0)
    assert info.value.args == ("invalid parse_side: hold",)


# ---- entries ----

def test_export_then_rebuild_round_trips_depth_location_and_cancel():
    src = restored((1, "buy", 99.0, 5.0, 2.0), (2, "buy", 98.5, 1.0, 0.0), (3, "sell", 101.0, 4.0, 1.0))
    src.modify(2, 98.0, 3.0)
    exported = src.export_entries()
    assert [list(d) for d in exported][0] == ["order_id", "side", "price", "quantity", "filled_quantity"]
    copy = bt.L2MatchingEngine.from_entries([bt.OrderBookEntry(**d) for d in exported], BTC)
    assert copy.export_entries() == exported
    assert copy.depth() == src.depth()
    for oid in (1, 2, 3):
        assert copy.location(oid) == src.location(oid)
    assert copy.cancel(2) is True
    assert rows(copy.depth()["bids"]) == [(99.0, 3.0, 1)]


def test_restoring_crossing_entries_trades_nothing():
    e = restored((1, "buy", 101.0, 2.0, 0.0), (2, "sell", 100.0, 1.0, 0.0))
    assert e.stats["total_fills"] == 0 and e.active_order_count == 1
    assert e.contains(2) and e.depth()["asks"] == []
    assert [(d["order_id"], d["quantity"], d["filled_quantity"]) for d in e.export_entries()] == \
        [(1, 2.0, 0.0), (2, 1.0, 0.0)]
    e.modify(2, 102.0)
    assert rows(e.depth()["asks"]) == [(102.0, 1.0, 1)]


def test_later_entry_with_the_same_id_replaces_the_earlier_order():
    e = restored((1, "buy", 99.0, 5.0, 0.0), (1, "buy", 97.0, 2.0, 0.0))
    assert rows(e.depth()["bids"]) == [(97.0, 2.0, 1)]
    assert e.location(1)["price"] == 97.0


class CrowdedBook:
    """A book of a few crowded levels a side beside a plain model of what export lists: each indexed order's
    [side, price, quantity, filled] and each level's queue, front first. Every change goes to both."""
    BIDS, ASKS = (99.0, 98.0, 97.0), (101.0, 102.0, 103.0)

    def __init__(self, per_level):
        self.model, self.queues = {}, {p: [] for p in self.BIDS + self.ASKS}
        ids = list(range(1, 6 * per_level + 1))
        random.Random(5).shuffle(ids)  # queue order is restore order, not id order
        entries = [self.entry(i, "BUY" if i % 2 else "SELL", (self.BIDS if i % 2 else self.ASKS)[i // 2 % 3],
                              1.0 + i % 4, 0.5 if i % 3 == 0 else 0.0) for i in ids]
        n = len(ids)
        entries += [
            self.entry(n + 1, "BUY", 0.0, 3.0, 1.0, rests=False),   # no usable price: in the index only
            self.entry(n + 2, "SELL", 98.5, 2.0, 0.0, rests=False),  # would cross the bids restored before it
            bt.OrderBookEntry(n + 3, "buy", 98.0, 2.0, 2.0),         # nothing open: not indexed
            self.entry(6, "SELL", 103.0, 4.0, 0.5),                  # replaces the earlier order 6
        ]
        self.engine = bt.L2MatchingEngine.from_entries(entries, BTC)

    def entry(self, oid, side, price, quantity, filled, rests=True):
        self.drop(oid)
        self.model[oid] = [side, price, quantity, filled]
        if rests:
            self.queues[price].append(oid)
        return bt.OrderBookEntry(oid, side, price, quantity, filled)

    def drop(self, oid):
        if oid in self.model and self.model[oid][1] in self.queues:
            self.queues[self.model[oid][1]].remove(oid)

    def cancel(self, oid):
        assert self.engine.cancel(oid) is True
        self.drop(oid)
        del self.model[oid]

    def modify(self, oid, price=None, quantity=None):
        self.engine.modify(oid, price, quantity)
        self.drop(oid)
        row = self.model[oid]
        row[1] = row[1] if price is None else price
        row[2] = row[2] if quantity is None else quantity
        if row[1] in self.queues:
            self.queues[row[1]].append(oid)

    def take(self, side, limit, levels, then, half):
        """A taker that fills all of `levels` but the last, the first `then` orders of the last and, with `half`, half
        of the order after those: front first, as price-time priority has it."""
        *whole, part = levels
        makers = [oid for p in whole for oid in self.queues[p]] + self.queues[part][:then]
        fills = [(oid, self.model[oid][2] - self.model[oid][3]) for oid in makers]
        if half:
            nxt = self.queues[part][then]
            fills.append((nxt, (self.model[nxt][2] - self.model[nxt][3]) / 2))
        r = self.engine.submit(order(10 ** 9, side, sum(q for _, q in fills), limit))
        assert [(f["maker_order_id"], f["quantity"]) for f in r["fills"]] == fills and r["is_filled"]
        for oid, q in fills:
            self.model[oid][3] += q
        for oid in makers:
            self.drop(oid)

    def expected_export(self):
        return [{"order_id": oid, "side": side, "price": price, "quantity": quantity, "filled_quantity": filled}
                for oid, (side, price, quantity, filled) in sorted(self.model.items())]


def test_export_of_crowded_levels_lists_every_indexed_order_in_id_order_as_the_book_holds_it():
    book = CrowdedBook(per_level=1500)
    for oid in range(7, 9000, 7):  # tombstones inside the queues
        book.cancel(oid)
    for oid in range(11, 9000, 11):
        if oid % 7 == 0:
            continue
        side, price = book.model[oid][:2]
        levels = book.BIDS if side == "BUY" else book.ASKS
        if oid % 2:  # to the back of another level of its side, or of its own with a new quantity
            book.modify(oid, price=levels[(levels.index(price) + 1) % 3])
        else:
            book.modify(oid, quantity=book.model[oid][2] + 1.5)
    book.modify(9001, quantity=5.0)  # the index-only entry stays out of the book
    # Half of the best bid level filled away (its front orders gone from the book, the level still there, the next
    # order half filled), the best ask level taken whole (gone) and the next one up to an order that fills exactly
    # (it stays at the front of its level).
    book.take("sell", 99.0, [99.0], then=len(book.queues[99.0]) // 2, half=True)
    book.take("buy", 102.0, [101.0, 102.0], then=400, half=False)
    assert book.engine.export_entries() == book.expected_export()


@pytest.mark.parametrize("price, quantity, filled", [
    # at the indexed order's own crowded level, behind it: the indexed order is the one listed
    (98.0, 2.0, 0.5),
    # at another level: the order the book now places under that id is listed, at the indexed price
    (96.5, 7.0, 0.0),
])
def test_export_after_an_order_is_submitted_under_an_indexed_id(price, quantity, filled):
    entries = [bt.OrderBookEntry(i, "buy", 98.0, 2.0, 0.5 if i % 2 else 0.0) for i in range(1, 3001)]
    e = bt.L2MatchingEngine.from_entries(entries, BTC)
    e.submit(order(1001, "buy", 7.0, price))
    expected = [{"order_id": i, "side": "BUY", "price": 98.0, "quantity": 2.0, "filled_quantity": 0.5 if i % 2 else 0.0}
                for i in range(1, 3001)]
    expected[1000].update(quantity=quantity, filled_quantity=filled)
    assert e.export_entries() == expected


@pytest.mark.parametrize("instrument, bids, fills", [
    # without an instrument the entries are restored into the index only: no book shows what nothing could meet
    ((), [], []),
    ((None,), [], []),
    # with one they rest in its book, where its orders trade with them
    ((BTC,), [(98.0, 8.0, 1)], [(1, 98.0, 8.0)]),
])
def test_entries_rest_in_a_book_only_with_their_instrument(instrument, bids, fills):
    e = bt.L2MatchingEngine.from_entries([bt.OrderBookEntry(1, "buy", 98.0, 10.0, 2.0)], *instrument)
    assert rows(e.depth()["bids"]) == bids
    assert e.best_bid == (bids[0][0] if bids else None) and e.active_order_count == len(bids)
    assert e.contains(1) and e.location(1) == {"side": "BUY", "price": 98.0, "offset": 0}
    r = e.submit(order(9, "sell", 8))
    assert [(f["maker_order_id"], f["price"], f["quantity"]) for f in r["fills"]] == fills


def test_entry_restored_into_the_index_only_is_modified_in_the_index_and_never_rests():
    e = bt.L2MatchingEngine.from_entries([bt.OrderBookEntry(1, "sell", 101.0, 5.0, 1.0)])
    assert e.cancel(1) is False and e.contains(1)
    e.modify(1, 99.0, 6.0)
    assert e.location(1) == {"side": "SELL", "price": 99.0, "offset": 0}
    assert e.depth() == {"bids": [], "asks": []}
    assert e.export_entries() == [{"order_id": 1, "side": "SELL", "price": 99.0, "quantity": 6.0,
                                   "filled_quantity": 1.0}]
    assert matching_error(lambda: e.modify(1, new_quantity=1.0)) == \
        ("Matching", "[Matching] 无效修改: 新数量 1 不大于已成交数量 1")
    assert e.submit(order(9, "buy", 3))["fills"] == []


def test_from_entries_documents_its_optional_instrument():
    assert bt.L2MatchingEngine.from_entries.__text_signature__ == "(entries, instrument=None)"
    doc = bt.L2MatchingEngine.from_entries.__doc__
    assert "给出 instrument" in doc and "省略 instrument" in doc


def test_empty_entries_give_an_empty_engine():
    e = bt.L2MatchingEngine.from_entries([])
    assert isinstance(e, bt.L2MatchingEngine)
    assert e.export_entries() == [] and e.depth() == {"bids": [], "asks": []}


@pytest.mark.parametrize("entries", [(bt.OrderBookEntry(1, "buy", 1.0, 1.0, 0.0),), [1]])
def test_from_entries_needs_a_list_of_entries(entries):
    with pytest.raises(TypeError):
        bt.L2MatchingEngine.from_entries(entries)


def test_ctrl_c_stops_a_long_restore_and_builds_no_engine():
    # Ten million entries (a thousand orders, each restored ten thousand times over) take seconds to restore;
    # Ctrl-C 0.3 s in ends the call there, and the same entries restore again afterwards.
    outcome, seconds, after = run_interrupted("""
        from kelvo_zudar._native import backtest as bt
        BTC = {"kind": "spot", "base": "BTC", "quote": "USDT"}
        block = [bt.OrderBookEntry(i, "buy", 100.0 - i * 0.01, 2.0, 0.5) for i in range(1000)]
        entries = block * 10_000
        def call(): return bt.L2MatchingEngine.from_entries(entries, BTC)
        def after():
            e = bt.L2MatchingEngine.from_entries(block, BTC)
            return e.active_order_count, e.best_bid, len(e.export_entries())
    """)
    assert outcome == "KeyboardInterrupt" and seconds < 2.5
    assert after == [1000, 100.0, 1000]


def test_a_signal_handler_that_empties_the_list_mid_restore_ends_the_restore_there():
    # The handler runs inside the restore's loop (where it asks for pending signals): the entries read before it
    # are restored, and nothing past the list's new end is read. In a child, so a bad read fails this test only.
    code = textwrap.dedent("""
        import signal
        from kelvo_zudar._native import backtest as bt
        entries = [bt.OrderBookEntry(i, "buy", 100.0 - i * 0.01, 2.0, 0.5) for i in range(1000)] * 10_000
        signal.signal(signal.SIGALRM, lambda *_: entries.clear())
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        e = bt.L2MatchingEngine.from_entries(entries)
        print(len(entries), 0 < len(e.export_entries()) <= 1000)
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=child_env(), timeout=120)
    assert (out.returncode, out.stdout) == (0, "0 True\n"), out.stderr[-2000:]


def test_order_book_entry_side_and_repr():
    e = bt.OrderBookEntry(7, "BUY", 100.5, 2.0, 0.5)
    assert (e.order_id, e.side, e.price, e.quantity, e.filled_quantity) == (7, "buy", 100.5, 2.0, 0.5)
    assert repr(e) == "OrderBookEntry(id=7, side=buy, price=100.5, quantity=2, filled=0.5)"
    with pytest.raises(ValueError) as info:
        bt.OrderBookEntry(1, "hold", 1.0, 1.0, 0.0)
    assert info.value.args == ("invalid parse_side: hold",)
