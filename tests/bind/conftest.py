import os
import pathlib
import sys

# The call-layer probe extension is built next to _native in the build directory, never installed.
_build = pathlib.Path(__file__).resolve().parents[2] / os.environ.get("KELVO_BUILD_DIR", "build")
sys.path.insert(0, str(_build))
