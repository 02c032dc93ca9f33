"""The one output line of every Python benchmark: name, operations, seconds, operations per second."""


def report(name: str, ops: int, seconds: float) -> None:
    print(f"{name:<58} {ops:>9} {seconds:>9.4f}s {ops / seconds:>14,.0f} ops/s", flush=True)
