"""TOML configuration: the ComplianceModule constructor with a path and load_config_from_toml."""
import os

import pytest

from kelvo_zudar._native import compliance as C

GOOD = """account_id = "acc-001"
base_currency = "USDT"
large_trade_threshold = 100000
position_limit = 1000000.0
max_portfolio_concentration = 0.4
data_retention_years = 7
regulators = ["SEC", "FCA"]
"""


@pytest.fixture
def cwd(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


def write(tmp_path, text, name="c.toml", raw=None):
    p = tmp_path / name
    if raw is not None:
        p.write_bytes(raw)
    else:
        p.write_text(text, encoding="utf-8")
    return str(p)


@pytest.mark.parametrize("load", [
    lambda path, storage=None: C.load_config_from_toml(path, storage),
    lambda path, storage=None: C.ComplianceModule(path, storage),
], ids=["load_config_from_toml", "constructor"])
def test_default_storage_directory(cwd, load):
    path = write(cwd, GOOD + "extra = 1\n[other]\naccount_id = \"ignored\"\n")
    m = load(path)
    assert m.storage_path == "data/compliance/acc-001"
    assert (cwd / "data" / "compliance" / "acc-001" / "audit_logs").is_dir()
    assert load(path).storage_path == "data/compliance/acc-001"  # a second time finds it in place
    cfg = m.config
    assert (cfg.account_id, cfg.large_trade_threshold, cfg.data_retention_years, cfg.regulators) == (
        "acc-001", 100000.0, 7, ["SEC", "FCA"])
    assert load(path, str(cwd / "explicit")).storage_path == str(cwd / "explicit")


def test_load_keywords_and_bom(cwd):
    path = write(cwd, None, raw=b"\xef\xbb\xbf" + GOOD.encode())
    m = C.load_config_from_toml(config_path=path, storage_path=str(cwd / "s"))
    assert isinstance(m, C.ComplianceModule) and m.config.base_currency == "USDT"
    assert C.load_config_from_toml.__text_signature__ == "(config_path, storage_path=None)"


@pytest.mark.parametrize("account_id", ["../../x", "..", ".", "", "a/b", "a\\\\b", "a\\u0000b"])
def test_unsafe_account_id_is_refused_for_the_default_directory(cwd, account_id):
    path = write(cwd, GOOD.replace('"acc-001"', f'"{account_id}"'))
    for load in (C.load_config_from_toml, lambda p: C.ComplianceModule(p, None)):
        with pytest.raises(ValueError) as e:
            load(path)
        assert e.value.args[0].startswith("invalid account_id for the default storage directory: \"")
    assert sorted(os.listdir(cwd)) == ["c.toml"]  # nothing was created
    # An explicit storage path is used as given.
    assert C.load_config_from_toml(path, str(cwd / "given")).storage_path == str(cwd / "given")


@pytest.mark.parametrize("text, pieces", [
    (GOOD.replace('base_currency = "USDT"\n', "").replace('regulators = ["SEC", "FCA"]\n', ""),
     ["missing field `base_currency`"]),
    (GOOD.replace("data_retention_years = 7", "data_retention_years = 7.0"),
     ["TOML parse error at line 6, column 24", "data_retention_years = 7.0", "invalid type: floating point `7.0`"]),
    (GOOD.replace("position_limit = 1000000.0", 'position_limit = "big"'),
     ["TOML parse error at line 4", 'invalid type: string "big", expected f64']),
    (GOOD.replace("data_retention_years = 7", "data_retention_years = -1"), ["invalid value: integer `-1`"]),
    (GOOD.replace('["SEC", "FCA"]', '["SEC", 1]'), ["invalid type: integer `1`, expected a string"]),
    (GOOD + "account_id = \"again\"\n", ["TOML parse error at line 8"]),
    ("[t]\n" + GOOD, ["missing field `account_id`"]),
    ("account_id = ", ["TOML parse error at line 1"]),
])
def test_bad_documents(cwd, text, pieces):
    path = write(cwd, text)
    for load in (C.load_config_from_toml, lambda p: C.ComplianceModule(p, str(cwd / "s"))):
        with pytest.raises(ValueError) as e:
            load(path)
        message = e.value.args[0]
        assert message.startswith("parse TOML config failed: ")
        for piece in pieces:
            assert piece in message


def test_first_bad_value_in_document_order_wins(cwd):
    text = GOOD.replace("large_trade_threshold = 100000", 'large_trade_threshold = "x"').replace(
        'account_id = "acc-001"', "account_id = 5")
    with pytest.raises(ValueError) as e:
        C.load_config_from_toml(write(cwd, text))
    assert "TOML parse error at line 1" in e.value.args[0]


@pytest.mark.parametrize("raw", [None, b"\xff\xfe not utf-8"])
def test_unreadable_files(cwd, raw):
    path = str(cwd / "missing.toml") if raw is None else write(cwd, None, raw=raw)
    for load in (C.load_config_from_toml, lambda p: C.ComplianceModule(p, None)):
        with pytest.raises(OSError) as e:
            load(path)
        assert e.value.args[0].startswith(f"read_to_string({path}) failed: ")
        if raw is None:
            assert "No such file or directory" in e.value.args[0]


@pytest.mark.parametrize("args", [(5,), ("c.toml", 5)])
def test_load_argument_types(cwd, args):
    with pytest.raises(TypeError):
        C.load_config_from_toml(*args)
