"""The stand-alone CircuitBreaker class: trip rule, lazy expiry after a 1-second cooldown, reset, text form."""
import math
import time

import pytest

from kelvo_zudar._native import risk


@pytest.mark.parametrize("limit, pnls, active", [
    (1000.0, [], False),
    (1000.0, [-999.0], False),
    (1000.0, [-1000.0], True),
    (1000.0, [math.nan, -math.inf], True),
    (1000.0, [math.nan], False),  # a NaN never trips
    (0.0, [0.0], True),           # a zero limit trips on any PnL ≤ 0
    (0.0, [1e-300], False),
    (-5.0, [4.0], True),          # limits are not validated
    (math.nan, [-1e300], False),
])
def test_trip_rule(limit, pnls, active):
    b = risk.CircuitBreaker(limit, 60)
    for pnl in pnls:
        b.check_and_trigger(pnl)
    assert b.is_active is active


def wait_until(second):
    while int(time.time()) < second:
        time.sleep(0.05)


def test_one_second_cooldown_expires_from_the_first_trip_time():
    b = risk.CircuitBreaker(10.0, 1)
    b.check_and_trigger(-10.0)
    tripped_by = int(time.time())
    wait_until(tripped_by + 1)
    # A second loss while active (or after the cooldown, before any expiring read) does not move the trip time.
    b.check_and_trigger(-50.0)
    wait_until(tripped_by + 2)
    assert not b.is_active
    assert not b.is_active  # stays off once expired
    b.check_and_trigger(-10.0)  # a fresh trip after expiry
    assert b.is_active


def test_reset_clears_at_once_and_a_later_loss_trips_again():
    b = risk.CircuitBreaker(1000.0, 3600)
    b.check_and_trigger(-2000.0)
    assert repr(b) == "CircuitBreaker(active=true, daily_loss_limit=1000, cooldown_seconds=3600)"
    b.reset()
    assert not b.is_active
    b.check_and_trigger(-1000.0)
    assert b.is_active


@pytest.mark.parametrize("limit, cooldown, text", [
    (1000.0, 60, "CircuitBreaker(active=false, daily_loss_limit=1000, cooldown_seconds=60)"),
    (0.5, 0, "CircuitBreaker(active=false, daily_loss_limit=0.5, cooldown_seconds=0)"),
    (1e21, 2 ** 64 - 1, f"CircuitBreaker(active=false, daily_loss_limit=1000000000000000000000, "
                        f"cooldown_seconds={2 ** 64 - 1})"),
    (-0.0, 1, "CircuitBreaker(active=false, daily_loss_limit=-0, cooldown_seconds=1)"),
    (5, 1, "CircuitBreaker(active=false, daily_loss_limit=5, cooldown_seconds=1)"),
])
def test_properties_and_text_form(limit, cooldown, text):
    b = risk.CircuitBreaker(limit, cooldown)
    assert (b.daily_loss_limit, b.cooldown_seconds, b.is_active) == (limit, cooldown, False)
    assert type(b.daily_loss_limit) is float
    assert repr(b) == text


def test_huge_cooldown_keeps_the_breaker_active():
    b = risk.CircuitBreaker(1.0, 2 ** 64 - 1)
    b.check_and_trigger(-1.0)
    assert b.is_active


@pytest.mark.parametrize("call, error, text", [
    (lambda: risk.CircuitBreaker("1", 60), TypeError, "argument 'daily_loss_limit': must be real number, not str"),
    (lambda: risk.CircuitBreaker(1.0, 60.0), TypeError,
     "argument 'cooldown_seconds': 'float' object cannot be interpreted as an integer"),
    (lambda: risk.CircuitBreaker(1.0, -1), OverflowError, None),
    (lambda: risk.CircuitBreaker(1.0, 2 ** 64), OverflowError, None),
    (lambda: risk.CircuitBreaker(1.0), TypeError,
     "CircuitBreaker() missing 1 required positional argument: 'cooldown_seconds'"),
    (lambda: risk.CircuitBreaker(1.0, 1).check_and_trigger(None), TypeError,
     "argument 'daily_pnl': must be real number, not NoneType"),
])
def test_argument_errors(call, error, text):
    with pytest.raises(error) as e:
        call()
    if text:
        assert e.value.args == (text,)
