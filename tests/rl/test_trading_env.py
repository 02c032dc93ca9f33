"""The trading environment from Python: construction, stepping, rewards, episode end and the text forms."""
import math
import subprocess
import sys

import pytest

from kelvo_zudar.rl import TradingEnv
from support.interpreter import child_env

from conftest import bars


# ---- construction ----

@pytest.mark.parametrize("kwargs,exc,text", [
    ({}, ValueError, "market_data is required"),
    ({"market_data": []}, ValueError, "market data is empty"),
    ({"reward": "PnL", "market_data": bars([1.0])}, ValueError, "unknown reward type: PnL"),
    ({"reward": "PnL"}, ValueError, "unknown reward type: PnL"),  # the reward is chosen before the data is read
    ({"market_data": [{"timestamp": 0, "open": 1, "high": 1, "low": 1, "close": 1}]}, ValueError, "missing key: volume"),
    ({"market_data": [{"close": 1}]}, ValueError, "missing key: timestamp"),
    ({"action_space": {"type": "discrete"}, "market_data": bars([1.0])}, ValueError,
     "discrete action_space needs n_quantity_bins"),
    ({"config": {"max_steps": -1}, "market_data": bars([1.0])}, OverflowError,
     "out of range integral type conversion attempted"),
])
def test_construction_errors_come_in_reading_order(kwargs, exc, text):
    with pytest.raises(exc) as e:
        TradingEnv(**kwargs)
    assert e.value.args == (text,)


@pytest.mark.parametrize("kwargs", [
    {"config": []}, {"action_space": "discrete"}, {"market_data": (1,)}, {"reward": 1},
    {"config": {"symbol": 5}}, {"market_data": [1]}, {"market_data": [{"timestamp": "0"}]},
])
def test_wrongly_typed_arguments_raise_type_error(kwargs):
    kwargs.setdefault("market_data", bars([1.0, 2.0]))
    with pytest.raises(TypeError):
        TradingEnv(**kwargs)


def test_unknown_config_keys_take_every_default(make_env):
    env = make_env(config={"nope": 1, "initial_capital": 100000})
    assert env.render() == ("step=0/5 | value=$100000.00 | cash=$100000.00 | pos=0.0000 | trades=0 | cost=$0.00"
                            " | done=false")
    assert repr(env) == "TradingEnv(step=0, done=false, portfolio=100000.00)"
    assert env.info == {"portfolio_value": 100000.0, "trades_executed": 0, "transaction_costs": 0.0,
                        "current_step": 0, "done": False, "initial_capital": 100000.0}


# ---- stepping ----

def test_continuous_half_exposure_fills_at_the_close_with_slippage_and_fee(make_env):
    env = make_env()
    obs, reward, done, truncated, info = env.step([0.5])
    # 500 units at 100.05: notional 50025, fee 50.025; valued at the next close 110
    assert info["trades_executed"] == 1
    assert info["transaction_costs"] == pytest.approx(50.025)
    assert info["portfolio_value"] == pytest.approx(49924.975 + 500 * 110)
    assert reward == pytest.approx(5000.0)
    assert (done, truncated) == (False, None)
    assert obs["feature_names"] == ["close_t0", "volume_t0"] and obs["timestamp"] == 60_000


def test_a_full_size_buy_is_refused_because_fee_and_slippage_exceed_the_cash(make_env):
    env = make_env()
    _, reward, _, _, info = env.step([1.0])
    assert (info["trades_executed"], info["portfolio_value"], reward) == (0, 100000.0, 0.0)


@pytest.mark.parametrize("space,action,text", [
    (None, 2, "action conversion failed: Continuous action value 2 out of range [-1, 1]"),
    (None, [], "action conversion failed: Continuous action value 0 out of range [-1, 1]"),
    ({"type": "discrete", "n_quantity_bins": 3}, [1], "action conversion failed: Continuous action value 1 out of range [0, 7]"),
    ({"type": "discrete", "n_quantity_bins": 3}, 7, "action conversion failed: Invalid action index 7 for space of size 7"),
    ({"type": "discrete", "n_quantity_bins": 3}, 4, "action conversion failed: No position to sell: current position = 0"),
    ({"type": "continuous", "min": 1.0, "max": -1.0}, [0.5],
     "action conversion failed: Continuous action value 0.5 out of range [1, -1]"),
])
def test_refused_actions_change_nothing(make_env, space, action, text):
    env = make_env(action_space=space)
    with pytest.raises(ValueError) as e:
        env.step(action)
    assert e.value.args == (text,)
    assert env.info["current_step"] == 0 and env.info["trades_executed"] == 0


@pytest.mark.parametrize("action", ["buy", None, -1, 0.5, [0.1, "x"], {"a": 1}])
def test_actions_that_are_neither_an_index_nor_numbers_raise_type_error(make_env, action):
    with pytest.raises(TypeError) as e:
        make_env().step(action)
    assert e.value.args == ("action must be int (discrete) or list[float] (continuous)",)


def test_tuples_and_bools_are_actions(make_env):
    assert make_env().step((0.5,))[4]["trades_executed"] == 1
    discrete = make_env(action_space={"type": "discrete", "n_quantity_bins": 2})
    assert discrete.step(True)[4]["trades_executed"] == 1  # index 1: buy half the portfolio value


def test_discrete_buys_then_sells_the_whole_position(make_env):
    env = make_env(action_space={"type": "discrete", "n_quantity_bins": 2, "direction": "long_only"})
    env.step(1)      # buy 50,000 worth at 100.05
    _, _, _, _, info = env.step(4)  # sell all at 110 x (1 - 0.0005)
    assert info["trades_executed"] == 2
    units = 0.5 * 100000 / 100
    assert env.render().startswith("step=2/5") and "pos=0.0000" in env.render()
    cash = 100000 - units * 100.05 * 1.001 + units * 110 * 0.9995 * 0.999
    assert info["portfolio_value"] == pytest.approx(cash)


def test_a_bad_next_close_is_refused_before_anything_trades(make_env):
    env = make_env(closes=(100.0, float("nan"), 105.0))
    for _ in range(2):  # the retry trades no more than the first try
        with pytest.raises(ValueError) as e:
            env.step([0.5])
        assert e.value.args == ("invalid action: invalid last_price: NaN",)
    assert env.info["trades_executed"] == 0 and env.current_step == 0


# ---- episode end ----

def test_five_bars_give_four_steps_then_stop_iteration(make_env):
    env = make_env()
    dones = [env.step([0.0])[2] for _ in range(4)]
    assert dones == [False, False, False, True] and env.current_step == 4
    with pytest.raises(StopIteration) as e:
        env.step([0.0])
    assert e.value.args == ("episode already done at step 4",)


def test_max_steps_and_a_single_bar_end_the_episode_early(make_env):
    env = make_env(config={"max_steps": 2})
    assert [env.step([0.0])[2] for _ in range(2)] == [False, True]
    one = make_env(closes=(100.0,))
    obs, reward, done, _, info = one.step([0.5])
    assert (reward, done, info["current_step"], obs["timestamp"]) == (0.0, True, 0, 0)
    with pytest.raises(StopIteration):
        one.step([0.5])


def test_reset_restores_the_start_and_the_same_first_observation(make_env):
    env = make_env()
    first = env.reset()
    env.step([0.5])
    env.step([0.2])
    assert env.reset() == first
    assert env.info == {"portfolio_value": 100000.0, "trades_executed": 0, "transaction_costs": 0.0,
                        "current_step": 0, "done": False, "initial_capital": 100000.0}


def test_the_price_feature_is_normalised_from_the_bars_seen_so_far(make_env):
    env = make_env(closes=(100.0, 110.0, 90.0))
    assert env.reset()["features"] == [0.0, 10.0]       # one close seen: no spread yet
    obs = env.step([0.0])[0]
    assert obs["features"][0] == pytest.approx((110 - 105) / math.sqrt(50))  # z-score over 100, 110
    obs = env.step([0.0])[0]
    assert obs["features"][0] == pytest.approx((90 - 100) / 10)


# ---- rewards ----

@pytest.mark.parametrize("reward,first", [(None, 5000.0), ("pnl", 5000.0), ("sharpe", 10.0), ("sortino", 10.0)])
def test_the_first_rewards_are_money_differences_capped_for_the_ratios(make_env, reward, first):
    env = make_env(reward=reward)
    assert env.step([0.5])[1] == pytest.approx(first)


def test_sharpe_reward_turns_into_a_capped_ratio_after_two_returns(make_env):
    env = make_env(closes=(100.0, 110.0, 105.0, 120.0, 118.0, 130.0), reward="sharpe")
    rewards = [env.step([0.5])[1] for _ in range(5)]
    assert all(-10.0 <= r <= 10.0 for r in rewards)
    assert rewards[2] != pytest.approx(rewards[1])


def test_a_huge_return_window_does_not_reserve_it(make_env):
    env = make_env(config={"return_window": 2**63}, reward="sharpe")
    assert env.step([0.5])[4]["trades_executed"] == 1


# ---- borrow rules and the stand-alone module ----

def test_a_step_inside_a_number_conversion_of_its_own_action_is_allowed(make_env):
    env = make_env()

    class Sneaky(float):
        def __float__(self):
            env.render()
            return 0.5

    assert env.step([Sneaky(0.5)])[4]["trades_executed"] == 1


def test_kelvo_rl_is_the_same_library_under_its_own_name():
    code = ("import kelvo_rl, kelvo_zudar\n"
            "assert kelvo_rl.VERSION == kelvo_zudar._native.rl.VERSION == '0.11.0'\n"
            "assert kelvo_rl.__all__ == ['VERSION', 'TradingEnv']\n"
            "assert kelvo_rl.__doc__ == '`kelvo_rl` Python 模块'\n"
            "assert kelvo_rl.TradingEnv is kelvo_zudar._native.rl.TradingEnv\n"
            "env = kelvo_rl.TradingEnv(market_data=[{'timestamp': 0, 'open': 1, 'high': 1, 'low': 1,"
            " 'close': 1, 'volume': 1}])\n"
            "print(env.step([0.0])[2])\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=child_env(), timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "True"


def test_documentation_texts():
    assert TradingEnv.__doc__.startswith("Python 可见的")
    assert TradingEnv.__text_signature__ == "(config=None, action_space=None, market_data=None, reward=None)"
    assert TradingEnv.step.__doc__.startswith("执行一步")
    assert TradingEnv.done.__doc__ == "是否已结束"
