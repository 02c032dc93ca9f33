"""Gymnasium's environment checker over a thin test-only adapter: reset determinism and the step tuple's types."""
import numpy as np
import pytest

gymnasium = pytest.importorskip("gymnasium")
from gymnasium import spaces
from gymnasium.utils.env_checker import check_env

from kelvo_zudar.rl import TradingEnv

from conftest import bars

CLOSES = [100.0 + 5 * np.sin(i / 3) for i in range(60)]


class Adapter(gymnasium.Env):
    """Box of the two features; Discrete(n + 1) for hold and the buy sizes, or a Box for the exposure."""

    def __init__(self, discrete):
        self.discrete = discrete
        space = {"type": "discrete", "n_quantity_bins": 2} if discrete else None
        self.env = TradingEnv(market_data=bars(CLOSES), action_space=space)
        self.observation_space = spaces.Box(np.array([-5.0, 0.0]), np.array([5.0, 1e12]), dtype=np.float64)
        self.action_space = spaces.Discrete(3) if discrete else spaces.Box(-1.0, 1.0, (1,), dtype=np.float64)

    def _features(self, obs):
        return np.asarray(obs["features"], dtype=np.float64)

    def reset(self, *, seed=None, options=None):
        super().reset(seed=seed)
        return self._features(self.env.reset()), {}

    def step(self, action):
        act = int(action) if self.discrete else [float(a) for a in action]
        obs, reward, done, _, info = self.env.step(act)
        return self._features(obs), float(reward), bool(done), False, info


@pytest.mark.parametrize("discrete", [True, False])
def test_gymnasium_env_checker_accepts_the_adapter(discrete):
    check_env(Adapter(discrete), skip_render_check=True)
