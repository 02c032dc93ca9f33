#!/usr/bin/env bash
# The data suites under AddressSanitizer (and LeakSanitizer for the native tests): an ASan build of the extension and
# the native tests in its own directory, then pytest with the sanitizer runtime preloaded into the interpreter.
set -euo pipefail
cd "$(dirname "$0")/../.."
PY=${PYTHON:-python3}
CMAKE=$(command -v cmake || $PY -c 'import cmake, os; print(os.path.join(cmake.CMAKE_BIN_DIR, "cmake"))')
BUILD=${KELVO_ASAN_BUILD_DIR:-build-asan}
FLAGS="-fsanitize=address -fno-omit-frame-pointer -g"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
"$CMAKE" -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_TESTS=ON -DCMAKE_CXX_FLAGS="$FLAGS" \
  -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address \
  -DPython_EXECUTABLE="$(command -v $PY)" >/dev/null
"$CMAKE" --build "$BUILD" -j "${KELVO_JOBS:-$(nproc)}" --target _native kelvo_native_tests
"$BUILD"/kelvo_native_tests --gtest_filter='Data*'
# The interpreter itself is not instrumented: preload the runtime, and leave leak checks to the native run (the
# interpreter keeps much memory until exit by design). libstdc++ is preloaded too, so the runtime finds the real
# exception-throwing entry point it intercepts.
PKG=$(mktemp -d)
trap 'rm -rf "$PKG"' EXIT
cp -r python/kelvo_zudar "$PKG"/
rm -f "$PKG"/kelvo_zudar/_native*.so
cp "$BUILD"/_native*.so "$PKG"/kelvo_zudar/
LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)" ASAN_OPTIONS=detect_leaks=0 PYTHONPATH="$PKG" \
  $PY -m pytest tests/data -q -s -p no:cacheprovider
