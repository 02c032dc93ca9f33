# Sourced by the scripts: picks the interpreter every step uses and exports it as PY, its version as KELVO_PY_VERSION
# ("3.12") and the build directory as KELVO_BUILD_DIR (unless already set).
# PYTHON names the interpreter: a command or path, or a version such as "3.13" (pythonX.Y on PATH when it runs, else
# the newest X.Y.* that pyenv installed). Default: python3 on PATH.
# - The default interpreter (PYTHON unset, or naming the same executable as python3) builds into build/ and installs
#   into its own site-packages; when it is externally managed (PEP 668, as Debian's own python3 is) or its
#   site-packages cannot be written, the project's own virtual environment .venv/ is created from it and used instead,
#   so the set-up never installs into a system interpreter.
# - Any other interpreter builds into build-X.Y/ and uses its own environment .venv-X.Y/ (made from it), unless it is
#   itself a virtual environment, which is then used as it is.
# Extension modules carry their ABI tag in the file name, so each interpreter's module sits beside the others' in
# python/kelvo_zudar/.

# The interpreter that a version "X.Y" names, printed; anything else is printed as given.
kelvo_resolve_python() {
  local spec=$1
  if [[ "$spec" =~ ^[0-9]+\.[0-9]+$ ]]; then
    if "python$spec" -c '' >/dev/null 2>&1; then
      echo "python$spec"; return 0
    fi
    local root=${PYENV_ROOT:-$HOME/.pyenv} found=""
    found=$(ls -d "$root/versions/$spec".*/bin/"python$spec" 2>/dev/null | sort -V | tail -n 1)
    [ -n "$found" ] || { echo "setup: no Python $spec found (pythonX.Y on PATH, or pyenv's $root/versions/)" >&2; return 1; }
    echo "$found"; return 0
  fi
  echo "$spec"
}

kelvo_pick_python() {
  local spec
  spec=$(kelvo_resolve_python "${PYTHON:-python3}") || return 1
  local base
  base=$(command -v "$spec") || { echo "setup: interpreter '${PYTHON:-python3}' not found" >&2; return 1; }
  local probe='import os, sys; print("%d.%d" % sys.version_info[:2], os.path.realpath(sys.executable), int(sys.prefix != sys.base_prefix))'
  local ver exe in_venv default_exe=""
  read -r ver exe in_venv < <("$base" -c "$probe" 2>/dev/null) || true
  [ -n "${ver:-}" ] || { echo "setup: interpreter '$base' does not run" >&2; return 1; }
  if [ -n "${PYTHON:-}" ]; then
    default_exe=$(python3 -c 'import os, sys; print(os.path.realpath(sys.executable))' 2>/dev/null || true)
  fi
  KELVO_PY_VERSION=$ver
  export KELVO_PY_VERSION
  local venv
  if [ -z "${PYTHON:-}" ] || [ "$exe" = "$default_exe" ]; then
    export KELVO_BUILD_DIR=${KELVO_BUILD_DIR:-build}
    venv="$PWD/.venv"
  else
    export KELVO_BUILD_DIR=${KELVO_BUILD_DIR:-build-$ver}
    if [ "$in_venv" = 1 ]; then
      PY="$base"; export PY; return 0
    fi
    venv="$PWD/.venv-$ver"
    kelvo_use_venv "$base" "$venv" || return 1
    return 0
  fi
  if [ -x "$venv/bin/python" ] && [ "$(readlink -f "$venv/.base" 2>/dev/null)" = "$(readlink -f "$base")" ]; then
    PY="$venv/bin/python"; export PY; return 0
  fi
  local managed
  managed=$("$base" - <<'PYEOF'
import os, sys, sysconfig
if sys.prefix != sys.base_prefix:          # already a virtual environment: use it as it is
    print("no"); raise SystemExit
marker = os.path.join(sysconfig.get_path("stdlib"), "EXTERNALLY-MANAGED")
site = sysconfig.get_paths()["purelib"]
probe = site if os.path.isdir(site) else os.path.dirname(site)
print("yes" if os.path.exists(marker) or not os.access(probe, os.W_OK) else "no")
PYEOF
)
  if [ "$managed" = "yes" ]; then
    echo "setup: $base is externally managed or read-only; using the project environment .venv/"
    kelvo_use_venv "$base" "$venv" || return 1
  else
    PY="$base"
    export PY
  fi
}

# Uses (making it when missing, remaking it when its interpreter changed) the virtual environment $2 of interpreter $1.
kelvo_use_venv() {
  local base=$1 venv=$2
  if [ -x "$venv/bin/python" ] && [ "$(readlink -f "$venv/.base" 2>/dev/null)" != "$(readlink -f "$base")" ] &&
     [ -L "$venv/.base" ]; then
    local want have
    want=$("$base" -c 'import sys; print(sys.version)')
    have=$("$venv/bin/python" -c 'import sys; print(sys.version)' 2>/dev/null || true)
    [ "$want" = "$have" ] || rm -rf "$venv"
  fi
  if [ ! -x "$venv/bin/python" ]; then
    echo "setup: making the environment $(basename "$venv")/ from $base"
    "$base" -m venv "$venv" || return 1
  fi
  ln -sfn "$(command -v "$base")" "$venv/.base"
  PY="$venv/bin/python"
  export PY
}
