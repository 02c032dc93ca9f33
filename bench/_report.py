"""The one output line of every Python benchmark: name, operations, seconds, operations per second."""

import gc
import time


def report(name: str, ops: int, seconds: float) -> None:
    print(f"{name:<58} {ops:>9} {seconds:>9.4f}s {ops / seconds:>14,.0f} ops/s", flush=True)


def report_ratio(name: str, ratio: float) -> None:
    """A derived figure (one benchmark's rate over another's), in the rate column of the same table."""
    print(f"{name:<58} {'':>9} {'':>10} {ratio:>15.1f}x", flush=True)


def timed(fn, *args):
    """Seconds one call of fn(*args) takes with the cycle collector held off, and what it returned."""
    gc.collect()
    gc.disable()
    try:
        t0 = time.perf_counter()
        out = fn(*args)
        return time.perf_counter() - t0, out
    finally:
        gc.enable()
