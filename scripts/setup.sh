#!/usr/bin/env bash
# Idempotent set-up: Debian packages, pinned Python packages, then the native build (ccache-backed).
# The extension is built into build/ and copied into python/kelvo_zudar/ so that tests and examples run in place.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(g++ ninja-build ccache nlohmann-json3-dev libgtest-dev libbenchmark-dev libssl-dev libtomlplusplus-dev
              libfmt-dev python3-dev python3-venv libboost-dev ca-certificates openssl nettle-dev
              libsecp256k1-dev libsimdjson-dev)
missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing Debian packages: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

source scripts/python_env.sh
kelvo_pick_python
# Succeeds when every "name==version" line of the file $1 is installed at exactly that version.
pins_installed() {
  local line name ver have
  while read -r line; do
    case "$line" in ''|'#'*) continue ;; esac
    name=${line%%==*}; ver=${line##*==}
    have=$($PY -c "import importlib.metadata as m; print(m.version('$name'))" 2>/dev/null || true)
    [ "$have" = "$ver" ] || return 1
  done < "$1"
}
if ! pins_installed constraints.txt; then
  echo "setup: installing pinned Python packages"
  $PY -m pip install -q -r constraints.txt
fi

# Benchmark-only extras (reference implementations the benchmarks compare against), never product dependencies;
# KELVO_BENCH_EXTRAS=0 builds the native benchmarks without them (the test run only compiles the benchmarks).
if [ "${KELVO_BUILD_BENCH:-OFF}" = "ON" ] && [ "${KELVO_BENCH_EXTRAS:-1}" != 0 ] && [ -f constraints-bench.txt ]; then
  if ! pins_installed constraints-bench.txt; then
    echo "setup: installing pinned benchmark extras"
    $PY -m pip install -q -r constraints-bench.txt -c constraints.txt
  fi
fi

export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
# cmake from PATH, else the pinned pip package's own binary (a fresh pyenv may not have its shim yet).
CMAKE=$(command -v cmake || $PY -c 'import cmake, os; print(os.path.join(cmake.CMAKE_BIN_DIR, "cmake"))')
BUILD_DIR=$KELVO_BUILD_DIR
BENCH=${KELVO_BUILD_BENCH:-OFF}
# KELVO_SANITIZE=1: an AddressSanitizer + UndefinedBehaviorSanitizer build (-O1 -g) for scripts/test.sh --asan.
SANITIZE=OFF
[ "${KELVO_SANITIZE:-0}" = 1 ] && SANITIZE=ON
"$CMAKE" -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_TESTS=ON \
      -DKELVO_BUILD_BENCH="$BENCH" -DKELVO_SANITIZE="$SANITIZE" -DPython_EXECUTABLE="$PY" >/dev/null
# KELVO_TARGETS narrows the build (the demo needs only the extension module); default: everything.
targets=()
for t in ${KELVO_TARGETS:-}; do targets+=(--target "$t"); done
"$CMAKE" --build "$BUILD_DIR" -j "${KELVO_JOBS:-$(nproc)}" "${targets[@]}"
# The in-place package (KELVO_PACKAGE_DIR, default python/) takes the module and its type stubs (scripts/gen_stubs.py)
# only when this build made them: a build narrowed by KELVO_TARGETS to other targets leaves the package as it was.
# Only the module of this interpreter's ABI tag is replaced (renamed into place, so that a process running the old
# one keeps its mapping); the other interpreters' modules stay beside it.
PKG=${KELVO_PACKAGE_DIR:-python}/kelvo_zudar
for so in "$BUILD_DIR"/_native*.so; do
  [ -f "$so" ] || continue
  cp "$so" "$PKG/.$(basename "$so").tmp"
  mv -f "$PKG/.$(basename "$so").tmp" "$PKG/$(basename "$so")"
done
if [ -d "$BUILD_DIR/stubs/kelvo_zudar" ]; then
  rm -rf "$PKG/_native"
  cp -r "$BUILD_DIR"/stubs/kelvo_zudar/. "$PKG/"
fi
