# Sourced by the scripts: picks the interpreter every step uses and exports it as PY.
# PYTHON names the interpreter (default: python3 on PATH). When it is externally managed (PEP 668, as Debian's own
# python3 is) or its site-packages cannot be written, the project's own virtual environment .venv/ is created from it
# and used instead, so the set-up never installs into a system interpreter.
kelvo_pick_python() {
  local base=${PYTHON:-python3}
  base=$(command -v "$base") || { echo "setup: interpreter '${PYTHON:-python3}' not found" >&2; return 1; }
  local venv="$PWD/.venv"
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
    if [ ! -x "$venv/bin/python" ]; then
      echo "setup: $base is externally managed or read-only; using the project environment .venv/"
      "$base" -m venv "$venv" || return 1
    else
      echo "setup: using the project environment .venv/ (made from $base)"
    fi
    ln -sfn "$base" "$venv/.base"
    PY="$venv/bin/python"
  else
    PY="$base"
  fi
  export PY
}
