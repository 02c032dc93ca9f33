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


def test_table_is_the_table_of_the_exported_batches(ds):
    t = ds.to_arrow_table()
    batches = [ds.to_arrow(i) for i in range(ds.num_batches)]
    assert t.equals(pa.Table.from_batches(batches, schema=batches[0].schema))
    assert t.schema == batches[0].schema and t.schema.metadata is None
    for name in SCHEMA.names:
        chunks = t.column(name).chunks
        assert [c.offset for c in chunks] == [b.column(name).offset for b in batches]
        # no copy: each chunk is the batch's own block
        assert [[x.address for x in c.buffers()[1:]] for c in chunks] == \
            [[x.address for x in b.column(name).buffers()[1:]] for b in batches]


def test_table_of_a_slice_keeps_its_window(ds):
    view = ds.skip(1030).take(1500)
    t = view.to_arrow_table()
    t.validate(full=True)
    assert [b.num_rows for b in t.to_batches()] == [b.num_rows for b in (view.to_arrow(i) for i in range(view.num_batches))]
    assert t.to_pydict() == expected_rows(1030, 2500)


def capture_stream_exporters(monkeypatch):
    seen = []
    real = pa.chunked_array

    def spy(obj, *args, **kwargs):
        seen.append(obj)
        return real(obj, *args, **kwargs)

    monkeypatch.setattr(pa, "chunked_array", spy)
    return seen


def test_stream_capsule_protocol(monkeypatch, ds):
    seen = capture_stream_exporters(monkeypatch)
    ds.to_arrow_table()
    assert len(seen) == 4
    exporter = seen[3]
    assert type(exporter).__module__ == "kelvo_zudar._native.data"
    cap = exporter.__arrow_c_stream__(requested_schema=None)
    assert "arrow_array_stream" in repr(cap)
    column = pa.ChunkedArray._import_from_c_capsule(cap)
    assert column.type == pa.string() and [len(c) for c in column.chunks] == [1024, 1024, 452]
    assert column.to_pylist() == expected_rows(0, 2500)["side"]
    with pytest.raises(pa.ArrowInvalid):
        pa.ChunkedArray._import_from_c_capsule(cap)  # a consumed capsule cannot be imported twice
    # Streams that are never consumed release their batches on collection; imported columns keep theirs.
    first = pa.ChunkedArray._import_from_c_capsule(seen[0].__arrow_c_stream__())
    for _ in range(100):
        exporter.__arrow_c_stream__()
    del seen, exporter, ds
    gc.collect()
    filler = [bytearray(8192) for _ in range(2000)]
    assert first.to_pylist()[:2] == [0, 10] and first.to_pylist()[-1] == 24990
    del filler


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

    def chunked_array(obj):
        stream_cap = obj.__arrow_c_stream__()  # dropped unconsumed
        pa_stub.calls.append(("chunked_array", type(obj).__name__))
        return ("column", len(pa_stub.calls))

    class Schema:
        def __getitem__(self, i):
            return f"field-{i}"

    def schema(obj):
        pa_stub.calls.append(("schema", type(obj).__name__))
        return Schema()

    def nulls(n):
        pa_stub.calls.append(("nulls", n))
        return ("nulls", n)

    class Table:
        def __init__(self, columns):
            self.columns = columns

        @staticmethod
        def from_arrays(arrays, names=None):
            pa_stub.calls.append(("from_arrays", arrays, names))
            if pa_stub.fail_table:
                raise pa_stub.fail_table("bad table")
            return Table(list(arrays))

        def set_column(self, i, field, column):
            pa_stub.calls.append(("set_column", i, field, column))
            return Table(self.columns[:i] + [column] + self.columns[i + 1:])

        def append_column(self, field, column):
            pa_stub.calls.append(("append_column", field, column))
            return Table(self.columns + [column])

    pa_stub.record_batch, pa_stub.chunked_array, pa_stub.schema, pa_stub.nulls, pa_stub.Table = \
        record_batch, chunked_array, schema, nulls, Table
    pa_stub.fail_batch, pa_stub.fail_table = None, False
    monkeypatch.setitem(sys.modules, "pyarrow", pa_stub)
    return pa_stub


def test_to_arrow_table_calls(stub_pyarrow, ds):
    # One hand-over for the whole dataset: no record batch is made in Python, and nothing is left in __main__.
    table = ds.to_arrow_table()
    assert stub_pyarrow.calls == calls(2500)
    assert table.columns == [("column", k) for k in (1, 2, 3, 4)]
    assert "pa" not in vars(sys.modules["__main__"]) and "tbl" not in vars(sys.modules["__main__"])


def test_to_arrow_table_of_an_empty_dataset_calls(data, stub_pyarrow):
    table = load(data.MockSource.empty()).to_arrow_table()
    assert stub_pyarrow.calls == calls(0)
    assert table.columns == [("column", k) for k in (1, 2, 3, 4)]


def calls(rows):
    """One stream per column, the schema, then a table of `rows` nulls whose column the first stream replaces and to
    which the other three are appended (no call validates the chunks again)."""
    return [("chunked_array", "ArrowStreamExporter")] * 4 + [
        ("schema", "ArrowBatchExporter"), ("nulls", rows), ("from_arrays", [("nulls", rows)], ["timestamp"]),
        ("set_column", 0, "field-0", ("column", 1))] + [("append_column", f"field-{k}", ("column", k + 1))
                                                        for k in (1, 2, 3)]


@pytest.mark.parametrize("empty, text", [(False, "pyarrow.Table: ValueError: bad table"),
                                         (True, "pyarrow.Table from empty: ValueError: bad table")])
def test_to_arrow_table_failure_texts(data, stub_pyarrow, ds, empty, text):
    stub_pyarrow.fail_table = ValueError
    target = load(data.MockSource.empty()) if empty else ds
    with pytest.raises(RuntimeError) as e:
        target.to_arrow_table()
    assert e.value.args == (text,)


def test_an_interruption_while_making_the_table_reaches_the_caller(stub_pyarrow, ds):
    stub_pyarrow.fail_table = KeyboardInterrupt
    with pytest.raises(KeyboardInterrupt):
        ds.to_arrow_table()


def test_record_batch_failures_pass_unchanged(stub_pyarrow, ds):
    stub_pyarrow.fail_batch = 1
    with pytest.raises(KeyError) as e:
        ds.to_arrow(0)
    assert e.value.args == ("no batch",)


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
