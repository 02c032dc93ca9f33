"""The swarm's enumerations and value classes, and the submodule's table."""
import pytest

from kelvo_zudar._native import llm

s = llm.swarm

NAMES = [
    "AgentRole", "AgentStatus", "VoteType", "SignalType", "SwarmConfig", "VoteProposal", "VoteResult", "MarketSignal",
    "TradingTools", "SwarmOrchestrator", "VotingOrchestrator",
]


def test_module_lists_its_classes_in_order():
    assert s.__all__ == NAMES
    assert all(isinstance(getattr(s, n), type) for n in NAMES)


@pytest.mark.parametrize(
    "cls, names",
    [
        (s.AgentRole, ["Market", "Risk", "Execution", "Audit"]),
        (s.AgentStatus, ["Idle", "Thinking", "Voting", "Executing", "Failed"]),
        (s.VoteType, ["TradeDecision", "EmergencyStop", "StrategyAdjustment"]),
        (s.SignalType, ["Buy", "Sell", "Hold"]),
    ],
)
def test_enum_members(cls, names):
    for value, name in enumerate(names):
        member = getattr(cls, name)
        assert int(member) == value
        assert repr(member) == f"{cls.__name__}.{name}"
        assert getattr(cls, name) is member
    with pytest.raises(TypeError):
        cls()


def test_market_signal():
    sig = s.MarketSignal("BTC-USDT", s.SignalType.Sell, 0.756, "why")
    assert sig.signal_type is s.SignalType.Sell
    assert (sig.symbol, sig.confidence, sig.reasoning) == ("BTC-USDT", 0.756, "why")
    assert repr(sig) == "MarketSignal(symbol='BTC-USDT', type=Sell, confidence=0.76)"
    with pytest.raises(TypeError) as e:
        s.MarketSignal("BTC-USDT", 1, 0.5, "")
    assert e.value.args[0] == "argument 'signal_type': 'int' object is not an instance of 'SignalType'"


def test_config_and_proposal():
    c = s.SwarmConfig()
    assert (c.vote_timeout_ms, c.loop_tick_ms) == (5000, 100)
    assert repr(s.SwarmConfig(7, 0)) == "SwarmConfig(vote_timeout_ms=7, loop_tick_ms=0)"
    with pytest.raises(OverflowError):
        s.SwarmConfig(loop_tick_ms=-1)
    p = s.VoteProposal("p1", s.VoteType.EmergencyStop, "halt", -5)
    assert p.deadline_ms == -5 and p.proposal_type is s.VoteType.EmergencyStop
    assert repr(p) == "VoteProposal(id='p1', type=EmergencyStop, content='halt')"
    with pytest.raises(TypeError):
        s.VoteResult()


def test_trading_tools():
    t = llm.trading
    b = t.MockTradingBackend()
    tools = s.TradingTools(t.PlaceOrderTool(b, "direct", t.RiskLimits()), t.QueryPortfolioTool(b))
    assert repr(tools) == "TradingTools(place_order=..., query_portfolio=...)"
    with pytest.raises(TypeError) as e:
        s.TradingTools(t.QueryPortfolioTool(b), t.QueryPortfolioTool(b))
    assert e.value.args[0] == "argument 'place_order': 'QueryPortfolioTool' object is not an instance of 'PlaceOrderTool'"
