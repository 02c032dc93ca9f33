#!/usr/bin/env bash
# The main job: builds, then runs the example backtest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null
PYTHONPATH="$PWD/python" exec ${PYTHON:-python3} examples/backtest_demo.py "$@"
