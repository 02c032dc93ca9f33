"""TradingEnv.step from Python over 100,000 bars, beside a pure-Python environment with the same executor, PnL
reward and two features (z-scored close, raw volume)."""
import math
import time

from _report import report, report_ratio

from kelvo_zudar.rl import TradingEnv

N = 100_000
CLOSES = [100.0 + 10.0 * math.sin(i / 50.0) + (i % 7) * 0.1 for i in range(N)]
BARS = [{"timestamp": i * 60_000, "open": c, "high": c, "low": c, "close": c, "volume": 5.0 + i % 3}
        for i, c in enumerate(CLOSES)]


class PythonEnv:
    """The same stepping rules in plain Python: continuous target exposure, fill at the close, PnL reward."""

    def __init__(self, bars, capital=100_000.0, fee=0.001, slip=0.0005):
        self.bars, self.capital, self.fee, self.slip = bars, capital, fee, slip
        self.reset()

    def reset(self):
        self.step_i, self.pos, self.cash, self.value = 0, 0.0, self.capital, self.capital
        self.last = self.bars[0]["close"]
        self.n, self.mean, self.m2 = 0, 0.0, 0.0
        self._feed(self.bars[0]["close"])
        return self._obs()

    def _feed(self, x):
        self.n += 1
        d = x - self.mean
        self.mean += d / self.n
        self.m2 += d * (x - self.mean)

    def _obs(self):
        bar = self.bars[self.step_i]
        z = 0.0
        if self.n >= 2:
            sd = math.sqrt(self.m2 / (self.n - 1))
            z = 0.0 if sd < 1e-8 else max(-5.0, min(5.0, (bar["close"] - self.mean) / sd))
        return {"features": [z, bar["volume"]], "feature_names": ["close_t0", "volume_t0"],
                "timestamp": bar["timestamp"]}

    def step(self, action):
        bar, nxt = self.bars[self.step_i], self.bars[self.step_i + 1]["close"]
        target = max(-1.0, min(1.0, action[0]))
        current = self.last * self.pos / self.value
        if abs(target - current) >= 0.01:
            delta = target * self.value / self.last - self.pos
            q = abs(delta)
            if delta > 0:
                price = bar["close"] * (1 + self.slip)
                notional = price * q
                if self.cash + 1e-9 >= notional * (1 + self.fee):
                    self.pos += q
                    self.cash -= notional * (1 + self.fee)
            else:
                price = bar["close"] * (1 - self.slip)
                if self.pos >= q - 1e-9:
                    self.pos -= q
                    self.cash += price * q * (1 - self.fee)
        prev = self.cash + self.pos * bar["close"]
        self.value = self.cash + nxt * self.pos
        self.last = nxt
        self.step_i += 1
        self._feed(bar["close"])
        done = self.step_i + 1 >= len(self.bars)
        info = {"portfolio_value": self.value, "current_step": self.step_i, "done": done}
        return self._obs(), self.value - prev, done, None, info


def run(env, actions):
    env.reset()
    t0 = time.perf_counter()
    steps = 0
    for a in actions:
        if env.step(a)[2]:
            break
        steps += 1
    return steps, time.perf_counter() - t0


def main():
    continuous = [[0.3 if (i // 20) % 2 else -0.0] for i in range(N - 1)]
    discrete = [(i % 5) if (i % 5) != 3 else 0 for i in range(N - 1)]
    cfg = {"max_steps": N}
    native = {}
    for label, space, actions, reward in [
        ("continuous, pnl", None, continuous, "pnl"),
        ("continuous, sharpe", None, continuous, "sharpe"),
        ("discrete, pnl", {"type": "discrete", "n_quantity_bins": 2}, discrete, "pnl"),
        ("discrete, sharpe", {"type": "discrete", "n_quantity_bins": 2}, discrete, "sharpe"),
    ]:
        env = TradingEnv(config=cfg, action_space=space, market_data=BARS, reward=reward)
        steps, secs = run(env, actions)
        native[label] = steps / secs
        report(f"TradingEnv.step ({label})", steps, secs)
    steps, secs = run(PythonEnv(BARS), continuous)
    report("pure-Python env step (continuous, pnl)", steps, secs)
    report_ratio("TradingEnv.step speed-up vs pure Python", native["continuous, pnl"] / (steps / secs))


if __name__ == "__main__":
    main()
