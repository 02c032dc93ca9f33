#!/usr/bin/env bash
# Builds with the native benchmarks, runs them, then runs every Python benchmark script in bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
KELVO_BUILD_BENCH=ON bash scripts/setup.sh >/dev/null
for b in "${KELVO_BUILD_DIR:-build}"/bench_*; do
  [ -x "$b" ] && "$b" --benchmark_min_time=0.2
done
for s in bench/[!_]*.py; do
  [ -f "$s" ] && PYTHONPATH="$PWD/python" ${PYTHON:-python3} "$s"
done
