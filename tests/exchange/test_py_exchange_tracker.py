"""OrderLifecycleManager (Python's own order book over the native tracker) and TokenBucketRateLimiter."""
import time
import uuid

import pytest

from kelvo_zudar._native import exchange as ex

ORDER = {"symbol": "BTCUSDT", "side": "buy", "type": "LIMIT", "quantity": "1", "tif": "gtc", "exchange": "Binance",
         "price": "100"}
FILLED = {"status": "FILLED", "filled_qty": "1", "avg_price": "100"}


def raised(call):
    with pytest.raises(Exception) as e:
        call()
    return type(e.value), e.value.args


def with_(*drop, **changes):
    d = {k: v for k, v in ORDER.items() if k not in drop}
    d.update(changes)
    return d


# ---- the tracker ----

def test_register_then_fill_moves_the_order_to_history():
    m = ex.OrderLifecycleManager()
    assert repr(m) == "OrderLifecycleManager(active=0, history=0)"
    order_id = m.register_order(ORDER)
    assert uuid.UUID(order_id).version == 7 and str(uuid.UUID(order_id)) == order_id
    assert (m.active_count(), m.history_count()) == (1, 0)
    m.update_status(order_id, {"status": "acknowledged"})
    m.update_status(order_id, {"status": "pending"})  # no transition is refused while active
    m.update_status(order_id, {"status": "partially_filled", "filled_qty": "0.5", "avg_price": "100"})
    m.update_status(order_id=order_id, status_dict=FILLED)
    assert repr(m) == "OrderLifecycleManager(active=0, history=1)"
    assert raised(lambda: m.update_status(order_id, FILLED)) == (
        ex.ExchangeError, ("OrderNotFound", f"[OrderNotFound] order not found: {order_id}"))
    # the same id again is a new active entry; the history keeps the first record
    given = order_id.upper()
    assert m.register_order(with_(client_order_id=given)) == order_id
    m.update_status(order_id, {"status": "rejected", "reason": "no"})
    assert (m.active_count(), m.history_count()) == (0, 2)


@pytest.mark.parametrize("status", [{"status": "cancelled", "filled_qty": "0"}, {"status": "Rejected", "reason": ""}])
def test_final_statuses(status):
    m = ex.OrderLifecycleManager()
    m.update_status(m.register_order(ORDER), status)
    assert (m.active_count(), m.history_count()) == (0, 1)


@pytest.mark.parametrize("order,exc,text", [
    (with_(type="market"), ValueError, "market order must not have 'price'"),
    (with_("price"), KeyError, "limit order requires 'price'"),
    (with_(type="stop_loss"), ValueError, "lifecycle unsupported order type: stop_loss (supported: market / limit)"),
    (with_(exchange="Coinbase"), ValueError, "invalid exchange id: coinbase (expected 'binance' or 'okx')"),
    (with_("quantity"), KeyError, "missing 'quantity'"),
    (with_(symbol=5), ValueError, "field 'symbol' has wrong type or value"),
    (with_("exchange"), KeyError, "missing 'exchange'"),
    (with_(side="long"), ValueError, "invalid parse_side: long"),
    (with_(tif="day"), ValueError, "invalid parse_tif: day"),
    (with_(price=None), ValueError, None),
    (with_(client_order_id=None), TypeError, "'None' is not an instance of 'str'"),
    (with_(client_order_id="x"), ValueError, None),
    (["x"], TypeError, "argument 'order_dict': 'list' object is not an instance of 'dict'"),
])
def test_register_refusals_change_nothing(order, exc, text):
    m = ex.OrderLifecycleManager()
    kind, args = raised(lambda: m.register_order(order))
    assert kind is exc and (text is None or args == (text,))
    assert m.active_count() == 0


@pytest.mark.parametrize("order_id,status,exc,text", [
    (None, {"status": "sent"}, TypeError, "argument 'order_id': 'None' is not an instance of 'str'"),
    ("not-a-uuid", {}, ValueError, None),  # the id is read before the status dict
    ("ID", [], TypeError, "argument 'status_dict': 'list' object is not an instance of 'dict'"),
    ("ID", {"status": "partially_filled", "filled_qty": "0.5"}, KeyError, "missing 'avg_price'"),
    ("ID", {"status": "rejected"}, KeyError, "missing 'reason'"),
    ("ID", {"status": "done"}, ValueError, "unknown order status: done (supported: pending / sent / acknowledged / "
                                           "partially_filled / filled / cancelled / rejected)"),
    ("ID", {"status": "filled", "filled_qty": "x", "avg_price": "1"}, ValueError, None),
])
def test_update_refusals_change_nothing(order_id, status, exc, text):
    m = ex.OrderLifecycleManager()
    registered = m.register_order(ORDER)
    kind, args = raised(lambda: m.update_status(registered if order_id == "ID" else order_id, status))
    assert kind is exc and (text is None or args == (text,))
    assert (m.active_count(), m.history_count()) == (1, 0)


# ---- the rate limiter ----

def test_bucket_drains_refills_and_reports():
    limiter = ex.TokenBucketRateLimiter(10)
    assert [limiter.try_acquire() for _ in range(11)] == [True] * 10 + [False]
    deadline = time.monotonic() + 5
    while not limiter.try_acquire():  # refills at 10 tokens a second
        assert time.monotonic() < deadline
    assert limiter.capacity() == 10 and limiter.refill_rate() == 10.0
    assert callable(limiter.capacity)


def test_fresh_bucket_status_and_reads_do_not_change_it():
    limiter = ex.TokenBucketRateLimiter(requests_per_second=5)
    assert repr(limiter) == "TokenBucketRateLimiter(capacity=5, available=5)"
    assert limiter.status() == {"capacity": 5, "available": 5, "refill_rate": 5.0, "utilization": 0.0}
    assert list(limiter.status()) == ["capacity", "available", "refill_rate", "utilization"]
    four = ex.TokenBucketRateLimiter(4)
    for _ in range(3):
        assert four.try_acquire()
    for _ in range(10):
        assert 1 <= four.available_tokens() <= 4
        assert four.status()["utilization"] <= 0.75
    assert four.try_acquire()


def test_empty_capacity_never_grants():
    limiter = ex.TokenBucketRateLimiter(0)
    assert not limiter.try_acquire()
    assert limiter.status() == {"capacity": 0, "available": 0, "refill_rate": 0.0, "utilization": 0.0}


@pytest.mark.parametrize("value,exc", [(-1, OverflowError), (2 ** 32, OverflowError), (1.5, TypeError)])
def test_limiter_argument_errors(value, exc):
    kind, args = raised(lambda: ex.TokenBucketRateLimiter(value))
    assert kind is exc
    if exc is TypeError:
        assert args[0].startswith("argument 'requests_per_second': ")
