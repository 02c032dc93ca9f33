"""Argument fuzzer over every public callable of kelvo_zudar._native, run as a child interpreter by
test_fuzz_callables.py (or by hand: python fuzz_child.py SEED SECONDS SUMMARY_JSON PROGRESS_FILE).

Every function, constructor, method and static method of every submodule is called, round after round, with a
seeded random mix of hostile arguments. Objects that calls return (and enumeration members) join the pool, so
methods are called on real instances and instances are passed as arguments. A call may raise any `Exception`;
anything else (apart from the module's own fault exception and this runner's per-call alarm) is a finding, and so
is a SystemError. Before each call its label goes to the progress file: when the child dies or hangs, the parent
names the call. Nothing here is timed for speed; the time budget only bounds the run."""
import gc
import json
import math
import os
import random
import resource
import signal
import sys
import time
import types

SEED, BUDGET, SUMMARY, PROGRESS = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3], sys.argv[4]

# Bounds for calls that ask for huge amounts: memory fails with MemoryError, a huge file with EFBIG.
resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
resource.setrlimit(resource.RLIMIT_FSIZE, (64 << 20, 64 << 20))
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

import kelvo_zudar._native as native  # noqa: E402

try:
    import onnx  # noqa: F401  (imported once here, outside the per-call alarm)
except ImportError:
    onnx = None

# Callables that are not called, with the reason.
SKIPPED = {
}

CALL_SECONDS = 2.0  # a call still running after this is interrupted by an alarm (an Overtime, not a finding)


class Overtime(BaseException):
    pass


def on_alarm(signum, frame):
    raise Overtime()


signal.signal(signal.SIGALRM, on_alarm)


# ---------------------------------------------------------------- hostile values

class RaisingIndex:
    def __index__(self):
        raise ValueError("index refused")

    def __int__(self):
        raise ValueError("int refused")


class RaisingFloat:
    def __float__(self):
        raise ArithmeticError("float refused")


class HugeFloat:
    def __float__(self):
        return math.inf


class RaisingLen(list):
    def __len__(self):
        raise RuntimeError("len refused")


class RaisingIter(list):
    def __iter__(self):
        raise RuntimeError("iter refused")


class RaisingStr(str):
    def __str__(self):
        raise RuntimeError("str refused")

    def __hash__(self):
        raise RuntimeError("hash refused")


class Unhashable:
    __hash__ = None


class MutatingKey(str):
    """A key whose comparison empties the dict being read."""

    def __new__(cls, text, victim):
        k = super().__new__(cls, text)
        k.victim = victim
        return k

    def __hash__(self):
        return str.__hash__(self)

    def __eq__(self, other):
        self.victim.clear()
        return str.__eq__(self, other)


class MutatingDict(dict):
    """A dict that changes while it is read."""

    def __getitem__(self, key):
        self.clear()
        self["late"] = 1
        return 1.0

    def get(self, key, default=None):
        self.pop(key, None)
        return default

    def keys(self):
        self["extra"] = 2
        return super().keys()


def mutating_plain_dict():
    d = {"price": 1.0, "quantity": 1.0, "side": "buy", "kind": "spot", "symbol": "BTC"}
    d[MutatingKey("id", d)] = 1
    return d


def nested_list(depth):
    v = []
    for _ in range(depth):
        v = [v]
    return v


def nested_dict(depth):
    v = {}
    for _ in range(depth):
        v = {"a": v}
    return v


def raising_callable(*args, **kwargs):
    raise ValueError("callback refused")


def garbage_callable(*args, **kwargs):
    return RaisingFloat()


class AnyMethod:
    """Every attribute is a method answering a fixed dict."""

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        return lambda *a, **k: {"fills": [], "action": "buy", "confidence": 0.5}


# (label, factory): a fresh value per use, so a call that mutates its argument does not spoil later calls.
VALUES = [
    ("None", lambda: None), ("True", lambda: True), ("False", lambda: False),
    ("0", lambda: 0), ("1", lambda: 1), ("-1", lambda: -1), ("3", lambda: 3), ("7", lambda: 7),
    ("2**31-1", lambda: 2**31 - 1), ("2**31", lambda: 2**31), ("2**32", lambda: 2**32),
    ("2**63-1", lambda: 2**63 - 1), ("2**63", lambda: 2**63), ("-2**63", lambda: -2**63),
    ("-2**63-1", lambda: -2**63 - 1), ("2**64-1", lambda: 2**64 - 1), ("2**64", lambda: 2**64),
    ("10**400", lambda: 10**400), ("-10**400", lambda: -10**400),
    ("0.0", lambda: 0.0), ("-0.0", lambda: -0.0), ("0.5", lambda: 0.5), ("1.5", lambda: 1.5),
    ("100.0", lambda: 100.0), ("-1e9", lambda: -1e9), ("1e308", lambda: 1e308), ("5e-324", lambda: 5e-324),
    ("nan", lambda: math.nan), ("inf", lambda: math.inf), ("-inf", lambda: -math.inf),
    ("''", lambda: ""), ("'a'", lambda: "a"), ("'BTC'", lambda: "BTC"), ("'BTC/USDT'", lambda: "BTC/USDT"),
    ("'buy'", lambda: "buy"), ("'limit'", lambda: "limit"), ("'linear'", lambda: "linear"),
    ("'1.0.0'", lambda: "1.0.0"), ("'-1'", lambda: "-1"), ("'nan'", lambda: "nan"), ("'1e999'", lambda: "1e999"),
    ("NUL text", lambda: "a\x00b"), ("lone surrogate", lambda: "\ud800x"), ("non-ASCII", lambda: "é漢字🙂"),
    ("100k text", lambda: "x" * 100_000), ("json text", lambda: '{"a": [1, 2, {"b": null}]}'),
    ("deep json text", lambda: "[" * 100_000 + "]" * 100_000),
    ("toml text", lambda: "a.b.c = 1\n[x]\ny = 'z'\n"), ("dotted toml", lambda: "k" + ".k" * 50_000 + " = 1"),
    ("b''", lambda: b""), ("bad bytes", lambda: b"\xff\xfe\x00"), ("bytearray", lambda: bytearray(b"abc")),
    ("[]", lambda: []), ("[1.0, 2.0, 3.0]", lambda: [1.0, 2.0, 3.0]), ("[[1.0, 2.0]]", lambda: [[1.0, 2.0]]),
    ("[None]", lambda: [None]), ("['a', 'b']", lambda: ["a", "b"]), ("(1, 2)", lambda: (1, 2)),
    ("[nan, inf]", lambda: [math.nan, math.inf]), ("10k floats", lambda: [0.5] * 10_000),
    ("deep list", lambda: nested_list(100_000)), ("deep dict", lambda: nested_dict(100_000)),
    ("{}", lambda: {}), ("{'a': 1}", lambda: {"a": 1}), ("{1: 2}", lambda: {1: 2}),
    ("order dict", lambda: {"id": 1, "instrument": {"kind": "spot", "base": "BTC", "quote": "USDT"}, "side": "buy",
                            "type": "limit", "quantity": 1.0, "price": 100.0, "tif": "gtc"}),
    ("dict of None", lambda: {"kind": None, "price": None, "side": None, "symbol": None}),
    ("mutating dict", lambda: MutatingDict(a=1, price=1.0)), ("mutating plain dict", mutating_plain_dict),
    ("raising __index__", RaisingIndex), ("raising __float__", RaisingFloat), ("inf __float__", HugeFloat),
    ("raising __len__", lambda: RaisingLen([1.0])), ("raising __iter__", lambda: RaisingIter([1.0])),
    ("raising __str__", lambda: RaisingStr("s")), ("unhashable", Unhashable),
    ("raising callable", lambda: raising_callable), ("garbage callable", lambda: garbage_callable),
    ("quiet callable", lambda: (lambda *a, **k: None)), ("any-method object", AnyMethod),
    ("object()", object), ("type", lambda: int), ("module", lambda: native),
]


# ---------------------------------------------------------------- instances made with sound arguments

def member(cls):
    """The first enumeration member (or other class-level instance) of `cls`."""
    for name in dir(cls):
        if not name.startswith("_"):
            v = getattr(cls, name)
            if isinstance(v, cls):
                return v
    raise LookupError(cls)


def onnx_model():
    from onnx import TensorProto, helper
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 1, 3])
    y = helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, 1, 3])
    model = helper.make_model(helper.make_graph([helper.make_node("Identity", ["x"], ["y"])], "g", [x], [y]),
                              opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.save(model, "model.onnx")
    return os.path.abspath("model.onnx")


def recipes():
    """Lambdas that build one instance each from sound arguments; peers are addresses nobody listens on."""
    n = native
    bt, ens, ex, inf, sw = n.backtest, n.ensemble, n.exchange, n.inference, n.llm.swarm
    spot = {"kind": "spot", "base": "BTC", "quote": "USDT"}
    peer = "http://127.0.0.1:9"
    utc = __import__("datetime").timezone.utc
    day = __import__("datetime").datetime(2024, 1, 1, tzinfo=utc)

    def model_config():
        return inf.ModelConfig(onnx_model(), inf.InferenceBackend.Onnx, inf.Device.cpu(), (1, 1, 3), 3)

    def exchange_config(which="Binance"):
        return ex.ExchangeConfig(getattr(ex.ExchangeId, which), "key", "secret", peer, "ws://127.0.0.1:9",
                                 passphrase="pass")

    def evm_config():
        return n.defi.EvmConfig(1, peer, "0x" + "11" * 32)

    def provider():
        return n.defi.EvmProvider(n.defi.ProviderConfig.for_chain(member(n.defi.Chain), peer))

    def weights():
        m = ens.EnsembleManager(ens.HardVoteStrategy())
        m.register_model(lambda o: {"action_type": "buy"}, "m", member(ens.ModelType))
        return m.get_weights()[0]

    def trading_backend():
        return n.trading.MockTradingBackend()

    return [
        lambda: bt.BacktestEngine(1000.0),
        lambda: bt.CrossPair(spot, dict(spot, base="ETH"), 1.0, 10.0),
        lambda: bt.DarkOrder(1, "BTC", "USDT", "buy", "limit", 1.0, "gtc", 0.5, 0.5, price=100.0),
        lambda: bt.OrderBookEntry(1, "buy", 100.0, 1.0, 0.0),
        lambda: bt.ImpactedMatchingEngine("linear", 0.1),
        lambda: n.compliance.ComplianceConfig("acc", "USD", 1000.0, 100.0, 0.5, 7, ["SEC"]),
        lambda: n.compliance.ComplianceModule(n.compliance.ComplianceConfig("acc", "USD", 1000.0, 100.0, 0.5, 7,
                                                                          ["SEC"]), "compliance"),
        lambda: n.data.DataRequest("BTC", day, day, member(n.data.Frequency)),
        lambda: n.data.SchemaField("price", "f64"),
        lambda: n.data.Tick(1, 100.0, 1.0, 0),
        lambda: n.defi.DefiOrder("ETH", "1.5", 100.0),
        evm_config,
        provider,
        lambda: n.defi.Erc20Client("0x" + "00" * 20, provider()),
        lambda: n.defi.V3Quoter(provider(), member(n.defi.Chain)),
        lambda: n.defi.V3Router(provider(), member(n.defi.Chain)),
        lambda: n.defi.Multicall(provider(), member(n.defi.Chain)),
        lambda: ens.Observation([1.0, 2.0], [3.0], [0.5]),
        lambda: ens.Action(member(ens.ActionType), "BTC", 1.0, 0.5),
        lambda: ens.EnsembleManager(ens.HardVoteStrategy()),
        lambda: ens.StackingEnsemble([(lambda o: {"action_type": "buy"}, "m", member(ens.ModelType))],
                                     ens.MetaModel(1, 3)),
        exchange_config,
        lambda: ex.BinanceAdapter(exchange_config()),
        lambda: ex.OkxAdapter(exchange_config("Okx")),
        lambda: ex.RateLimitConfig(),
        lambda: ex.ReconnectConfig(),
        lambda: ex.TokenBucketRateLimiter(10),
        lambda: n.explain.ActionSnapshot(1.0, 100.0, 95.0, 110.0, "market"),
        lambda: n.explain.FeatureContribution("f", 0.1, 1.0, member(n.explain.ContributionDirection)),
        lambda: n.explain.KernelSHAP(lambda x: [sum(x)], [[0.0, 0.0]], 8),
        lambda: n.harness.CircuitBreaker(),
        model_config,
        lambda: inf.InferenceEngine(model_config()),
        lambda: inf.create_inference_engine(model_config(), onnx_model()),
        lambda: inf.BatchConfig(),
        lambda: inf.BatchInferencePipeline(inf.BatchConfig(), inf.create_inference_engine(model_config(),
                                                                                         onnx_model())),
        lambda: inf.ModelHotReloader(inf.create_inference_engine(model_config(), onnx_model())),
        lambda: inf.Observation("BTC", 1, [1.0, 2.0, 3.0]),
        lambda: n.llm.TokenMeter("model"),
        lambda: n.llm.make_backend({"backends": [{"base_url": peer, "api_key": "k", "model": "m"}]}),
        lambda: n.llm.make_ollama_backend({"backends": [{"base_url": peer, "api_key": "k", "model": "m"}]}),
        lambda: sw.MarketSignal("BTC", member(sw.SignalType) if hasattr(sw, "SignalType") else "bullish", 0.5, "r"),
        lambda: sw.SwarmConfig(),
        lambda: sw.SwarmOrchestrator(sw.SwarmConfig()),
        lambda: sw.VoteProposal("p", sw.VoteType.TradeDecision, "c",
                                1000),
        lambda: sw.VotingOrchestrator([]),
        trading_backend,
        lambda: n.trading.RiskLimits(),
        lambda: n.llm.trading.PlaceOrderTool(trading_backend(), "dry_run", n.trading.RiskLimits()),
        lambda: n.llm.trading.CancelOrderTool(trading_backend(), n.trading.RiskLimits()),
        lambda: n.llm.trading.ReplaceOrderTool(trading_backend(), n.trading.RiskLimits()),
        lambda: n.llm.trading.GetPnlTool(trading_backend()),
        lambda: n.llm.trading.FinishBarTool(trading_backend()),
        lambda: n.llm.trajectory.TrajectoryRecorder(1, "BTC", "provider", "model"),
        lambda: n.oms.Order("BTC", member(n.oms.Side), member(n.oms.OrderType), "1", "100"),
        lambda: n.registry.ModelRegistry(n.registry.LocalStorage("registry"), "registry-index"),
        lambda: n.risk.RiskConfig(),
        lambda: n.risk.CircuitBreaker(1000.0, 60),
        lambda: n.defi.LocalSigner.from_hex("0x" + "11" * 32, member(n.defi.Chain)),
        lambda: n.tracker.LocalTracker("tracker"),
        lambda: n.tracker.MemoryTracker(),
        lambda: bt.ImpactedMatchingEngineBuilder(),
        lambda: bt.L1MatchingEngine("BTC"),
        lambda: bt.L2MatchingEngine("BTC"),
        lambda: bt.MultiAssetMatchingEngine(),
        lambda: bt.BacktestEngine(1000.0).run(),
        lambda: n.data.DataService.new().cache_control(),
        lambda: n.data.DataService.new().cache_stats(),
        lambda: n.data.MockSource.empty(),
        lambda: n.data.DataService.new(),
        lambda: n.defi.BridgeConfig.default(),
        lambda: n.defi.MevShareConfig.default(),
        lambda: ex.OrderLifecycleManager(),
        lambda: n.explain.CounterfactualConfig(),
        lambda: n.harness.AuditChain(),
        lambda: n.harness.HarnessBridge.with_defaults(),
        lambda: inf.Device.cpu(),
        lambda: inf.BatchInferencePipeline(inf.BatchConfig(), inf.create_inference_engine(model_config(),
                                                                                         onnx_model())).stats(),
        lambda: n.oms.OrderStatus.from_dict({"kind": "Filled", "filled_qty": "1", "avg_price": "100"}),
        lambda: n.llm.ReActAgent(AnyMethod()),
        lambda: n.llm.trading.BacktestTradingBackend(),
        lambda: n.llm.trading.GetBookSnapshotTool(bt.L1MatchingEngine("BTC"), "BTC"),
        lambda: n.llm.trading.TradingMetrics(),
        lambda: n.oms.OrderManager(),
        lambda: n.oms.Portfolio(),
        lambda: n.registry.LocalStorage("registry"),
        lambda: n.risk.DefaultRiskEngine(n.risk.RiskConfig()),
        lambda: n.risk.RiskResult.allow(),
        lambda: n.risk.RiskReason.from_dict({"kind": "PositionLimitExceeded", "limit": 10, "instrument": "BTC/USDT"}),
        lambda: n.defi.UniswapV3Contracts.for_chain(member(n.defi.Chain)),
        lambda: n.defi.MevShareClient(n.defi.MevShareConfig.default()),
        lambda: n.defi.BridgeManager(n.defi.BridgeConfig.default()),
        lambda: n.defi.ProviderConfig.for_chain(member(n.defi.Chain), peer),
        lambda: weights(),
        lambda: inf.create_inference_engine(model_config(), onnx_model()).infer(inf.Observation("BTC", 1, [1.0] * 3)),
        lambda: n.llm.Tool("tool", "a tool", '{"type": "object"}'),
        lambda: n.llm.trading.QueryPortfolioTool(trading_backend()),
        lambda: n.risk.RiskMetrics(),
        lambda: n.rl.TradingEnv(market_data=[{"timestamp": i * 60_000, "open": c, "high": c, "low": c, "close": c,
                                              "volume": 10.0} for i, c in enumerate((100.0, 110.0, 105.0))]),
        lambda: n.hpo.HPORunner({"study": {"study_name": "s1", "direction": "minimize"},
                                 "search_space": {"x": {"type": "uniform", "low": 0, "high": 1}},
                                 "objective": {"type": "single", "direction": "minimize"},
                                 "hpo": {"n_trials": 2, "n_jobs": 1}}),
        lambda: n.walk_forward.WalkForwardRunner({"train_size": 100, "test_size": 50, "step_size": 50,
                                                  "window_type": "rolling"}),
    ]


# ---------------------------------------------------------------- the surface

def surface():
    """[(label, kind, target)] for every public callable; kind is 'function', 'new', 'method' or 'static'."""
    found, seen = [], set()

    def walk(mod, prefix):
        for name in sorted(vars(mod)):
            if name.startswith("_"):
                continue
            v = getattr(mod, name)
            if isinstance(v, types.ModuleType):
                if id(v) not in seen:
                    seen.add(id(v))
                    walk(v, f"{prefix}{name}.")
            elif isinstance(v, type):
                if id(v) in seen:
                    continue
                seen.add(id(v))
                if issubclass(v, BaseException):
                    found.append((f"{prefix}{name}", "new", v))
                    continue
                found.append((f"{prefix}{name}", "new", v))
                for attr, d in sorted(vars(v).items()):
                    if attr.startswith("_"):
                        continue
                    if isinstance(d, staticmethod) or type(d).__name__ == "builtin_function_or_method":
                        found.append((f"{prefix}{name}.{attr}", "static", getattr(v, attr)))
                    elif type(d).__name__ in ("method_descriptor", "function", "classmethod_descriptor"):
                        found.append((f"{prefix}{name}.{attr}", "method", (v, attr)))
                    elif type(d).__name__ == "getset_descriptor":
                        found.append((f"{prefix}{name}.{attr}", "property", (v, attr)))
            elif callable(v):
                found.append((f"{prefix}{name}", "function", v))

    seen.add(id(native))
    walk(native, "")
    return found


def arity(target):
    try:
        import inspect
        return len(inspect.signature(target).parameters)
    except (TypeError, ValueError):
        return 3


def main():
    rng = random.Random(SEED)
    progress = os.open(PROGRESS, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    callables = [c for c in surface() if c[0] not in SKIPPED]
    pool = {}  # type -> [instances]

    known = {target for _, kind, target in callables if kind == "new"}

    def remember(obj):
        if type(obj) not in known:
            return
        bucket = pool.setdefault(type(obj), [])
        if len(bucket) < 8:
            bucket.append(obj)
        elif rng.random() < 0.2:
            bucket[rng.randrange(8)] = obj

    # Enumeration members and other class-level instances.
    for label, kind, target in callables:
        if kind == "new":
            for attr in dir(target):
                if not attr.startswith("_"):
                    try:
                        v = getattr(target, attr)
                    except Exception:
                        continue
                    if isinstance(v, target):
                        remember(v)

    for make in recipes():
        try:
            signal.setitimer(signal.ITIMER_REAL, CALL_SECONDS)
            try:
                remember(make())
            finally:
                signal.setitimer(signal.ITIMER_REAL, 0)
        except (Exception, Overtime):
            pass

    arities = {}
    for label, kind, target in callables:
        if kind in ("function", "static", "new"):
            arities[label] = arity(target)
        elif kind == "method":
            arities[label] = max(arity(getattr(target[0], target[1])) - 1, 0)
        else:
            arities[label] = 0

    def argument():
        if pool and rng.random() < 0.3:
            t = rng.choice(list(pool))
            return f"<{t.__name__}>", rng.choice(pool[t])
        label, make = rng.choice(VALUES)
        return label, make()

    calls = {label: 0 for label, _, _ in callables}
    outcomes = {"returned": 0, "raised": 0, "overtime": 0, "no instance": 0}
    findings = []
    deadline = time.monotonic() + BUDGET
    rounds = 0
    while time.monotonic() < deadline:
        rounds += 1
        order = list(callables)
        rng.shuffle(order)
        for label, kind, target in order:
            if time.monotonic() >= deadline:
                break
            if kind in ("method", "property"):
                cls, attr = target
                instances = pool.get(cls)
                if not instances:
                    outcomes["no instance"] += 1
                    continue
                self_obj = rng.choice(instances)
            n = arities[label]
            if kind == "property":
                count = 0
            elif rng.random() < 0.3:
                count = rng.randint(0, n + 1)  # defaults, and one argument too many
            else:
                count = n
            args = [argument() for _ in range(count)]
            kwargs = {}
            if args and rng.random() < 0.1:
                kwargs[rng.choice(("x", "name", "config", "self"))] = args.pop()[1]
            text = f"{label}({', '.join(a[0] for a in args)}{', **kw' if kwargs else ''})"
            os.write(progress, (text + "\n").encode("utf-8", "backslashreplace"))
            values = [a[1] for a in args]
            calls[label] += 1
            try:
                signal.setitimer(signal.ITIMER_REAL, CALL_SECONDS)
                try:
                    if kind == "method":
                        result = getattr(self_obj, attr)(*values, **kwargs)
                    elif kind == "property":
                        result = getattr(self_obj, attr)
                    else:
                        result = target(*values, **kwargs)
                finally:
                    signal.setitimer(signal.ITIMER_REAL, 0)
            except Overtime:
                outcomes["overtime"] += 1
                continue
            except SystemError as e:
                findings.append(f"{text}: SystemError: {e}")
                continue
            except Exception:
                outcomes["raised"] += 1
                continue
            except BaseException as e:
                if type(e).__name__ == "PanicException":  # the module's own refusal, by design not an Exception
                    outcomes["raised"] += 1
                    continue
                findings.append(f"{text}: {type(e).__name__}: {str(e)[:200]}")
                continue
            outcomes["returned"] += 1
            remember(result)
            if isinstance(result, (list, tuple)):
                for item in result[:4]:
                    remember(item)
            if rng.random() < 0.01:
                gc.collect()
    never = sorted(label for label, n in calls.items() if n == 0)
    uninstantiated = sorted({label.rsplit(".", 1)[0] for label, kind, _ in callables
                             if kind in ("method", "property") and calls[label] == 0})
    summary = {"rounds": rounds, "calls": sum(calls.values()), "callables": len(callables), "outcomes": outcomes,
               "findings": findings[:50], "never_called": never, "classes_without_instance": uninstantiated,
               "skipped": SKIPPED}
    with open(SUMMARY, "w") as f:
        json.dump(summary, f, indent=1)


main()
