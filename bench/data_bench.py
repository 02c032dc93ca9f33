"""Market data from Python over 1,000,000 ticks: loads through DataService (checksum included), the checksum against a
Python hashlib loop over the same row texts, to_arrow_table against pyarrow.Table.from_pydict on the same lists,
iter_ticks, by_time_range keeping half the rows, and the cache hit of load at 1,000 and 1,000,000 rows.
One line per figure: name, operations, seconds, ops/s (rows per second, or loads per second for the hits)."""
import gc
import hashlib
import time
from datetime import datetime, timezone

from _report import report

import pyarrow as pa

from kelvo_zudar._native import data

N = 1_000_000
UTC = timezone.utc
STEP = 1_000


def price(i):
    return 100.0 + (i % 5000) * 0.01


def request(symbol, source="m"):
    return data.DataRequest(symbol, datetime(2026, 1, 1, tzinfo=UTC), datetime(2026, 1, 2, tzinfo=UTC),
                            data.Frequency.Tick, ["price"], source)


def best(fn, repeat=3):
    """The fastest of `repeat` runs (machines here are shared and noisy); returns (seconds, result)."""
    out, times = None, []
    for _ in range(repeat):
        out = None  # the previous result is freed here, not inside the next timed call
        gc.collect()
        t0 = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - t0)
    return min(times), out


def float_text(v):
    """The row-text float form for the finite values of this data set: shortest digits, whole numbers bare."""
    r = repr(v)
    return r[:-2] if r.endswith(".0") else r


def python_checksum(ts, prices, qtys, sides):
    h = hashlib.sha256()
    for t, p, q, s in zip(ts, prices, qtys, sides):
        word = "Buy" if s.lower() in ("buy", "b") else "Sell"
        h.update(f'{t}|{float_text(p)}|{float_text(q)}|"{word}";'.encode())
    return h.hexdigest()


def main():
    source = data.MockSource.with_tick_series("m", N, STEP, price)
    svc = data.DataService.new().register_source(source).with_cache_capacity(8)

    counter = iter(range(10**9))
    secs, ds = best(lambda: svc.load(request(f"MISS{next(counter)}")))
    report("data.load miss (batches + checksum), rows", N, secs)

    # The checksum alone: last_n(len) rebuilds the same rows' dataset without copying column data.
    secs_native, same = best(lambda: ds.last_n(ds.len))
    assert same.checksum == ds.checksum
    table = ds.to_arrow_table()
    cols = table.to_pydict()
    ts, prices, qtys, sides = cols["timestamp"], cols["price"], cols["quantity"], cols["side"]
    secs_py, digest = best(lambda: python_checksum(ts, prices, qtys, sides), repeat=1)
    assert digest == ds.checksum, "the Python row texts disagree with the native checksum"
    report("data.checksum native (Dataset.last_n), rows", N, secs_native)
    report("data.checksum Python hashlib loop, rows", N, secs_py)
    print(f"{'  checksum speed-up':<58} {secs_py / secs_native:>9.1f}x")

    secs_native, t1 = best(ds.to_arrow_table, repeat=15)  # a few ms each: more rounds to see past the noise
    t2 = ds.to_arrow_table()
    same_buffers = all(
        a.buffers()[k].address == b.buffers()[k].address
        for name in ("timestamp", "price", "quantity", "side")
        for a, b in zip(t1.column(name).chunks, t2.column(name).chunks)
        for k in range(1, len(a.buffers()))
    )
    assert same_buffers, "to_arrow_table copied column data"
    assert t1.equals(pa.Table.from_batches([ds.to_arrow(i) for i in range(ds.num_batches)])), "not the batches' table"
    secs_py, t3 = best(lambda: pa.Table.from_pydict(
        {"timestamp": ts, "price": prices, "quantity": qtys, "side": sides}))
    assert t3.num_rows == t1.num_rows
    report("data.to_arrow_table, rows", N, secs_native)
    report("pyarrow.Table.from_pydict (same lists), rows", N, secs_py)
    print(f"{'  to_arrow_table speed-up (buffers shared: ' + str(same_buffers) + ')':<58} {secs_py / secs_native:>9.1f}x")

    secs, ticks = best(ds.iter_ticks)
    assert len(ticks) == N
    del ticks
    report("data.iter_ticks, rows", N, secs)

    half = (N // 2) * STEP
    secs, window = best(lambda: ds.by_time_range(0, half - 1))
    assert window.len == N // 2
    report("data.by_time_range keeping half, input rows", N, secs)

    for rows in (1_000, 1_000_000):
        src = data.MockSource.with_tick_series("h", rows, STEP, price)
        hsvc = data.DataService().register_source(src)
        req = request("HIT", "h")
        hsvc.load(req)
        loads = 200_000
        load = hsvc.load

        def hits():
            for _ in range(loads):
                load(req)

        secs, _ = best(hits)
        report(f"data.load cache hit ({rows:,} rows), loads", loads, secs)
        print(f"{'  per hit':<58} {secs / loads * 1e6:>9.3f} us")


if __name__ == "__main__":
    main()
