"""pytest plugin of `bash scripts/test.sh --asan`: skips, each with its reason, the tests that cannot run in a process
with the sanitizer runtime preloaded into the interpreter. Loaded only by that command (-p asan_skips)."""
import pytest

# test id prefix (path under tests/, then "::" and the test's name when only some of a file's tests) -> reason
SKIPS = {
    "tests/bind/test_deep_values.py": "its child process gets an environment of its own (no LD_PRELOAD), in which the "
                                      "sanitizer build's module cannot load",
    "tests/fuzz/test_fuzz_callables.py": "its child caps its address space at 3 GB, below the sanitizer's own shadow "
                                         "memory reservation, so the sanitized interpreter cannot start there",
    **{f"tests/ensemble/test_ensemble_values.py::test_impossible_sizes_raise_memory_error[{case}]":
       "the sanitizer's operator new never fails with bad_alloc: a request beyond what it can map ends the process "
       "(sizes the C++ library refuses before allocating still run)"
       for case in ["uniform 2**59", "meta 2**59 x 2**59"]},
}


def pytest_collection_modifyitems(config, items):
    for item in items:
        for prefix, reason in SKIPS.items():
            if item.nodeid.startswith(prefix):
                item.add_marker(pytest.mark.skip(reason=f"sanitizer run: {reason}"))
                break
