"""Dataset: checksums from the row-text rule, batch splits, slices and time windows, identity, DataType, SchemaField."""
import hashlib
import re
from decimal import Decimal

import pytest

from conftest import load, request, series

EMPTY_SHA = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"


def float_text(v):
    """Shortest round-trip digits, positional, whole numbers bare, -0, NaN, inf, -inf."""
    if v != v:
        return "NaN"
    if v in (float("inf"), float("-inf")):
        return "inf" if v > 0 else "-inf"
    text = format(Decimal(repr(v)), "f")
    return text[:-2] if text.endswith(".0") else text


def checksum(rows):
    h = hashlib.sha256()
    for ts, price, qty, side in rows:
        h.update(f'{ts}|{float_text(price)}|{float_text(qty)}|"{"Buy" if side == 0 else "Sell"}";'.encode())
    return h.hexdigest()


def dataset_of(data, rows, name="r"):
    return load(data.MockSource.with_rows(name, [data.Tick(*r) for r in rows]))


@pytest.mark.parametrize("rows, stored", [
    ([(5, 100.5, 10.0, 0)], None),
    ([(-7, 1e21, -0.0, 1), (0, 1e-7, 2.5e-5, 7)], None),
    ([(1, -0.0, 123456789.123456, 0), (2, 0.1, -3.75, 1)], None),
    # Non-finite inputs are stored as the tick rules make them: the checksum covers the stored values.
    ([(1, float("nan"), float("inf"), 0), (2, float("-inf"), float("nan"), 1)], [(1, 0.0, 0.0, 0), (2, 0.0, 0.0, 1)]),
])
def test_checksum_is_the_sha256_of_the_row_texts(data, rows, stored):
    ds = dataset_of(data, rows)
    assert ds.checksum == checksum(stored or rows)


def test_checksum_of_the_documented_row(data):
    assert checksum([(5, 100.5, 10.0, 0)]) == hashlib.sha256(b'5|100.5|10|"Buy";').hexdigest()
    assert dataset_of(data, [(5, 100.5, 10.0, 0)]).checksum == hashlib.sha256(b'5|100.5|10|"Buy";').hexdigest()


@pytest.mark.parametrize("count, sizes", [(0, []), (1024, [1024]), (1025, [1024, 1]), (2500, [1024, 1024, 452])])
def test_batches_hold_1024_rows(data, count, sizes):
    ds = load(series(count=count, fn=lambda i: 1.0 + i * 0.5))
    assert ds.num_batches == len(sizes) and ds.len == count == len(ds)
    assert [ds.to_arrow(i).num_rows for i in range(ds.num_batches)] == sizes
    assert ds.is_empty is (count == 0)
    assert ds.checksum == checksum((i * 1_000_000, 1.0 + i * 0.5, 1.0, 0) for i in range(count))
    assert [t.ts_ns for t in ds.iter_ticks()] == [i * 1_000_000 for i in range(count)]


@pytest.fixture
def ds2500(data):
    return load(series(count=2500, step=10, fn=lambda i: 1.0 + i))


def sizes(ds):
    return [ds.to_arrow(i).num_rows for i in range(ds.num_batches)]


@pytest.mark.parametrize("op, n, expected_sizes, first", [
    ("skip", 1030, [1018, 452], 1030),
    ("skip", 0, [1024, 1024, 452], 0),
    ("skip", 2500, [], None),
    ("skip", 2**64 - 1, [], None),
    ("take", 0, [], None),
    ("take", 1030, [1024, 6], 0),
    ("take", 2500, [1024, 1024, 452], 0),
    ("last_n", 10, [10], 2490),
    ("last_n", 1500, [24, 1024, 452], 1000),
    ("last_n", 5000, [1024, 1024, 452], 0),
])
def test_slices(ds2500, op, n, expected_sizes, first):
    out = getattr(ds2500, op)(n)
    assert sizes(out) == expected_sizes
    ticks = out.iter_ticks()
    assert len(ticks) == sum(expected_sizes)
    if ticks:
        assert ticks[0].ts_ns == first * 10
        assert [t.ts_ns for t in ticks] == list(range(first * 10, (first + len(ticks)) * 10, 10))
    assert out.checksum == checksum((t.ts_ns, t.price, t.qty, t.side) for t in ticks)
    assert out.id != ds2500.id and out.source == ds2500.source
    assert out.request.to_dict() == ds2500.request.to_dict()


@pytest.mark.parametrize("start, end, expected", [
    (100, 200, list(range(100, 201, 10))),  # both bounds inclusive
    (105, 105, []),
    (10230, 10250, [10230, 10240, 10250]),  # across a batch boundary
    (10, 5, []),
    (-(2**63), 2**63 - 1, list(range(0, 25000, 10))),
])
def test_by_time_range(ds2500, start, end, expected):
    out = ds2500.by_time_range(start, end)
    assert [t.ts_ns for t in out.iter_ticks()] == expected
    assert out.num_batches == (0 if not expected else len(out.to_arrow_table().to_batches()))
    assert out.source == "m" and out.request.symbol == "BTCUSDT"
    assert out.checksum == (checksum((t, 1.0 + t // 10, 1.0, 0) for t in expected) if expected else EMPTY_SHA)


def test_by_time_range_keeps_every_row_at_an_equal_time(data):
    ds = dataset_of(data, [(1, 1.0, 1.0, 0), (2, 2.0, 1.0, 1), (2, 3.0, 1.0, 0), (3, 4.0, 1.0, 0)])
    assert [t.price for t in ds.by_time_range(2, 2).iter_ticks()] == [2.0, 3.0]


def test_identity_time_and_copies(data, ds2500):
    assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", ds2500.id)
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00", ds2500.loaded_at)
    same = ds2500.last_n(ds2500.len)
    assert same.checksum == ds2500.checksum and same.id != ds2500.id
    assert ds2500.request is not ds2500.request
    assert hash(ds2500) == hash(ds2500) and ds2500 != same
    assert repr(ds2500) == f"Dataset(source=m, len=2500, num_batches=3, checksum={ds2500.checksum[:8]})"
    empty = ds2500.take(0)
    assert (empty.is_empty, empty.checksum, repr(empty)) == (True, EMPTY_SHA,
                                                             "Dataset(source=m, len=0, num_batches=0, checksum=e3b0c442)")
    assert empty.iter_ticks() == [] and empty.ticks() == []
    with pytest.raises(TypeError):
        data.Dataset()


def test_ticks_and_iter_ticks_read_rows_back(data):
    ds = dataset_of(data, [(1, 100.5, -2.0, 0), (2, -0.0, 3.0, 9)])
    for rows in (ds.iter_ticks(), ds.ticks()):
        assert [(t.ts_ns, t.price, t.qty, t.side) for t in rows] == [(1, 100.5, -2.0, 0), (2, -0.0, 3.0, 1)]
        assert all(type(t) is data.Tick for t in rows)


@pytest.mark.parametrize("call, exc, text", [
    (lambda ds: ds.to_arrow(3), IndexError, "batch index 3 out of range (num_batches=3)"),
    (lambda ds: ds.to_arrow(-1), OverflowError, None),
    (lambda ds: ds.take(-1), OverflowError, None),
    (lambda ds: ds.skip("1"), TypeError, "argument 'n': 'str' object cannot be interpreted as an integer"),
    (lambda ds: ds.by_time_range(0, 2**63), OverflowError, None),
    (lambda ds: ds.by_time_range(0.0, 1), TypeError,
     "argument 'start_ts_ns': 'float' object cannot be interpreted as an integer"),
])
def test_dataset_argument_errors(ds2500, call, exc, text):
    with pytest.raises(exc) as e:
        call(ds2500)
    if text:
        assert e.value.args == (text,)


DTYPES = [("F64", 0, "f64"), ("I64", 1, "i64"), ("Bool", 2, "bool"), ("String", 3, "string"),
          ("Timestamp", 4, "timestamp")]


@pytest.mark.parametrize("name, number, text", DTYPES)
def test_data_type_members(data, name, number, text):
    t = getattr(data.DataType, name)
    assert (int(t), str(t), t.value, repr(t)) == (number, text, text, f"DataType({text})")
    assert t == number and t == t and t != text
    assert data.SchemaField("x", text).dtype is t


def test_data_type_and_schema_field_rules(data):
    T = data.DataType
    assert [n for n in vars(T) if n in {d[0] for d in DTYPES}] == [d[0] for d in DTYPES]
    assert T.I64 == True and T.F64 == False and T.F64 != T.I64  # noqa: E712
    with pytest.raises(TypeError):
        T.F64 < T.I64
    with pytest.raises(TypeError):
        hash(T.F64)
    with pytest.raises(TypeError):
        T()
    with pytest.raises(ValueError) as e:
        data.SchemaField("x", "F64")
    assert e.value.args == ("unknown dtype: F64 (expected one of: f64/i64/bool/string/timestamp)",)
    with pytest.raises(TypeError) as e:
        data.SchemaField("x", T.F64)
    assert e.value.args == ("argument 'dtype': 'DataType' object is not an instance of 'str'",)
    assert repr(data.SchemaField('a"b', "bool")) == 'SchemaField(name="a\\"b", dtype=bool)'


def test_dataset_schema(data, ds2500):
    fields = ds2500.schema()
    assert [(f.name, f.dtype) for f in fields] == [("timestamp", data.DataType.I64), ("price", data.DataType.F64),
                                                   ("quantity", data.DataType.F64), ("side", data.DataType.String)]
    assert fields[0].dtype is data.DataType.I64 and fields[3].dtype is data.DataType.String
    assert repr(fields[0]) == 'SchemaField(name="timestamp", dtype=i64)'


def test_documentation_texts(data):
    D = data.Dataset
    assert D.len.__doc__ == "总行数(所有 `batches.num_rows()` 求和)。"
    assert D.checksum.__doc__ == "SHA256 校验和(64 字符 hex)。"
    assert D.by_time_range.__text_signature__ == "($self, start_ts_ns, end_ts_ns)"
    assert D.to_arrow.__text_signature__ == "($self, index)"
    assert data.SchemaField.__text_signature__ == "(name, dtype)"
    assert data.DataType.value.__doc__ == "序列化为稳定字符串(用于 JSON / 配置 / 跨语言协议)。"
