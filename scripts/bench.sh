#!/usr/bin/env bash
# Builds with the native benchmarks, runs them, then runs every Python benchmark script in bench/.
# Output: one header about the machine and build, then per native program a legend line (from its "// legend:"
# comment) and Google Benchmark's table, then the Python table (name, operations, seconds, operations per second).
# --peers also runs bench/peers/: the same scenarios beside the reference packages pinned in
# bench/peers/requirements.txt, each printing our figure, the peer's and the ratio. Those packages live only in their
# own environment, .venv-peers/ (.venv-peers-X.Y/ for an interpreter other than the default), made here from the
# interpreter the extension is built for (never the project's).
# --peers-only builds, then runs bench/peers/ alone.
# PYTHON names the interpreter to measure (a command, a path or a version such as 3.13; scripts/python_env.sh), which
# builds in its own build directory: PYTHON=3.13 bash scripts/bench.sh --peers.
set -euo pipefail
cd "$(dirname "$0")/.."
PEERS=0
OURS=1
case "${1:-}" in
  --peers) PEERS=1 ;;
  --peers-only) PEERS=1; OURS=0 ;;
  "") ;;
  *) echo "usage: bash scripts/bench.sh [--peers | --peers-only]" >&2; exit 2 ;;
esac
KELVO_BUILD_BENCH=ON bash scripts/setup.sh >/dev/null
source scripts/python_env.sh
kelvo_pick_python >/dev/null
BUILD_DIR=${KELVO_BUILD_DIR:-build}

# The peers' environment: a venv of the same interpreter (the extension is built for its version), with exactly the
# pins of bench/peers/requirements.txt; remade when the interpreter changed, reinstalled when the pins changed.
peers_python() {
  local venv="$PWD/.venv-peers" req="bench/peers/requirements.txt" want have=""
  [ "$BUILD_DIR" = build ] || venv="$PWD/.venv-peers-$KELVO_PY_VERSION"
  want=$("$PY" -c 'import sys; print(sys.version)')
  [ -x "$venv/bin/python" ] && have=$("$venv/bin/python" -c 'import sys; print(sys.version)' 2>/dev/null || true)
  if [ "$have" != "$want" ]; then
    rm -rf "$venv"
    echo "bench: making the peers environment $(basename "$venv")/" >&2
    "$PY" -m venv "$venv" >&2
  fi
  if ! cmp -s "$req" "$venv/.requirements"; then
    echo "bench: installing bench/peers/requirements.txt into $(basename "$venv")/" >&2
    "$venv/bin/python" -m pip install -q -r "$req" >&2
    cp "$req" "$venv/.requirements"
  fi
  PEERS_PY="$venv/bin/python"
}
[ $PEERS -eq 1 ] && peers_python

cpu=$(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | cut -d: -f2- | sed 's/^ *//')
echo "kelvo_zudar benchmarks  $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "cpu: ${cpu:-unknown}, $(nproc) cores; build: Release (-O2), $("$PY" -c 'import sys; print("CPython", sys.version.split()[0])')"
echo
if [ $OURS -eq 1 ]; then
  echo "note: Google Benchmark may say 'Library was built as DEBUG': that is Debian's packaged benchmark library"
  echo "      (its own timing loop), not this project's code, which is built in Release; the warning is dropped below."
  echo
  for b in "$BUILD_DIR"/bench_*; do
    [ -x "$b" ] || continue
    name=$(basename "$b")
    # a program without a legend line is no failure (grep's status would end the script under pipefail)
    legend=$(grep -h '^// legend:' "bench/native/$name.cpp" 2>/dev/null | sed 's#^// legend: *##' || true)
    echo "== $name${legend:+  ($legend)}"
    "$b" --benchmark_min_time=0.2 2>&1 | grep -v -e 'Library was built as DEBUG' -e '^\*\*\*WARNING\*\*\*' || true
    echo
  done
  echo "== Python benchmarks"
  printf '%-58s %9s %10s %20s\n' "name" "ops" "seconds" "rate"
  for s in bench/[!_]*.py; do
    [ -f "$s" ] && PYTHONPATH="$PWD/python" "$PY" "$s"
  done
  echo
fi
if [ $PEERS -eq 1 ]; then
  echo "== Side by side with reference packages (ratio > 1: ours is faster)"
  printf '%-58s %9s %10s %20s\n' "name" "ops" "seconds" "rate"
  for s in bench/peers/[!_]*.py; do
    [ -f "$s" ] && PYTHONPATH="$PWD/python" "$PEERS_PY" "$s"
  done
fi
