"""Adapter reads and settings against loopback peers: ticker and depth caches filled by pushed WebSocket frames,
balances, positions and account dicts of both exchanges, the settings requests as received (paths, parameters,
encoded symbols, error codes) and the statistics dicts."""
import json
import re
import time

import numpy
import pytest

from kelvo_zudar._native import exchange as ex
from peers.fixture import json_reply, no_proxy_env  # noqa: F401 (fixture)
from support.exchange_peer import RestPeer, StreamPeer, binance_params, config, okx_body, split_target

RFC3339 = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$")



def adapter(which, rest, **extra):
    cls = ex.BinanceAdapter if which == "binance" else ex.OkxAdapter
    return cls(config(which, rest.url, "ws://127.0.0.1:9/ws", **extra))


def paths(rest):
    return [split_target(r)[0] for r in rest.requests()]


def raised(call):
    with pytest.raises(Exception) as e:
        call()
    return type(e.value), e.value.args


# ---- ticker and depth ----

TICKER = {"stream": "btcusdt@ticker", "data": {"e": "24hrTicker", "E": 1714564800250, "s": "BTCUSDT",
                                               "b": "67000.10", "a": "67000.20", "c": "67000.15",
                                               "v": "0.00100000", "B": "1", "A": "1"}}
DEPTH = {"stream": "btcusdt@depth20@100ms", "data": {"lastUpdateId": 160, "bids": [["67000.10", "1.500"],
                                                                                   ["66999.00", "0.010"]],
                                                     "asks": []}}


def test_ticker_and_depth_come_from_pushed_frames_as_new_dicts(rest, stream):
    stream.script("/ws", exchange="binance", push=[json.dumps(TICKER), json.dumps(DEPTH)])
    rest.script("/api/v3/ping", json_reply({}))
    a = ex.BinanceAdapter(config("binance", rest.url, stream.url + "/ws"))
    assert a.get_ticker("BTCUSDT") is None and a.get_depth("BTCUSDT") is None
    a.subscribe(["BTCUSDT"])
    a.connect()
    for _ in range(200):  # bounded: frames are read only while a blocking call runs
        if a.get_ticker("BTCUSDT") and a.get_depth("BTCUSDT"):
            break
        a.subscribe([])
        time.sleep(0.01)
    ticker, depth = a.get_ticker("BTCUSDT"), a.get_depth("BTCUSDT")
    assert list(ticker) == ["symbol", "bid", "ask", "last", "volume_24h", "timestamp"]
    assert (ticker["bid"], ticker["last"], ticker["volume_24h"]) == ("67000.10", "67000.15", "0.00100000")
    assert RFC3339.match(ticker["timestamp"])
    assert list(depth) == ["symbol", "bids", "asks", "timestamp"]
    assert (depth["bids"], depth["asks"]) == ([["67000.10", "1.500"], ["66999.00", "0.010"]], [])
    again = a.get_depth("BTCUSDT")
    assert again == depth and again is not depth and again["bids"] is not depth["bids"]
    depth["bids"].clear()
    assert a.get_depth("BTCUSDT")["bids"]  # the cache is not the returned list
    assert a.get_ticker("btcusdt") is None  # case-sensitive key
    a.disconnect()


@pytest.mark.parametrize("method", ["get_ticker", "get_depth"])
def test_snapshot_read_argument_errors(rest, method):
    a = adapter("binance", rest)
    assert raised(lambda: getattr(a, method)(5)) == (
        TypeError, ("argument 'symbol': 'int' object is not an instance of 'str'",))
    assert raised(lambda: getattr(a, method)())[0] is TypeError
    assert getattr(a, method)(symbol="BTCUSDT") is None


# ---- balances ----

@pytest.mark.parametrize("which,path,reply,expected", [
    ("binance", "/api/v3/account",
     {"balances": [{"asset": "BTC", "free": "0.00000000", "locked": "0.10000000"},
                   {"asset": "BAD", "free": "x", "locked": "1"}]},
     {"BTC": {"currency": "BTC", "available": "0.00000000", "locked": "0.10000000"}}),
    ("binance", "/api/v3/account", {"balances": []}, {}),
    ("okx", "/api/v5/account/balance",
     {"code": "0", "data": [{"details": [{"ccy": "USDT", "availBal": "10.50", "frozenBal": "0"},
                                         {"ccy": "BTC", "availBal": "1", "frozenBal": "0.0100"},
                                         {"ccy": "BIG", "availBal": "79228162514264337593543950335",
                                          "frozenBal": "-0.0000000000000000000000000001"}]}]},
     {"USDT": {"currency": "USDT", "available": "10.50", "locked": "0"},
      "BIG": {"currency": "BIG", "available": "79228162514264337593543950335",
              "locked": "-0.0000000000000000000000000001"},
      "BTC": {"currency": "BTC", "available": "1", "locked": "0.0100"}}),
])
def test_balances_before_connect(rest, which, path, reply, expected):
    rest.script(path, json_reply(reply))
    got = adapter(which, rest).get_balance()
    assert got == expected and all(list(v) == ["currency", "available", "locked"] for v in got.values())
    assert paths(rest) == [path]


@pytest.mark.parametrize("which,path,reply,message", [
    ("binance", "/api/v3/account", {"canTrade": True}, "[ParseError] parse error: missing balances"),
    ("okx", "/api/v5/account/balance", {"code": "0", "data": [{}]}, "[ParseError] parse error: missing balance details"),
])
def test_balance_reply_without_its_list_is_a_parse_error(rest, which, path, reply, message):
    rest.script(path, json_reply(reply))
    assert raised(adapter(which, rest).get_balance) == (ex.ExchangeError, ("ParseError", message))


# ---- positions and account ----

def test_binance_positions_rows_and_failures(rest):
    rest.script("/fapi/v2/positionRisk", json_reply([
        {"symbol": "BTCUSDT", "positionAmt": "-0.010", "entryPrice": "0.0100", "unRealizedProfit": "-1.50"},
        {"symbol": "ETHUSDT", "positionAmt": "0.000", "entryPrice": "1", "unRealizedProfit": "0"}]),
        json_reply({"code": -2015, "msg": "Invalid API-key"}, status=401))
    a = adapter("binance", rest)
    assert a.get_positions() == [{"symbol": "BTCUSDT", "side": "Sell", "quantity": "0.010",
                                  "avg_entry_price": "0.0100", "unrealized_pnl": "-1.50"}]
    # a failed read is an error, never an empty account
    assert raised(a.get_positions) == (ex.ExchangeError, ("ApiError", "[ApiError] api error: code=-2015, "
                                                                      "msg=Invalid API-key"))
    port = rest.port
    rest.stop()
    assert raised(ex.BinanceAdapter(config("binance", f"http://127.0.0.1:{port}", "ws://x")).get_positions)[1][0] \
        == "Network"


def test_empty_position_endpoint_sends_nothing_on_binance(rest):
    assert adapter("binance", rest, position_endpoint="").get_positions() == []
    assert paths(rest) == []
    with pytest.raises(TypeError):
        adapter("binance", rest).get_positions(1)


def test_okx_positions_use_their_own_default_path(rest):
    rest.script("/api/v5/account/positions", json_reply({"code": "0", "data": [
        {"instId": "BTC-USDT-SWAP", "pos": "-2", "posSide": "long", "avgPx": "65000.0", "upl": "3.5"}]}))
    assert adapter("okx", rest).get_positions() == [{"symbol": "BTC-USDT-SWAP", "side": "Buy", "quantity": "2",
                                                     "avg_entry_price": "65000.0", "unrealized_pnl": "3.5"}]
    assert okx_body(rest.requests()[0]) == {}


@pytest.mark.parametrize("which,replies,mode", [
    ("binance", {"/fapi/v2/account": {"totalWalletBalance": "100.50", "availableBalance": "90",
                                      "totalUnrealizedProfit": "0.0100", "totalInitialMargin": "10.5",
                                      "totalMaintMargin": "1"},
                 "/fapi/v1/positionSide/dual": {"dualSidePosition": True}}, "Hedge"),
    ("okx", {"/api/v5/account/balance": {"code": "0", "data": [{"totalEq": "100.50", "imr": "10.5", "mmr": "1",
                                                                "upl": "0.0100"}]},
             "/api/v5/account/config": {"code": "0", "data": [{"posMode": "long_short_mode"}]}}, "Hedge"),
    ("okx", {"/api/v5/account/balance": {"code": "0", "data": [{"totalEq": "100.50", "imr": "10.5", "mmr": "1",
                                                                "upl": "0.0100"}]},
             "/api/v5/account/config": {"code": "0", "data": [{"posMode": "net_mode"}]}}, "Net"),
])
def test_account_info_dict(rest, which, replies, mode):
    for path, reply in replies.items():
        rest.script(path, json_reply(reply))
    before = int(time.time() * 1000)
    info = adapter(which, rest).get_account_info()
    assert list(info) == ["total_balance", "available_balance", "unrealized_pnl", "margin_used", "initial_margin",
                          "maintenance_margin", "position_mode", "as_of_ms"]
    assert (info["total_balance"], info["unrealized_pnl"], info["position_mode"]) == ("100.50", "0.0100", mode)
    assert info["margin_used"] == info["initial_margin"] == "10.5"
    assert info["available_balance"] == ("90" if which == "binance" else "90.00")
    assert before <= info["as_of_ms"] <= int(time.time() * 1000) + 1


def test_okx_account_with_empty_balance_data_is_a_parse_error(rest):
    rest.script("/api/v5/account/balance", json_reply({"code": "0", "data": []}))
    assert raised(adapter("okx", rest).get_account_info) == (
        ex.ExchangeError, ("ParseError", "[ParseError] parse error: balance: empty data"))


# ---- settings ----

SYMBOL = 'BTC&leverage=1"x'


def test_binance_settings_as_received(rest):
    for path in ("/fapi/v1/leverage", "/fapi/v1/marginType", "/fapi/v1/positionSide/dual"):
        rest.script(path, json_reply({"code": 200, "msg": "success"}))
    a = adapter("binance", rest)
    assert a.set_leverage(SYMBOL, True) is None  # True is 1
    a.set_margin_type(symbol=SYMBOL, margin_type="ISOLATED")
    a.set_position_mode(numpy.bool_(True))
    a.set_position_mode(False)
    got = [(split_target(r)[0], binance_params(r)) for r in rest.requests()]
    assert [(p, {k: v for k, v in q.items() if k not in ("timestamp", "signature")}) for p, q in got] == [
        ("/fapi/v1/leverage", {"symbol": SYMBOL, "leverage": "1"}),
        ("/fapi/v1/marginType", {"symbol": SYMBOL, "marginType": "ISOLATED"}),
        ("/fapi/v1/positionSide/dual", {"dualSidePosition": "true"}),
        ("/fapi/v1/positionSide/dual", {"dualSidePosition": "false"}),
    ]


def test_okx_settings_as_received(rest):
    rest.script("/api/v5/account/set-leverage", json_reply({"code": "0", "data": [{}]}))
    rest.script("/api/v5/account/set-position-mode", json_reply({"code": "0", "data": [{}]}))
    a = adapter("okx", rest)
    a.set_leverage(SYMBOL, 20)
    a.set_position_mode(True)
    bodies = [(split_target(r)[0], okx_body(r)) for r in rest.requests()]
    assert bodies == [("/api/v5/account/set-leverage", {"instId": SYMBOL, "lever": "20", "mgnMode": "cross"}),
                      ("/api/v5/account/set-position-mode", {"posMode": "long_short_mode"})]


@pytest.mark.parametrize("call,exc,text", [
    (lambda a: a.set_leverage("BTCUSDT", 0), ex.ExchangeError,
     ("OrderRejected", "[OrderRejected] order rejected: leverage 0 out of range 1..=125")),
    (lambda a: a.set_leverage("BTCUSDT", 126), ex.ExchangeError,
     ("OrderRejected", "[OrderRejected] order rejected: leverage 126 out of range 1..=125")),
    (lambda a: a.set_leverage("BTCUSDT", 256), OverflowError, ("out of range integral type conversion attempted",)),
    (lambda a: a.set_leverage("BTCUSDT", -1), OverflowError, ("out of range integral type conversion attempted",)),
    (lambda a: a.set_leverage("BTCUSDT", 20.0), TypeError, None),
    (lambda a: a.set_leverage(5, 20), TypeError, ("argument 'symbol': 'int' object is not an instance of 'str'",)),
    (lambda a: a.set_margin_type("BTCUSDT", "CROSSED"), ValueError,
     ("invalid margin type: crossed (expected 'isolated' or 'cross')",)),
    (lambda a: a.set_margin_type("BTCUSDT", 1), TypeError, None),
    (lambda a: a.set_position_mode(1), TypeError, ("argument 'hedge_mode': 'int' object is not an instance of 'bool'",)),
    (lambda a: a.set_position_mode(None), TypeError, None),
])
@pytest.mark.parametrize("which", ["binance", "okx"])
def test_setting_refusals_send_nothing(rest, which, call, exc, text):
    kind, args = raised(lambda: call(adapter(which, rest)))
    assert kind is exc
    if text is None:
        assert args[0].startswith("argument '")
    else:
        assert args == text
    assert paths(rest) == []


@pytest.mark.parametrize("status,code", [(429, "RateLimited"), (400, "ApiError")])
def test_refused_setting_codes(rest, status, code):
    rest.script("/fapi/v1/leverage", json_reply({"code": -4028, "msg": "Leverage 20 is not valid"}, status=status))
    assert raised(lambda: adapter("binance", rest).set_leverage("BTCUSDT", 20))[1][0] == code


# ---- statistics ----

def test_binance_statistics_dicts(rest):
    rest.script("/fapi/v1/premiumIndex", json_reply({
        "symbol": "BTCUSDT", "markPrice": "11793.63104562", "indexPrice": "11781.80495970",
        "lastFundingRate": "0.00038246", "nextFundingTime": 1597392000000, "time": 1597370495002}))
    rest.script("/fapi/v1/openInterest", json_reply({"openInterest": "10659.509", "symbol": "BTCUSDT",
                                                     "time": 1589437530011}))
    rest.script("/futures/data/globalLongShortAccountRatio", json_reply([{"symbol": "BTCUSDT",
                                                                          "timestamp": 1583139600000}]))
    rest.script("/fapi/v1/leverageBracket", json_reply({"symbol": "btcusdt", "brackets": [
        {"bracket": 1, "initialLeverage": 300, "notionalCap": "50000.50", "maintMarginRatio": "0.0040"}]}))
    a = adapter("binance", rest)
    funding = a.get_funding_rate("btcusdt")
    assert list(funding) == ["symbol", "rate", "next_funding_ms", "mark_price", "index_price"]
    assert (funding["symbol"], funding["rate"]) == ("btcusdt", "0.00038246")
    interest = a.get_open_interest(symbol="btcusdt")
    assert list(interest) == ["symbol", "contracts", "notional", "timestamp_ms"]
    assert (interest["contracts"], interest["notional"]) == (10659, "0")  # the integer part of 10659.509
    assert a.get_long_short_ratio("btcusdt") == {"symbol": "btcusdt", "long_ratio": 0.5, "short_ratio": 0.5,
                                                 "long_short_ratio": 1.0, "timestamp_ms": 1583139600000}
    assert a.get_leverage_brackets("btcusdt") == [{"bracket": 1, "min_leverage": 1, "max_leverage": 255,
                                                   "max_notional": "50000.50", "maint_margin_ratio": "0.0040"}]
    assert binance_params(rest.requests()[-1])["symbol"] == "btcusdt"  # signed, sent as given


def test_binance_bracket_number_keeps_its_low_32_bits(rest):
    rest.script("/fapi/v1/leverageBracket", json_reply({"symbol": "BTCUSDT", "brackets": [
        {"bracket": 4294967297, "initialLeverage": 20}, {"bracket": 4294967295}, {"bracket": 18446744073709551615}]}))
    brackets = adapter("binance", rest).get_leverage_brackets("BTCUSDT")
    assert [b["bracket"] for b in brackets] == [1, 4294967295, 4294967295]


@pytest.mark.parametrize("row, expected", [
    ({"longRatio": "0.75", "shortRatio": "0.25", "ts": "1700000000000"}, (0.75, 0.25, 3.0, 1700000000000)),
    ({"longRatio": 2, "ts": "5"}, (2.0, 0.5, 4.0, 5)),
    ({"longRatio": "0.6", "shortRatio": "0"}, (0.6, 0.0, 1.0, 0)),
    ({"longRatio": "nan", "shortRatio": "-1", "ts": 7}, (0.5, 0.5, 1.0, 0)),
])
def test_okx_long_short_rows_in_object_form_read_the_first_row(rest, row, expected):
    rest.script("/api/v5/rubik/stat/contracts/long-short-account-ratio",
                json_reply({"code": "0", "data": [row, {"longRatio": "9", "shortRatio": "1", "ts": "9"}]}))
    r = adapter("okx", rest).get_long_short_ratio("BTC-USDT")
    assert (r["long_ratio"], r["short_ratio"], r["long_short_ratio"], r["timestamp_ms"]) == expected


def test_okx_statistics_errors_and_empty_brackets(rest):
    rest.script("/api/v5/public/funding-rate", json_reply({"code": "0", "data": []}))
    rest.script("/api/v5/public/position-tiers", json_reply({"code": "0", "data": []}))
    a = adapter("okx", rest)
    assert raised(lambda: a.get_funding_rate("BTC-USDT-SWAP")) == (
        ex.ExchangeError, ("ParseError", "[ParseError] parse error: fundingRate: empty data"))
    assert a.get_leverage_brackets("BTC-USDT-SWAP") == []
    assert raised(lambda: a.get_open_interest(5))[0] is TypeError
