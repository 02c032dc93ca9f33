"""The one output line of every Python benchmark: name, operations, seconds, operations per second."""


def report(name: str, ops: int, seconds: float) -> None:
    print(f"{name:<58} {ops:>9} {seconds:>9.4f}s {ops / seconds:>14,.0f} ops/s", flush=True)


def report_ratio(name: str, ratio: float) -> None:
    """A derived figure (one benchmark's rate over another's), in the rate column of the same table."""
    print(f"{name:<58} {'':>9} {'':>10} {ratio:>15.1f}x", flush=True)
