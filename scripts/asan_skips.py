"""pytest plugin of `bash scripts/test.sh --asan`: skips, each with its reason, the tests that cannot run in a process
with the sanitizer runtime preloaded into the interpreter. Loaded only by that command (-p asan_skips)."""
import pytest

# test id prefix (path under tests/, then "::" and the test's name when only some of a file's tests) -> reason
CHILD = "its child processes import python/'s module, not the sanitizer build, which fails under the preloaded runtime"
SKIPS = {
    "tests/backtest/test_dict_values_that_change_their_dict.py": CHILD,
    "tests/llm/test_module.py": CHILD,
    "tests/examples/test_backtest_demo.py": CHILD,
    "tests/defi/test_shutdown.py": CHILD,
}


def pytest_collection_modifyitems(config, items):
    for item in items:
        for prefix, reason in SKIPS.items():
            if item.nodeid.startswith(prefix):
                item.add_marker(pytest.mark.skip(reason=f"sanitizer run: {reason}"))
                break
