#!/usr/bin/env bash
# The main job: builds the extension module (nothing else), then runs the example backtest.
set -euo pipefail
cd "$(dirname "$0")/.."
KELVO_TARGETS="_native native_stubs" bash scripts/setup.sh >/dev/null
source scripts/python_env.sh
kelvo_pick_python >/dev/null
PYTHONPATH="$PWD/python" exec "$PY" examples/backtest_demo.py "$@"
