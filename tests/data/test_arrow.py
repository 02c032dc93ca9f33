"""The hand-over to pyarrow: real round trips through the Arrow C data interface, buffer sharing and lifetimes, the
capsule protocol, and to_arrow_table's exact calls and error texts against a stub pyarrow."""
import gc
import sys
import types

import pyarrow as pa
import pytest

from conftest import load, request, series

SCHEMA = pa.schema([pa.field("timestamp", pa.int64(), nullable=False), pa.field("price", pa.float64(), nullable=False),
                    pa.field("quantity", pa.float64(), nullable=False), pa.field("side", pa.string(), nullable=False)])


@pytest.fixture
def ds(data):
    rows = [data.Tick(i * 10, 1.0 + i, -0.5 * i, i % 2) for i in range(2500)]
    return load(data.MockSource.with_rows("r", rows))


def expected_rows(start, stop):
    return {"timestamp": [i * 10 for i in range(start, stop)], "price": [1.0 + i for i in range(start, stop)],
            "quantity": [-0.5 * i for i in range(start, stop)],
            "side": ["sell" if i % 2 else "buy" for i in range(start, stop)]}


@pytest.mark.parametrize("index, start, stop", [(0, 0, 1024), (2, 2048, 2500)])
def test_batch_round_trip(ds, index, start, stop):
    rb = ds.to_arrow(index)
    rb.validate(full=True)
    assert isinstance(rb, pa.RecordBatch) and rb.schema == SCHEMA
    assert rb.to_pydict() == expected_rows(start, stop)


@pytest.mark.parametrize("op, arg, start, stop", [("skip", 1030, 1030, 2048), ("take", 5, 0, 5), ("last_n", 3, 2497, 2500)])
def test_slices_export_their_window_of_the_shared_buffers(ds, op, arg, start, stop):
    view = getattr(ds, op)(arg)
    rb = view.to_arrow(0)
    rb.validate(full=True)
    assert rb.to_pydict() == expected_rows(start, stop)
    assert rb.column("timestamp").buffers()[1].address == ds.to_arrow(start // 1024).column("timestamp").buffers()[1].address


def test_table_round_trip_shares_buffers(ds):
    t = ds.to_arrow_table()
    t.validate(full=True)
    assert t.schema == SCHEMA and t.num_rows == 2500
    assert [b.num_rows for b in t.to_batches()] == [1024, 1024, 452]
    assert t.to_pydict() == expected_rows(0, 2500)
    again = ds.to_arrow_table()
    for name in SCHEMA.names:
        for a, b in zip(t.column(name).chunks, again.column(name).chunks):
            assert [x.address for x in a.buffers()[1:]] == [x.address for x in b.buffers()[1:]]


def test_empty_dataset_gives_an_empty_table_with_the_four_columns(data):
    t = load(data.MockSource.empty()).to_arrow_table()
    assert t.num_rows == 0 and t.schema == SCHEMA
    t.validate(full=True)


def test_a_batch_outlives_the_dataset_service_and_cache(data):
    svc = data.DataService().register_source(series("m", 3000, fn=lambda i: 0.25 * i))
    ds = svc.load(request())
    rb, table = ds.to_arrow(1), ds.to_arrow_table()
    ctl = svc.cache_control()
    ctl.clear_l1()
    del ds, svc, ctl
    gc.collect()
    filler = [bytearray(8192) for _ in range(2000)]  # reuse freed memory if anything was freed
    rb.validate(full=True)
    assert rb.column("price").to_pylist() == [0.25 * i for i in range(1024, 2048)]
    assert table.column("price").to_pylist()[-1] == 0.25 * 2999
    del filler


def capture_exporter(monkeypatch):
    seen = []
    real = pa.record_batch

    def spy(obj, *args, **kwargs):
        seen.append(obj)
        return real(obj, *args, **kwargs)

    monkeypatch.setattr(pa, "record_batch", spy)
    return seen


def test_capsule_protocol(monkeypatch, ds):
    seen = capture_exporter(monkeypatch)
    ds.to_arrow(1)
    [exporter] = seen
    assert type(exporter).__module__ == "kelvo_zudar._native.data"
    schema_cap = exporter.__arrow_c_schema__()
    assert "arrow_schema" in repr(schema_cap)
    assert pa.schema(exporter) == SCHEMA  # any object offering __arrow_c_schema__
    caps = exporter.__arrow_c_array__(requested_schema=None)
    assert isinstance(caps, tuple) and len(caps) == 2
    rb = pa.RecordBatch._import_from_c_capsule(*caps)
    assert rb.num_rows == 1024 and rb.column("timestamp")[0].as_py() == 10240
    with pytest.raises(pa.ArrowInvalid):
        pa.RecordBatch._import_from_c_capsule(*caps)  # a consumed capsule cannot be imported twice
    # Capsules that are never consumed release their structs on collection.
    for _ in range(100):
        exporter.__arrow_c_array__()
        exporter.__arrow_c_schema__()
    del seen, exporter
    gc.collect()
    assert rb.to_pydict()["timestamp"][:2] == [10240, 10250]


@pytest.fixture
def stub_pyarrow(monkeypatch):
    """A stand-in pyarrow that records what the dataset asks of it."""
    pa_stub = types.ModuleType("pyarrow")
    pa_stub.calls = []

    class Batch:
        def __init__(self, n):
            self.n = n
            self.schema = ("schema-of", n)

    def record_batch(obj):
        schema_cap, array_cap = obj.__arrow_c_array__()  # dropped unconsumed
        pa_stub.calls.append(("record_batch", type(obj).__name__))
        if pa_stub.fail_batch is not None and len(pa_stub.calls) == pa_stub.fail_batch:
            raise KeyError("no batch")
        return Batch(len(pa_stub.calls))

    class Table:
        @staticmethod
        def from_batches(batches, schema=None):
            pa_stub.calls.append(("from_batches", [b.n for b in batches], schema))
            if pa_stub.fail_table:
                raise ValueError("bad table")
            return "TABLE"

    pa_stub.record_batch, pa_stub.Table = record_batch, Table
    pa_stub.fail_batch, pa_stub.fail_table = None, False
    monkeypatch.setitem(sys.modules, "pyarrow", pa_stub)
    return pa_stub


def test_to_arrow_table_calls(stub_pyarrow, ds):
    assert ds.to_arrow_table() == "TABLE"
    assert stub_pyarrow.calls == [("record_batch", "ArrowBatchExporter")] * 4 + [
        ("from_batches", [1, 2, 3], ("schema-of", 4))]
    assert "pa" not in vars(sys.modules["__main__"]) and "tbl" not in vars(sys.modules["__main__"])


def test_to_arrow_table_of_an_empty_dataset_calls(data, stub_pyarrow):
    assert load(data.MockSource.empty()).to_arrow_table() == "TABLE"
    assert stub_pyarrow.calls == [("record_batch", "ArrowBatchExporter"), ("from_batches", [], ("schema-of", 1))]


@pytest.mark.parametrize("empty, text", [(False, "pyarrow.Table: ValueError: bad table"),
                                         (True, "pyarrow.Table from empty: ValueError: bad table")])
def test_to_arrow_table_failure_texts(data, stub_pyarrow, ds, empty, text):
    stub_pyarrow.fail_table = True
    target = load(data.MockSource.empty()) if empty else ds
    with pytest.raises(RuntimeError) as e:
        target.to_arrow_table()
    assert e.value.args == (text,)


def test_record_batch_failures_pass_unchanged(stub_pyarrow, ds):
    stub_pyarrow.fail_batch = 2
    with pytest.raises(KeyError) as e:
        ds.to_arrow_table()
    assert e.value.args == ("no batch",)
    assert len(stub_pyarrow.calls) == 2
    stub_pyarrow.calls.clear()
    stub_pyarrow.fail_batch = 1
    with pytest.raises(KeyError):
        ds.to_arrow(0)


def test_missing_pyarrow_raises_import_error(monkeypatch, data, ds):
    monkeypatch.setitem(sys.modules, "pyarrow", None)
    with pytest.raises(ImportError):
        ds.to_arrow(0)
    with pytest.raises(ImportError):
        ds.to_arrow_table()
    svc = data.DataService().register_source(data.MockSource.empty())
    assert svc.stream("mock", request()) == []  # an empty stream needs no pyarrow
    with pytest.raises(ImportError):
        data.DataService().register_source(series()).stream("m", request())
