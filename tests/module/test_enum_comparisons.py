"""What a member of each enumeration class compares equal to, and whether it can be hashed: the swarm's enumerations
define no comparison of their own (identity, hashable), the others define equality and so no hash."""
import pytest
from support.classes import all_classes

from kelvo_zudar import _native as n

IDENTITY = "identity"  # equals only itself, hashes as any object does
INTEGERS = "integers"  # equals members of its value and anything with that integer index; unhashable
MEMBERS = "members"    # equals members of its value only; unhashable

ENUMS = [
    (n.llm.swarm.AgentRole, IDENTITY),
    (n.llm.swarm.AgentStatus, IDENTITY),
    (n.llm.swarm.VoteType, IDENTITY),
    (n.llm.swarm.SignalType, IDENTITY),
    (n.oms.Side, INTEGERS),
    (n.oms.OrderType, INTEGERS),
    (n.data.Frequency, INTEGERS),
    (n.data.DataType, INTEGERS),
    (n.exchange.ExchangeId, INTEGERS),
    (n.inference.ActionType, INTEGERS),
    (n.inference.InferenceBackend, INTEGERS),
    (n.compliance.OrderType, INTEGERS),
    (n.compliance.TradeSide, INTEGERS),
    (n.compliance.TradeStatus, INTEGERS),
    (n.compliance.LiquidityType, INTEGERS),
    (n.compliance.AuditEventType, INTEGERS),
    (n.defi.Chain, MEMBERS),
    (n.ensemble.ActionType, MEMBERS),
    (n.ensemble.EnsembleStrategy, MEMBERS),
    (n.ensemble.ModelType, MEMBERS),
    (n.explain.ContributionDirection, MEMBERS),
]


def members(cls):
    return [v for v in vars(cls).values() if isinstance(v, cls)]


@pytest.mark.parametrize("cls,kind", ENUMS, ids=[f"{kind}-{c.__name__}" for c, kind in ENUMS])
def test_member_equality_and_hashing(cls, kind):
    first, second = members(cls)[:2]
    assert first == first and not first != first
    assert first != second and not first == second
    assert (first == int(first)) is (kind == INTEGERS)
    assert (first != int(first)) is (kind != INTEGERS)
    assert first != "x"
    with pytest.raises(TypeError):
        first < second
    if kind == IDENTITY:
        assert hash(first) == object.__hash__(first)
        table = {m: i for i, m in enumerate(members(cls))}
        assert table[second] == 1 and second in set(members(cls))
    else:
        with pytest.raises(TypeError):
            hash(first)
        with pytest.raises(TypeError):
            {first: 1}


def test_every_enumeration_class_is_in_the_table():
    with_members = {cls for cls, _ in all_classes() if members(cls)}
    assert with_members == {cls for cls, _ in ENUMS}
