#!/usr/bin/env bash
# Builds everything, then runs the Python suite (pytest) and the native suite (CTest/GoogleTest).
# Fails when either suite fails.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
source scripts/python_env.sh
kelvo_pick_python >/dev/null || exit 1
status=0
PYTHONPATH="$PWD/python" "$PY" -m pytest tests -p no:cacheprovider || status=1
CTEST=$(command -v ctest || "$PY" -c 'import cmake, os; print(os.path.join(cmake.CMAKE_BIN_DIR, "ctest"))')
"$CTEST" --test-dir "${KELVO_BUILD_DIR:-build}" --output-on-failure -j "$(nproc)" || status=1
exit $status
