"""Environments for child interpreters. A child imports the very package this suite imported (the build under test:
the in-place one, an installed one, or the sanitizer run's copy), never the source tree's python/ folder by its path."""
import os
import pathlib

import kelvo_zudar

# The folder that holds the imported kelvo_zudar package.
PACKAGE_ROOT = str(pathlib.Path(kelvo_zudar.__file__).resolve().parents[1])


def child_env(*paths, **variables):
    """This process's environment with PACKAGE_ROOT, then `paths`, first on PYTHONPATH (the inherited entries follow),
    and `variables` set."""
    inherited = os.environ.get("PYTHONPATH", "")
    search = os.pathsep.join([PACKAGE_ROOT, *map(str, paths), *([inherited] if inherited else [])])
    return dict(os.environ, PYTHONPATH=search, **variables)
