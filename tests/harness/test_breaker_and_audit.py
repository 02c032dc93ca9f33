"""The harness's CircuitBreaker and AuditChain from Python."""
import pytest

from kelvo_zudar import _native

CircuitBreaker = _native.harness.CircuitBreaker
AuditChain = _native.harness.AuditChain


def status(b):
    return b.state(), b.check(), b.is_open()


def test_a_new_breaker_is_closed():
    assert status(CircuitBreaker()) == ("closed", True, False)


@pytest.mark.parametrize("trades,tripped", [
    ([(-1.0, 1.0)] * 3, True),                              # three losses in a row
    ([(-0.1, 1.0), (0.0, 1.0), (-0.1, 1.0), (-0.1, 1.0)], False),  # a flat trade resets the run
    ([(-1.5, 1.0), (1.0, 1.0), (-0.5, 1.0)], False),        # the day's loss reaches 2.0 but does not exceed it
    ([(-1.5, 1.0), (1.0, 1.0), (-0.5, 1.0), (-0.01, 1.0)], True),
    ([(1.0, 20.0)], False),
    ([(1.0, 20.01)], True),                                 # position size, even with a gain
    ([(float("nan"), 1.0)] * 5, False),                     # NaN pnl resets the loss run
])
def test_trips_on_losses_and_position_size(trades, tripped):
    b = CircuitBreaker()
    for pnl, pos in trades:
        b.record_trade(pnl, "BTC", pos)
    assert b.is_open() is tripped


def test_the_daily_trade_limit_counts_the_trade_that_reaches_it():
    b = CircuitBreaker(max_daily_trades=3)
    b.record_trade(1.0, "X", 1.0)
    b.record_trade(1.0, "X", 1.0)
    assert not b.is_open()
    b.record_trade(1.0, "X", 1.0)
    assert b.is_open()


def test_failures_and_losses_share_one_run_and_reset_closes():
    b = CircuitBreaker()
    b.record_failure("timeout")
    b.record_trade(-1.0, "X", 1.0)
    b.record_failure("timeout")
    assert status(b) == ("open", False, True)
    b.force_reset()
    assert status(b) == ("closed", True, False)


def test_after_the_cooldown_the_next_trade_half_opens_and_is_not_counted():
    b = CircuitBreaker(max_consecutive_failures=1, cooldown_seconds=0)
    b.record_failure("x")
    b.record_trade(5.0, "X", 99.0)   # would trip on position size if it were counted
    assert status(b) == ("half_open", False, False)
    b.record_trade(5.0, "X", 99.0)   # counted now: trips again
    assert b.is_open()


def test_a_long_cooldown_keeps_it_open():
    b = CircuitBreaker(max_consecutive_failures=1)
    b.record_failure("x")
    b.record_trade(1.0, "X", 1.0)
    assert b.state() == "open"


@pytest.mark.parametrize("kwargs,exc", [({"max_daily_trades": -1}, OverflowError), ({"cooldown_seconds": 1.5}, TypeError),
                                        ({"max_position_pct": "20"}, TypeError)])
def test_breaker_argument_errors(kwargs, exc):
    with pytest.raises(exc):
        CircuitBreaker(**kwargs)


def test_record_trade_needs_a_text_symbol():
    with pytest.raises(TypeError) as e:
        CircuitBreaker().record_trade(1.0, 5, 1.0)
    assert e.value.args[0].startswith("argument 'symbol': ")


def test_audit_chain_records_verifies_and_hides_details():
    chain = AuditChain()
    assert chain.verify_chain() is True and chain.entry_count() == 0
    ids = [chain.record("trade", "agent-1", "buy", f"secret details {i}") for i in range(3)]
    assert ids == [0, 1, 2] and chain.entry_count() == 3 and chain.verify_chain()
    entries = chain.recent_entries(10)
    assert [e["entry_id"] for e in entries] == [0, 1, 2]
    assert list(entries[0]) == ["entry_id", "timestamp", "event_type", "agent_id", "action"]
    assert all("secret" not in str(e) for e in entries)
    assert chain.recent_entries(0) == [] and [e["entry_id"] for e in chain.recent_entries(2)] == [1, 2]


def test_audit_chain_argument_errors():
    chain = AuditChain()
    with pytest.raises(TypeError):
        chain.record("a", "b", "c", None)
    with pytest.raises(OverflowError):
        chain.recent_entries(-1)
    assert chain.entry_count() == 0
