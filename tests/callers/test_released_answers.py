"""What native code lets go of, it lets go of where Python code may run: an answer whose last reference it drops
(with everything the answer holds) is gone before the next callback starts, and whatever is left is gone when the
call returns. So a long run of callbacks holds one answer at a time, however many it makes, and a holder's callable
is gone when the holder is."""
import gc
import weakref

import pytest

from kelvo_zudar._native import backtest as bt
from kelvo_zudar._native import data, ensemble, explain, llm

N = 20_000


class Live:
    """Counts the answers alive, and the most seen alive when a callback starts."""

    def __init__(self):
        self.alive = self.most = self.calls = 0

    def enter(self):
        self.calls += 1
        self.most = max(self.most, self.alive)

    def made(self, answer):
        self.alive += 1
        weakref.finalize(answer, self.gone)
        return answer

    def gone(self):
        self.alive -= 1


class Note:  # a value inside an answer, which only the answer holds
    pass


def shap(live):
    def model(x):
        live.enter()
        return live.made(Counted([0.5]))
    explain.KernelSHAP(model, [[0.0] * 20], N).compute_shap([1.0] * 20)


class Counted(list):
    pass


class Price(float):
    pass


def prices(live):
    def price(i):
        live.enter()
        return live.made(Price(1.0))
    data.MockSource.with_tick_series("m", N, 1, price)


def diversity(live):
    def model(obs):
        live.enter()
        return {"action_type": "buy", "confidence": 0.5, "note": live.made(Note())}
    m = ensemble.EnsembleManager(ensemble.HardVoteStrategy())
    m.register_model(model, "m", ensemble.ModelType.PPO)
    m.register_model(model, "n", ensemble.ModelType.PPO)
    m.compute_diversity([ensemble.Observation([float(i)], [], []) for i in range(N)])


def votes(live):
    class Trader:
        def decide(self, bar):
            live.enter()
            return {"action": "buy", "confidence": 0.5, "note": live.made(Note())}
    llm.swarm.VotingOrchestrator([Trader() for _ in range(N)]).on_bar({"close": 1.0})


def matcher(live):
    class Matcher:
        def submit(self, order):
            live.enter()
            return {"fills": [], "remaining_quantity": 0.0, "note": live.made(Note())}
    e = bt.BacktestEngine(10_000.0)
    e.with_matching_engine(Matcher())
    spot = {"kind": "spot", "base": "BTC", "quote": "USDT"}
    for i in range(N):
        e.push_event({"type": "order_submitted", "timestamp_ns": i, "order": {
            "id": i, "instrument": spot, "side": "buy", "type": "market", "quantity": 1.0, "tif": "gtc"}})
    e.run()


def failures(live):  # a failure native code clears goes the same way as an answer
    class Failure(Exception):
        pass

    class Trader:
        @property
        def id(self):
            live.enter()
            raise live.made(Failure())
    llm.swarm.VotingOrchestrator([Trader() for _ in range(N)])


@pytest.mark.parametrize("run", [shap, prices, diversity, votes, matcher, failures])
def test_a_long_run_of_callbacks_holds_one_answer_at_a_time_and_none_after_the_call(run):
    gc.disable()  # only the native code's own releases count here
    try:
        live = Live()
        run(live)
        assert live.calls >= N // 2
        assert live.most <= 1
        assert live.alive == 0
    finally:
        gc.enable()


class Model:
    def __call__(self, *args):
        return {"action_type": "hold"}

    def decide(self, bar):
        return {}


def manager(model):
    m = ensemble.EnsembleManager(ensemble.HardVoteStrategy())
    m.register_model(model, "m", ensemble.ModelType.PPO)
    return m


@pytest.mark.parametrize("make", [
    manager,
    lambda model: explain.KernelSHAP(model, [[0.0]], 4),
    lambda model: llm.swarm.VotingOrchestrator([model]),
])
def test_a_holders_callable_is_gone_when_the_holder_is(make):
    gc.disable()
    try:
        model = Model()
        gone = weakref.ref(model)
        holder = make(model)
        del model
        assert gone() is not None
        del holder
        assert gone() is None
    finally:
        gc.enable()
