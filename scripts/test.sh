#!/usr/bin/env bash
# Builds everything, then runs the Python suite (pytest) and the native suite (CTest/GoogleTest), under every
# supported interpreter. Fails when any suite fails under any interpreter; every interpreter runs all the same.
#
#   bash scripts/test.sh           the CI run
#   bash scripts/test.sh --asan    the sanitizer run (not part of CI): see below
#
# Interpreters: PYTHONS lists them (versions such as 3.12, commands or paths; scripts/python_env.sh resolves them),
# one run per version. Default: "python3 3.11 3.12 3.13" (python3 on PATH first, in build/; the others each in their
# own build-X.Y/ and environment .venv-X.Y/), or only the one PYTHON names when PYTHON is set. The native suite does
# not depend on the interpreter: CTest runs once, on the first interpreter's build, and the later interpreters build
# only what pytest uses (the extension, its stubs, the call-layer probe module and the digest helper).
# The first interpreter's build also compiles the native benchmarks (bench/native/; never run here), so that an
# interface change cannot leave them unbuildable. KELVO_BUILD_DIR, when set, is the first interpreter's build
# directory. KELVO_PYTEST_ARGS replaces pytest's default argument "tests" (for example "tests/backtest -x").
#
# --asan: an AddressSanitizer + UndefinedBehaviorSanitizer build (-O1 -g) in build-asan/ with the first interpreter,
# its module placed in a copy of the package in build-asan/python/ (the in-place package is left alone); then the
# native suite, and the Python suite with the sanitizer runtime preloaded into the interpreter
# (LD_PRELOAD=$(g++ -print-file-name=libasan.so) and libstdc++.so: the runtime finds the C++ exception functions it
# intercepts only in libraries loaded before it starts; ASAN_OPTIONS=detect_leaks=0: the interpreter keeps memory on
# purpose at exit; PYTHONMALLOC=malloc, so that Python objects are checked too; PYCRYPTODOME_DISABLE_DEEPBIND=1, as
# the runtime refuses libraries loaded with RTLD_DEEPBIND; UBSAN_OPTIONS=print_stacktrace=1).
# Tests that cannot run that way are skipped, each with its reason (scripts/asan_skips.py). A sanitizer report ends
# the process it occurs in; UndefinedBehaviorSanitizer reports ("runtime error:") do not, and are counted from the
# log at the end (in the native suite they end the test, which then fails and shows them). The log is
# build-asan/asan-pytest.log.
set -uo pipefail
cd "$(dirname "$0")/.."

ASAN=0
case "${1:-}" in
  --asan) ASAN=1 ;;
  "") ;;
  *) echo "usage: bash scripts/test.sh [--asan]" >&2; exit 2 ;;
esac

if [ -n "${PYTHONS:-}" ]; then
  read -r -a pythons <<<"$PYTHONS"
elif [ -n "${PYTHON:-}" ]; then
  pythons=("$PYTHON")
else
  pythons=(python3 3.11 3.12 3.13)
fi
[ $ASAN -eq 1 ] && pythons=("${pythons[0]}")

# pytest under the interpreter scripts/python_env.sh picked; its status, where 5 ("no tests collected") is a failure.
run_pytest() {
  local status
  # shellcheck disable=SC2086
  PYTHONPATH="$1" "$PY" -m pytest ${KELVO_PYTEST_ARGS:-tests} -p no:cacheprovider "${@:2}"
  status=$?
  [ $status -eq 5 ] && echo "test: pytest collected no tests under $PY" >&2
  return $status
}

ctest_bin() {
  command -v ctest || "$PY" -c 'import cmake, os; print(os.path.join(cmake.CMAKE_BIN_DIR, "ctest"))'
}

# Runs the rest of this shell with interpreter $1 ("python3": the default one).
use_python() {
  if [ "$1" = python3 ]; then unset PYTHON; else export PYTHON=$1; fi
}

if [ $ASAN -eq 1 ]; then
  use_python "${pythons[0]}"
  export KELVO_BUILD_DIR=${KELVO_BUILD_DIR:-build-asan}
  pkg="$PWD/$KELVO_BUILD_DIR/python"
  # A copy of the in-place package (its Python files), which takes the sanitizer build's module.
  rm -rf "$pkg"
  mkdir -p "$pkg"
  cp -r python/. "$pkg/"
  rm -f "$pkg"/kelvo_zudar/_native*.so
  KELVO_SANITIZE=1 KELVO_PACKAGE_DIR="$pkg" bash scripts/setup.sh || exit 1
  source scripts/python_env.sh
  kelvo_pick_python >/dev/null || exit 1
  PY=$("$PY" -c 'import sys; print(sys.executable)')  # the interpreter itself, not a launcher script
  status=0
  echo "== native suite (sanitizer build)"
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$(ctest_bin)" --test-dir "$KELVO_BUILD_DIR" --output-on-failure -j "${KELVO_JOBS:-$(nproc)}" || status=1
  echo "== Python suite (sanitizer runtime preloaded)"
  log="$KELVO_BUILD_DIR/asan-pytest.log"
  KELVO_ASAN=1 LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)" PYTHONMALLOC=malloc PYCRYPTODOME_DISABLE_DEEPBIND=1 \
    ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    run_pytest "$pkg:$PWD/scripts" -p asan_skips -rs 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  ub=$(grep -c 'runtime error:' "$log")
  asan=$(grep -c 'ERROR: AddressSanitizer' "$log")
  echo "test --asan: $asan AddressSanitizer report(s), $ub UndefinedBehaviorSanitizer report(s) (log: $log)"
  [ "$ub" -eq 0 ] && [ "$asan" -eq 0 ] || status=1
  exit $status
fi

status=0
summary=()
seen=" "
first=1
for spec in "${pythons[@]}"; do
  # One run per interpreter version (python3 is one of the listed versions).
  ver=$(use_python "$spec"; source scripts/python_env.sh
        py=$(kelvo_resolve_python "${PYTHON:-python3}") && "$py" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
  if [ -z "$ver" ]; then
    echo "test: interpreter '$spec' not found" >&2
    summary+=("$spec: not found")
    status=1
    continue
  fi
  case "$seen" in *" $ver "*) continue ;; esac
  seen="$seen$ver "
  (
    use_python "$spec"
    [ $first -eq 1 ] || unset KELVO_BUILD_DIR  # a build directory that is set is the first interpreter's
    echo "== CPython $ver ($spec)"
    if [ $first -eq 1 ]; then
      KELVO_BUILD_BENCH=ON KELVO_BENCH_EXTRAS=0 bash scripts/setup.sh || exit 4
    else
      KELVO_TARGETS="_native native_stubs _bindtest kelvo_blake3_digest" bash scripts/setup.sh || exit 4
    fi
    source scripts/python_env.sh
    kelvo_pick_python >/dev/null || exit 4
    rc=0
    run_pytest "$PWD/python" || rc=1
    if [ $first -eq 1 ]; then
      echo "== native suite (CTest, $KELVO_BUILD_DIR)"
      "$(ctest_bin)" --test-dir "$KELVO_BUILD_DIR" --output-on-failure -j "$(nproc)" || rc=$((rc + 2))
    fi
    exit $rc
  )
  case $? in
    0) summary+=("CPython $ver: passed") ;;
    1) summary+=("CPython $ver: pytest FAILED"); status=1 ;;
    2) summary+=("CPython $ver: CTest FAILED"); status=1 ;;
    3) summary+=("CPython $ver: pytest and CTest FAILED"); status=1 ;;
    *) summary+=("CPython $ver: set-up or build FAILED"); status=1 ;;
  esac
  first=0
done
echo
printf 'test: %s\n' "${summary[@]}"
exit $status
