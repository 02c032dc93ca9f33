"""A dataset handed to pyarrow beside PyPI `pyarrow` building the same table itself (bench/peers/requirements.txt,
installed into their own venv by `bash scripts/bench.sh --peers`).

Workload: 1,000,000 ticks (timestamp, price, quantity, side) loaded once through DataService from the mock source
(977 record batches of up to 1,024 rows); the peer gets the same columns before the clock starts, once as Python
lists and once as numpy arrays (side as a list of str in both, as pyarrow takes text).
- ours: `Dataset.to_arrow_table()`, one hand-over through the Arrow C stream interface; the column buffers are the
  dataset's own (shared, not copied);
- pyarrow from lists: `pa.Table.from_pydict` over the four lists;
- pyarrow from numpy: `pa.table` over the three arrays and the side list.
Answer check (asserted before timing): the three tables hold equal columns (same types and values, chunking aside)
and two of our tables share every buffer address. Each figure is the best of several interleaved rounds with the
cycle collector held off; operations are rows; ratios above 1 mean we are faster.
"""

import os
import sys
from datetime import datetime, timezone

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.append(os.path.join(HERE, "..", "..", "python"))

from _report import report, report_ratio, timed  # noqa: E402

from kelvo_zudar._native import data  # noqa: E402

try:
    import numpy as np
    import pyarrow as pa
except ImportError:  # pragma: no cover - the peers venv has them
    pa = None

N = 1_000_000
ROUNDS = 15
NAMES = ("timestamp", "price", "quantity", "side")


def load():
    source = data.MockSource.with_tick_series("m", N, 1_000, lambda i: 100.0 + (i % 5000) * 0.01)
    svc = data.DataService.new().register_source(source).with_cache_capacity(8)
    utc = timezone.utc
    return svc.load(data.DataRequest("PEER", datetime(2026, 1, 1, tzinfo=utc), datetime(2026, 1, 2, tzinfo=utc),
                                     data.Frequency.Tick, ["price"], "m"))


def main():
    if pa is None:
        print("arrow_handover: pyarrow is not installed (bash scripts/bench.sh --peers makes its venv)", flush=True)
        return
    ds = load()
    ours = ds.to_arrow_table()
    cols = ours.to_pydict()
    lists = {name: cols[name] for name in NAMES}
    arrays = {"timestamp": np.array(cols["timestamp"], dtype=np.int64), "price": np.array(cols["price"]),
              "quantity": np.array(cols["quantity"]), "side": cols["side"]}

    from_lists = pa.Table.from_pydict(lists)
    from_numpy = pa.table(arrays)
    for name in NAMES:
        assert ours.column(name).equals(from_lists.column(name)), name
        assert ours.column(name).equals(from_numpy.column(name)), name
    again = ds.to_arrow_table()
    assert all(a.buffers()[k].address == b.buffers()[k].address
               for name in NAMES for a, b in zip(ours.column(name).chunks, again.column(name).chunks)
               for k in range(1, len(a.buffers()))), "to_arrow_table copied column data"
    del ours, again, from_lists, from_numpy

    t_ours = t_lists = t_numpy = float("inf")
    for _ in range(ROUNDS):
        t_ours = min(t_ours, timed(ds.to_arrow_table)[0])
        t_lists = min(t_lists, timed(pa.Table.from_pydict, lists)[0])
        t_numpy = min(t_numpy, timed(pa.table, arrays)[0])
    report("data.Dataset.to_arrow_table, rows", N, t_ours)
    report("pyarrow Table.from_pydict (lists), rows", N, t_lists)
    report("pyarrow table (numpy arrays + side list), rows", N, t_numpy)
    print(f"  to_arrow_table of {N:,} rows: {t_ours * 1e3:.2f} ms", flush=True)
    report_ratio("  hand-over ratio (from lists / ours)", t_lists / t_ours)
    report_ratio("  hand-over ratio (from numpy / ours)", t_numpy / t_ours)


if __name__ == "__main__":
    main()
