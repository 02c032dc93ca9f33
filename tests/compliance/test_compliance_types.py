"""The compliance submodule's classes: registration order, ComplianceError, ComplianceConfig, the enumerations and
TradeRecord."""
import collections.abc

import pytest

from compliance_support import compliance_error, make_config
from kelvo_zudar import _native
from kelvo_zudar._native import compliance

C = compliance


def test_registration_order():
    names = ["ComplianceError", "ComplianceConfig", "TradeSide", "OrderType", "LiquidityType", "TradeStatus",
             "AuditEventType", "TradeRecord", "ComplianceModule", "load_config_from_toml"]
    assert C.__all__ == names
    assert [n for n in vars(C) if n in names] == names


def test_compliance_error_class():
    E = C.ComplianceError
    assert E.__bases__ == (Exception,) and not issubclass(E, _native.KelvoError)
    assert (E.__module__, E.__name__) == ("kelvo_zudar._native.compliance", "ComplianceError")
    assert E.__doc__ == "ComplianceError - KELVO Python exception. `args[0]` is error code, `args[1]` is message."


# ---- ComplianceConfig ----

def test_config_values_and_repr():
    class Seq(collections.abc.Sequence):
        def __getitem__(self, i):
            return ["FCA", "MAS"][i]

        def __len__(self):
            return 2

    c = C.ComplianceConfig(account_id='a"\\b\n', base_currency="USDT", large_trade_threshold=1,
                           position_limit=2, max_portfolio_concentration=True, data_retention_years=4294967295,
                           regulators=("SEC", "CFTC"))
    assert (c.large_trade_threshold, c.position_limit, c.max_portfolio_concentration) == (1.0, 2.0, 1.0)
    assert type(c.large_trade_threshold) is float and c.data_retention_years == 4294967295
    regs = c.regulators
    regs.append("X")
    assert c.regulators == ["SEC", "CFTC"]
    assert repr(c) == 'ComplianceConfig(account_id="a\\"\\\\b\\n", base_currency="USDT", regulators=["SEC", "CFTC"])'
    assert C.ComplianceConfig("a", "b", 0, 0, 0, 0, Seq()).regulators == ["FCA", "MAS"]
    assert C.ComplianceConfig("a", "b", 0, 0, 0, 0, []).regulators == []
    with pytest.raises(AttributeError):
        c.account_id = "x"


@pytest.mark.parametrize("overrides, exc, text", [
    ({"regulators": "SEC"}, TypeError, "Can't extract `str` to `Vec`"),
    ({"regulators": ["SEC", 1]}, TypeError, "regulators"),
    ({"data_retention_years": -1}, OverflowError, None),
    ({"data_retention_years": 2 ** 32}, OverflowError, None),
    ({"data_retention_years": 7.5}, TypeError, "data_retention_years"),
    ({"account_id": b"acc"}, TypeError, "account_id"),
    ({"large_trade_threshold": "1"}, TypeError, "large_trade_threshold"),
])
def test_config_refused_arguments(overrides, exc, text):
    args = dict(account_id="a", base_currency="b", large_trade_threshold=1.0, position_limit=1.0,
                max_portfolio_concentration=0.1, data_retention_years=1, regulators=[])
    args.update(overrides)
    with pytest.raises(exc) as e:
        C.ComplianceConfig(**args)
    if text:
        assert text in e.value.args[0]


def test_config_docs():
    assert C.ComplianceConfig.__text_signature__ == (
        "(account_id, base_currency, large_trade_threshold, position_limit, max_portfolio_concentration, "
        "data_retention_years, regulators)")
    assert C.ComplianceConfig.__doc__.startswith("Python 端合规配置。")
    assert C.ComplianceModule.__text_signature__ == "(config_or_path, storage_path)"
    assert C.ComplianceModule.record_trade.__text_signature__ == "($self, trade)"


# ---- enumerations ----

ENUMS = {
    C.OrderType: ["market", "limit", "stop_loss", "take_profit", "stop_limit", "trailing_stop"],
    C.TradeSide: ["buy", "sell"],
    C.TradeStatus: ["pending", "filled", "partially_filled", "cancelled", "rejected"],
    C.LiquidityType: ["maker", "taker"],
    C.AuditEventType: [
        "trade_executed", "order_placed", "order_cancelled", "order_modified", "position_opened", "position_closed",
        "strategy_started", "strategy_stopped", "config_changed", "user_login", "user_logout", "api_key_created",
        "api_key_revoked", "report_generated", "data_exported", "system_error", "compliance_alert"],
}


def members(cls):
    return [(n, v) for n, v in vars(cls).items() if isinstance(v, cls)]


@pytest.mark.parametrize("cls", ENUMS, ids=lambda c: c.__name__)
def test_enum_members(cls):
    got = members(cls)
    assert [str(m) for _, m in got] == ENUMS[cls]
    assert [int(m) for _, m in got] == list(range(len(ENUMS[cls])))
    assert [repr(m) for _, m in got] == [f"{cls.__name__}.{t}" for t in ENUMS[cls]]
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        hash(got[0][1])


def test_enum_comparisons():
    assert C.TradeSide.Sell == 1 and C.TradeSide.Sell == True  # noqa: E712
    assert C.TradeSide.Buy != C.OrderType.Market
    assert C.TradeSide.Buy != "buy"
    assert C.TradeSide.Buy == C.TradeSide.Buy and C.TradeSide.Buy != C.TradeSide.Sell
    assert int(C.AuditEventType.ComplianceAlert) == 16
    with pytest.raises(TypeError):
        C.TradeSide.Buy < C.TradeSide.Sell  # noqa: B015
    assert C.TradeStatus.PartiallyFilled is C.TradeStatus.PartiallyFilled


@pytest.mark.parametrize("cls, text, member", [
    (C.OrderType, "LIMIT", C.OrderType.Limit),
    (C.OrderType, "StopLoss", C.OrderType.StopLoss),
    (C.OrderType, "take_profit", C.OrderType.TakeProfit),
    (C.TradeSide, "Sell", C.TradeSide.Sell),
    (C.TradeStatus, "PARTIALLY_FILLED", C.TradeStatus.PartiallyFilled),
    (C.TradeStatus, "Canceled", C.TradeStatus.Cancelled),
    (C.LiquidityType, "MAKER", C.LiquidityType.Maker),
])
def test_from_str_returns_the_shared_member(cls, text, member):
    assert cls.from_str(text) is member


@pytest.mark.parametrize("cls, text, message", [
    (C.OrderType, "Stop-Loss", 'invalid OrderType: "stop-loss"'),
    (C.OrderType, " limit", 'invalid OrderType: " limit"'),
    (C.TradeSide, "Long", "invalid TradeSide: \"long\" (expected 'buy' / 'sell')"),
    (C.TradeStatus, "DONE\n", 'invalid TradeStatus: "done\\n"'),
    (C.LiquidityType, "İ", 'invalid LiquidityType: "i\\u{307}"'),  # full Unicode lower-casing
])
def test_from_str_refusals(cls, text, message):
    with pytest.raises(ValueError) as e:
        cls.from_str(text)
    assert e.value.args == (message,)


def test_from_str_needs_a_str_and_audit_event_type_has_none():
    with pytest.raises(TypeError):
        C.TradeSide.from_str(0)
    assert not hasattr(C.AuditEventType, "from_str")


def test_trade_record_field_lists():
    assert C.TradeRecord.required_fields() == [
        "strategy_id", "symbol", "side", "quantity", "price", "fee", "fee_currency", "exchange"]
    fields = C.TradeRecord.optional_fields()
    assert fields == ["order_id", "trade_id", "execution_time", "settlement_time", "status", "order_type",
                      "exchange_trade_id", "liquidity", "realized_pnl", "funding_rate", "slippage"]
    fields.clear()
    assert len(C.TradeRecord.optional_fields()) == 11
    with pytest.raises(TypeError):
        C.TradeRecord()
    assert "17" in C.TradeRecord.__doc__


# ---- ComplianceModule construction and properties ----

def test_module_properties(tmp_path):
    path = str(tmp_path / "data" / "x")
    m = C.ComplianceModule(make_config(), path)
    assert m.storage_path == path and (tmp_path / "data" / "x" / "audit_logs").is_dir()
    assert repr(m) == f'ComplianceModule(account_id="acc-001", base_currency="USDT", storage_path="{path}")'
    cfg = m.config
    assert isinstance(cfg, C.ComplianceConfig) and cfg is not m.config and cfg.regulators == ["SEC"]
    with pytest.raises(AttributeError):
        m.trade_count = 3


@pytest.mark.parametrize("args, exc, message", [
    ((make_config(), None), ValueError, "ComplianceModule(config, ...) requires `storage_path` arg"),
    ((7, "x"), ValueError, "ComplianceModule expects (ComplianceConfig, storage_path) or (str_toml_path)"),
    ((make_config(), 5), TypeError, None),
])
def test_module_constructor_refusals(args, exc, message):
    with pytest.raises(exc) as e:
        C.ComplianceModule(*args)
    if message:
        assert e.value.args == (message,)


def test_storage_that_cannot_be_created(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("")
    with pytest.raises(OSError) as e:
        C.ComplianceModule(make_config(), str(blocker / "sub"))
    assert e.value.args[0].startswith(f'create_dir_all("{blocker / "sub"}") failed: ')
    # The storage directory exists but audit_logs cannot be made in it.
    (tmp_path / "store").mkdir()
    (tmp_path / "store" / "audit_logs").write_text("")
    code, message = compliance_error(lambda: C.ComplianceModule(make_config(), str(tmp_path / "store")))
    assert code == "StorageError"
    assert message.startswith("[StorageError] Storage error: create audit_logs dir: ")
