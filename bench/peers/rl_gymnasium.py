"""TradingEnv.step beside a gymnasium.Env written the way users write one: numpy observations in a Box space.

Workload: 100,000 bars of a sine-shaped close (bench/rl_env_bench.py's bars), a continuous target exposure that
switches between 0.3 and 0 every 20 bars, profit-and-loss reward, a fill at the bar's close with 0.05 % slippage and
a 0.1 % fee. The peer is a `gymnasium.Env` subclass with the same executor, reward and two features (the z-scored
close, the volume) as a float32 `Box` observation; it is stepped directly (no `gymnasium.make` wrappers, which would
only add to its time). Answer check: both end on the same step count and the same portfolio value (to 1e-9,
relative) and the same summed reward. Each side runs a few interleaved rounds; the best counts. The ratio above 1
means ours is faster.
"""

import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.append(os.path.join(HERE, "..", "..", "python"))

import gymnasium  # noqa: E402
import numpy as np  # noqa: E402
from _report import report, report_ratio, timed  # noqa: E402
from rl_env_bench import BARS, N, PythonEnv  # noqa: E402

from kelvo_zudar.rl import TradingEnv  # noqa: E402

ROUNDS = 5


class GymTradingEnv(gymnasium.Env):
    """The pure-Python rules of bench/rl_env_bench.py behind gymnasium's interface."""

    def __init__(self, bars):
        self.rules = PythonEnv(bars)
        self.observation_space = gymnasium.spaces.Box(-np.inf, np.inf, shape=(2,), dtype=np.float32)
        self.action_space = gymnasium.spaces.Box(-1.0, 1.0, shape=(1,), dtype=np.float32)

    def reset(self, *, seed=None, options=None):
        super().reset(seed=seed)
        return np.asarray(self.rules.reset()["features"], dtype=np.float32), {}

    def step(self, action):
        obs, reward, done, _, info = self.rules.step(action)
        return np.asarray(obs["features"], dtype=np.float32), reward, done, False, info


def episode(env, actions):
    env.reset()
    total, steps, info = 0.0, 0, None
    for a in actions:
        _, reward, done, _, info = env.step(a)
        total += reward
        steps += 1
        if done:
            break
    return steps, total, info["portfolio_value"]


def main():
    actions = [[0.3 if (i // 20) % 2 else 0.0] for i in range(N - 1)]
    peer_actions = [np.asarray(a) for a in actions]
    ours_env = TradingEnv(config={"max_steps": N}, action_space=None, market_data=BARS, reward="pnl")
    peer_env = GymTradingEnv(BARS)
    best_ours = best_peer = float("inf")
    for _ in range(ROUNDS):
        seconds, mine = timed(episode, ours_env, actions)
        best_ours = min(best_ours, seconds)
        seconds, theirs = timed(episode, peer_env, peer_actions)
        best_peer = min(best_peer, seconds)
    assert mine[0] == theirs[0], (mine, theirs)
    assert math.isclose(mine[2], theirs[2], rel_tol=1e-9), (mine, theirs)
    assert math.isclose(mine[1], theirs[1], rel_tol=1e-9, abs_tol=1e-6), (mine, theirs)
    report("kelvo TradingEnv.step (continuous, pnl)", mine[0], best_ours)
    report("gymnasium.Env subclass step (same rules)", theirs[0], best_peer)
    report_ratio("  ours vs gymnasium env", best_peer / best_ours)


if __name__ == "__main__":
    main()
