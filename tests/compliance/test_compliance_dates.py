"""Trade times and report periods of every four-digit year: read, stored, written back and compared as instants."""
import pytest

from compliance_support import trade
from kelvo_zudar._native import explain

# (given text, the UTC time text it is stored and shown as)
TIMES = [
    ("0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"),
    ("0000-03-01T00:00:00.5+00:30", "0000-02-29T23:30:00.500Z"),     # year 0 is a leap year
    ("1600-07-04T12:00:00.000000001Z", "1600-07-04T12:00:00.000000001Z"),
    ("1677-09-21T00:12:43.145224191Z", "1677-09-21T00:12:43.145224191Z"),   # one below the 64-bit nanosecond range
    ("2262-04-11T23:47:16.854775808Z", "2262-04-11T23:47:16.854775808Z"),   # one above it
    ("2024-05-17T18:00:00.120+08:00", "2024-05-17T10:00:00.120Z"),
    ("9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"),
    ("9999-12-31T23:00:00-00:59", "9999-12-31T23:59:00Z"),
]


@pytest.mark.parametrize("given, stored", TIMES)
def test_any_four_digit_year_round_trips(module, given, stored):
    module.record_trade(trade(execution_time=given, settlement_time=given))
    (record,) = module.query_trades({})
    assert record["execution_time"] == stored and record["settlement_time"] == stored


@pytest.mark.parametrize("text", ["9999-12-31T23:59:59-01:00", "0000-01-01T00:00:00+00:01"])
def test_an_offset_that_leaves_the_four_digit_years_is_out_of_range(module, text):
    with pytest.raises(ValueError) as e:
        module.record_trade(trade(execution_time=text))
    assert e.value.args == ("invalid execution_time RFC3339: input is out of range",)
    with pytest.raises(ValueError) as e:
        module.get_trade_stats(text, "2024-01-01T00:00:00Z")
    assert e.value.args == ("invalid start_time RFC3339: input is out of range",)


def test_times_beyond_the_nanosecond_range_select_and_order_as_instants(module):
    for given, _ in TIMES:
        module.record_trade(trade(execution_time=given, symbol=given[:4]))
    before = module.query_trades({"end_time": "1677-09-21T00:12:43.145224192Z"})
    assert [t["symbol"] for t in before] == ["0000", "0000", "1600", "1677"]
    after = module.query_trades({"start_time": "2262-04-11T23:47:16.854775808Z"})
    assert [t["symbol"] for t in after] == ["2262", "9999", "9999"]
    stats = module.get_trade_stats("0000-01-01T00:00:00Z", "1699-12-31T23:59:59Z")
    assert stats["total_trades"] == 4
    assert module.generate_monthly_report(1600, 7)["total_trades"] == 1
    assert module.generate_annual_report(9999, 1000.0)["year"] == 9999
    assert module.generate_daily_report("0000-02-29", 0.0)["total_trades"] == 1


def test_decision_report_periods_of_any_four_digit_year():
    r = explain.ReportGenerator.generate_decision_report("r", [], "0001-01-01T00:00:00.9+01:00",
                                                        "9999-12-31T23:59:59Z")
    assert "0000-12-31 23:00:00 ~ 9999-12-31 23:59:59" in r.markdown_content
