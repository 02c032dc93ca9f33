#!/usr/bin/env bash
# Builds with the native benchmarks, runs them, then runs every Python benchmark script in bench/.
# Output: one header about the machine and build, then per native program a legend line (from its "// legend:"
# comment) and Google Benchmark's table, then the Python table (name, operations, seconds, operations per second).
# --peers also runs bench/peers/: the same scenarios beside the benchmark-only reference packages, with ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
PEERS=0
[ "${1:-}" = "--peers" ] && PEERS=1
KELVO_BUILD_BENCH=ON bash scripts/setup.sh >/dev/null
source scripts/python_env.sh
kelvo_pick_python >/dev/null
BUILD_DIR=${KELVO_BUILD_DIR:-build}

cpu=$(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | cut -d: -f2- | sed 's/^ *//')
echo "kelvo_zudar benchmarks  $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "cpu: ${cpu:-unknown}, $(nproc) cores; build: Release (-O2), $("$PY" -c 'import sys; print("CPython", sys.version.split()[0])')"
echo "note: Google Benchmark may say 'Library was built as DEBUG': that is Debian's packaged benchmark library"
echo "      (its own timing loop), not this project's code, which is built in Release; the warning is dropped below."
echo
for b in "$BUILD_DIR"/bench_*; do
  [ -x "$b" ] || continue
  name=$(basename "$b")
  legend=$(grep -h '^// legend:' "bench/native/$name.cpp" 2>/dev/null | sed 's#^// legend: *##')
  echo "== $name${legend:+  ($legend)}"
  "$b" --benchmark_min_time=0.2 2>&1 | grep -v -e 'Library was built as DEBUG' -e '^\*\*\*WARNING\*\*\*' || true
  echo
done
echo "== Python benchmarks"
printf '%-58s %9s %10s %20s\n' "name" "ops" "seconds" "rate"
for s in bench/[!_]*.py; do
  [ -f "$s" ] && PYTHONPATH="$PWD/python" "$PY" "$s"
done
if [ $PEERS -eq 1 ]; then
  echo
  echo "== Side by side with reference packages (ratio > 1: ours is faster)"
  for s in bench/peers/[!_]*.py; do
    [ -f "$s" ] && PYTHONPATH="$PWD/python" "$PY" "$s"
  done
fi
