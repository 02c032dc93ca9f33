"""SwarmOrchestrator: the object before its loop starts (in process: nothing here starts a thread), and scenarios with
running threads (each in a child process with a time limit: registration and limits, queries, votes to an order on
the mock account, shutdown and restart, release without stop, a stress run)."""
import pytest

from kelvo_zudar._native import llm

s = llm.swarm
NOT_STARTED = "SwarmOrchestrator not started"


@pytest.fixture
def orch():
    return s.SwarmOrchestrator(s.SwarmConfig())


def test_fresh_object(orch):
    assert not orch.is_running()
    assert orch.agent_count() == 0
    assert repr(orch) == "SwarmOrchestrator(agents=0, running=false)"
    assert list(orch.stats().values()) == [0] * 11
    assert orch.agent_status("x") is None
    assert all(orch.agent_count_by_role(r) == 0 for r in (s.AgentRole.Market, s.AgentRole.Audit))
    with pytest.raises(RuntimeError) as e:
        orch.stop()
    assert e.value.args == (NOT_STARTED,)


@pytest.mark.parametrize(
    "call",
    [
        lambda o: o.inject_market_signal(s.MarketSignal("X", s.SignalType.Buy, 1.0, "")),
        lambda o: o.inject_vote_response("p", "v", True, "", 1),
        lambda o: o.inject_shutdown(),
    ],
)
def test_injection_needs_a_started_loop(orch, call):
    with pytest.raises(RuntimeError) as e:
        call(orch)
    assert e.value.args == (NOT_STARTED,)
    assert orch.stats()["messages_processed"] == 0


def test_create_vote_and_legacy_handles_before_start(orch):
    p = s.VoteProposal("p1", s.VoteType.TradeDecision, "c", 5)
    assert orch.create_vote(p) == "p1"
    assert orch.create_vote(p) == "p1"
    assert orch.stats()["votes_created"] == 2
    assert orch.register_agent("a", s.AgentRole.Risk) is None
    assert orch.agent_status("a") is s.AgentStatus.Idle
    assert orch.agent_count_by_role(s.AgentRole.Risk) == 1
    assert not orch.is_running()
    with pytest.raises(ValueError) as e:
        orch.register_agent("b", s.AgentRole.Audit) or orch.register_agent("c", s.AgentRole.Audit)
    assert e.value.args == ("max agents reached for role: Audit",)
    assert orch.unregister_agent("a") is True
    assert orch.unregister_agent("a") is False
    assert orch.agent_status("a") is None


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda: s.SwarmOrchestrator(), "SwarmOrchestrator.__new__() missing 1 required positional argument: 'config'"),
        (lambda: s.SwarmOrchestrator(5), "argument 'config': 'int' object cannot be converted to 'SwarmConfig'"),
        (lambda: s.SwarmOrchestrator(config={}), "argument 'config': 'dict' object cannot be converted to 'SwarmConfig'"),
        (lambda: s.SwarmOrchestrator(None), "argument 'config': 'NoneType' object cannot be converted to 'SwarmConfig'"),
        (lambda: s.SwarmOrchestrator(s.SwarmConfig()).agent_count_by_role("Market"),
         "argument 'role': 'str' object is not an instance of 'AgentRole'"),
        (lambda: s.SwarmOrchestrator(s.SwarmConfig()).inject_vote_response("p", "v", True, "", "1"), None),
        (lambda: s.SwarmOrchestrator(s.SwarmConfig()).register_market_agent("m", "BTC-USDT"),
         "argument 'symbols': Can't extract `str` to `Vec`"),
        (lambda: s.SwarmOrchestrator(s.SwarmConfig()).register_execution_agent("e", object()), None),
    ],
)
def test_argument_errors(call, text):
    with pytest.raises(TypeError) as e:
        call()
    if text is not None:
        assert e.value.args == (text,)


def test_registration_limits_and_queries(swarm_child):
    out = swarm_child("""
        o = s.SwarmOrchestrator(s.SwarmConfig())
        o.register_risk_agent("r0")
        out["running_after_register"] = o.is_running()
        for i in range(3):
            o.register_market_agent(f"m{i}", ["BTC-USDT"] if i else None, 1 if i == 1 else -5.0)
        try:
            o.register_market_agent("m3")
        except ValueError as e:
            out["fourth_market"] = e.args[0]
        o.register_execution_agent("e1")
        try:
            o.register_execution_agent("e1")
        except ValueError as e:
            out["second_e1"] = e.args[0]
        o.register_risk_agent("m0")  # replaces the market agent m0
        out["counts"] = [o.agent_count_by_role(r) for r in (s.AgentRole.Market, s.AgentRole.Risk, s.AgentRole.Execution)]
        o.register_agent("L1", s.AgentRole.Market)
        o.register_agent("r0", s.AgentRole.Market)
        out["market_with_legacy"] = o.agent_count_by_role(s.AgentRole.Market)
        out["unregister_runner"] = o.unregister_agent("e1")
        out["status_e1"] = repr(o.agent_status("e1"))
        out["repr"] = repr(o)
        o.stop()
    """)
    assert out == {
        "running_after_register": True,
        "fourth_market": "max agents reached for role: Market",
        "second_e1": "max agents reached for role: Execution",
        "counts": [2, 2, 1],
        "market_with_legacy": 4,
        "unregister_runner": False,
        "status_e1": "AgentStatus.Idle",
        "repr": "SwarmOrchestrator(agents=7, running=true)",
    }


def test_votes_to_one_order_on_the_mock(swarm_child):
    # Every message the loop takes is counted, so each step waits for its exact count before looking.
    out = swarm_child("""
        tools, q = mock_tools()
        o = s.SwarmOrchestrator(s.SwarmConfig(loop_tick_ms=5))
        o.register_execution_agent("e0", tools)
        o.register_audit_agent("a0")
        before = btc_position(q)
        o.create_vote(s.VoteProposal("p1", s.VoteType.TradeDecision, "buy", 0))
        o.inject_vote_response("p1", "alice", True, "", 0.9)
        o.inject_vote_response("p1", "alice", True, "again", 0.9)   # replaces: still one voter
        out["one_voter"] = o.stats()
        o.inject_vote_response("p1", "bob", True, "", 1)            # quorum: one result, one order
        wait_for(lambda: o.stats()["execution_results"] == 1)
        o.inject_vote_response("p1", "carol", True, "", 1)          # the proposal is closed: nothing more
        o.create_vote(s.VoteProposal("p2", s.VoteType.TradeDecision, "buy", 0))
        o.inject_vote_response("p2", "a", True, "", 1)
        o.inject_vote_response("p2", "b", True, "", 1)
        wait_for(lambda: o.stats()["execution_results"] == 2)
        o.create_vote(s.VoteProposal("p3", s.VoteType.TradeDecision, "buy", 0))
        o.inject_vote_response("p3", "a", False, "", 1)
        o.inject_vote_response("p3", "b", True, "", 1)
        wait_for(lambda: o.stats()["messages_processed"] == 5)
        out["orders"] = round((btc_position(q) - before) / 0.1, 6)
        out["stats"] = o.stats()
        o.stop()
    """)
    assert out["one_voter"]["votes_passed"] == 0
    assert out["orders"] == 2  # p1 once (not again for carol), p2 once, p3 rejected
    st = out["stats"]
    assert st["messages_processed"] == 5
    assert (st["votes_created"], st["votes_passed"], st["votes_rejected"], st["harness_approved"]) == (3, 2, 1, 2)
    assert (st["harness_rejected"], st["harness_circuit_break"]) == (0, 0)


def test_signal_proposals_reach_the_agents(swarm_child):
    out = swarm_child("""
        o = s.SwarmOrchestrator(s.SwarmConfig(loop_tick_ms=5))
        o.register_risk_agent("r0")
        o.register_execution_agent("e0")
        o.register_audit_agent("a0")
        for side in (s.SignalType.Buy, s.SignalType.Sell):
            o.inject_market_signal(s.MarketSignal("ETH-USDT", side, 0.8, "r"))
        wait_for(lambda: o.stats()["market_signals"] == 2)
        out["stats"] = o.stats()
        out["status"] = [repr(o.agent_status(a)) for a in ("r0", "e0")]
        o.stop()
    """)
    assert out["stats"]["votes_created"] == 2
    assert out["stats"]["messages_processed"] == 2


def test_shutdown_stop_and_restart(swarm_child):
    out = swarm_child("""
        o = s.SwarmOrchestrator(s.SwarmConfig(loop_tick_ms=10**9))
        o.start(); o.start()
        o.inject_shutdown()
        wait_for(lambda: o.stats()["shutdowns"] == 1)
        out["running_after_shutdown"] = o.is_running()
        try:
            wait_for(lambda: o.inject_shutdown() and False, 5)
        except RuntimeError as e:
            out["after_shutdown"] = e.args[0]
        o.stop()   # woken at once despite the long tick
        try:
            o.stop()
        except RuntimeError as e:
            out["second_stop"] = e.args[0]
        try:
            o.inject_shutdown()
        except RuntimeError as e:
            out["inject_after_stop"] = e.args[0]
        o.start()  # a new loop takes messages
        o.inject_market_signal(s.MarketSignal("X", s.SignalType.Buy, 1.0, ""))
        out["restarted"] = wait_for(lambda: o.stats()["market_signals"] == 1)
        o.register_risk_agent("r")
        o.stop()
        o.register_audit_agent("a")   # registration after stop starts a working loop too
        o.inject_market_signal(s.MarketSignal("X", s.SignalType.Buy, 1.0, ""))
        out["after_register"] = wait_for(lambda: o.stats()["market_signals"] == 2)
        o.stop()
    """)
    assert out == {
        "running_after_shutdown": True,
        "after_shutdown": "channel closed",
        "second_stop": NOT_STARTED,
        "inject_after_stop": NOT_STARTED,
        "restarted": True,
        "after_register": True,
    }


def test_release_without_stop_ends_every_thread(swarm_child):
    out = swarm_child("""
        import gc, threading
        tools, q = mock_tools()
        o = s.SwarmOrchestrator(s.SwarmConfig(loop_tick_ms=10**6))
        for i in range(3):
            o.register_market_agent(f"m{i}")
        o.register_risk_agent("r0"); o.register_risk_agent("r1")
        o.register_execution_agent("e0", tools); o.register_audit_agent("a0")
        o.register_agent("legacy", s.AgentRole.Risk)
        for _ in range(300):
            o.inject_market_signal(s.MarketSignal("BTC-USDT", s.SignalType.Buy, 0.5, ""))
        del o
        gc.collect()
        out["done"] = True
    """)
    assert out == {"done": True}


def test_stress_every_agent_kind(swarm_child):
    out = swarm_child("""
        tools, q = mock_tools()
        o = s.SwarmOrchestrator(s.SwarmConfig(loop_tick_ms=1))
        for i in range(3):
            o.register_market_agent(f"m{i}")
        o.register_risk_agent("r0"); o.register_risk_agent("r1")
        o.register_execution_agent("e0", tools); o.register_audit_agent("a0")
        o.register_agent("legacy", s.AgentRole.Risk)
        for i in range(1000):
            o.inject_market_signal(s.MarketSignal("BTC-USDT", (s.SignalType.Buy, s.SignalType.Sell)[i % 2], 0.5, ""))
            if i % 100 == 0:
                pid = f"p{i}"
                o.create_vote(s.VoteProposal(pid, s.VoteType.TradeDecision, "x", 0))
                o.inject_vote_response(pid, "a", True, "", 1)
                o.inject_vote_response(pid, "b", True, "", 1)
        out["all"] = wait_for(lambda: o.stats()["market_signals"] == 1000)
        o.stop()
        out["orders"] = o.stats()["execution_results"]
        out["approved"] = o.stats()["harness_approved"]
    """, limit=120)
    # under a flood an order may meet a full inbox and be dropped (with a warning), never block the loop
    assert out["all"] is True
    assert out["approved"] == 10
    assert out["orders"] <= 10
