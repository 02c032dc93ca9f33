"""The suite's root: pytest puts this folder on sys.path, so every test folder imports the shared builders as
`support.*` (one package, never a bare helper module per folder). Suite-wide checks run before collection."""
import collections
import pathlib


def pytest_configure(config):
    # pytest imports test files by their base name (no packages here): two files named alike in different folders
    # would stop collection with a confusing "import file mismatch". Name the clash instead.
    root = pathlib.Path(__file__).parent
    by_name = collections.defaultdict(list)
    for path in root.rglob("test_*.py"):
        by_name[path.name].append(str(path.relative_to(root)))
    clashes = {name: paths for name, paths in by_name.items() if len(paths) > 1}
    if clashes:
        raise RuntimeError(f"test modules must have unique base names: {clashes}")
