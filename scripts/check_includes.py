"""Checks that every component includes only what it declares in CMakeLists.txt (kelvo_add_component).

Usage: check_includes.py <build>/kelvo_components.txt <source root>
A component's own code (src/<name>/ outside python/) may include itself and its declared components, and what
those declare in turn; its binding folder (src/<name>/python/) may also include the call layer (python/) and its
PY_DEPS. Prints each refused #include and exits 1 when there is one.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/', re.M)


def read_components(path):
    deps, py_deps = {}, {}
    for line in pathlib.Path(path).read_text().splitlines():
        if not line.strip():
            continue
        head, _, py = line.partition("| py:")
        name, _, own = head.partition(":")
        deps[name.strip()] = own.split()
        py_deps[name.strip()] = py.split()
    return deps, py_deps


def closure(start, deps):
    seen, todo = set(), list(start)
    while todo:
        d = todo.pop()
        if d not in seen:
            seen.add(d)
            todo.extend(deps.get(d, []))
    return seen


def main():
    deps, py_deps = read_components(sys.argv[1])
    src = pathlib.Path(sys.argv[2]) / "src"
    bad = []
    for name in deps:
        allowed = closure([name], deps)
        allowed_py = allowed | closure(py_deps[name], deps) | {"python"}
        for f in sorted((src / name).rglob("*")):
            if f.suffix not in (".cpp", ".hpp", ".h", ".inc") or not f.is_file():
                continue
            in_python = "python" in f.relative_to(src / name).parts[:-1]
            ok = allowed_py if in_python else allowed
            text = f.read_text(errors="replace")
            for target in INCLUDE.findall(text):
                if target not in ok and (src / target).is_dir():
                    bad.append(f"{f.relative_to(src.parent)}: includes {target}/ (not declared for {name})")
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
