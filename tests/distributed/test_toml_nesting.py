"""Settings files nested without end (long dotted keys and table headers) are refused with the readers' ValueError,
never by a crash. Every reader of TOML files runs in a child interpreter, so a stack overflow fails one case only."""
import subprocess
import sys
import textwrap

import pytest

READERS = {
    "distributed": "from kelvo_zudar.distributed import DistributedRunner as R; load = R.from_toml_file",
    "compliance_load": "from kelvo_zudar._native import compliance as C; load = lambda p: C.load_config_from_toml(p, None)",
    "compliance_module": "from kelvo_zudar._native import compliance as C; load = lambda p: C.ComplianceModule(p, None)",
}


def run_reader(reader, path, cwd):
    code = textwrap.dedent(f"""
        {READERS[reader]}
        try:
            load({str(path)!r})
        except ValueError as e:
            print("ValueError", repr(e.args[0]))
        else:
            print("accepted")
    """)
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=cwd, timeout=120)
    assert proc.returncode == 0, f"reader died with {proc.returncode}: {proc.stderr[-2000:]}"
    return proc.stdout.strip()


def deep_documents(n):
    keys = ".".join(["k"] * n)
    return {
        "header": f"[{keys}]\nx = 1\n",
        "dotted_key": f"{keys} = 1\n",
        "quoted_parts": ".".join(['"k"'] * n) + " = 1\n",
        "array_of_tables": f"[[{keys}]]\n",
    }


@pytest.mark.parametrize("reader", sorted(READERS))
@pytest.mark.parametrize("segments", [30_000, 100_000])
def test_deep_key_paths_are_refused(tmp_path, reader, segments):
    for shape, text in deep_documents(segments).items():
        path = tmp_path / f"{shape}.toml"
        path.write_text(text)
        out = run_reader(reader, path, tmp_path)
        assert out.startswith("ValueError"), (shape, out)
        assert "TOML parse error at line 1, column " in out and "recursion limit exceeded" in out, (shape, out)


@pytest.mark.parametrize("text,deep", [
    # 128 levels below the root are the limit: a dotted key of 127 parts holding a table, or a header of 128 parts.
    ("[" + ".".join(["k"] * 128) + "]\nx = 1\n", True),
    ("[" + ".".join(["k"] * 127) + "]\nx = 1\n", False),
    (".".join(["k"] * 128) + " = 1\n", False),
    (".".join(["k"] * 129) + " = 1\n", True),
    # Dots inside strings, comments and numbers are not key parts.
    ('x = "' + "." * 10_000 + '"\n# ' + "a." * 10_000 + "\ny = 1.5\nz = '''" + "k." * 10_000 + "'''\n", False),
    # Each inline table stays within the library's own cap on nesting, but the dotted keys inside them add up.
    ("a = " + ("{ " + ".".join(["k"] * 100) + " = ") * 40 + "1" + " }" * 40 + "\n", True),
    ("a = " + ("{ " + ".".join(["k"] * 3) + " = ") * 40 + "1" + " }" * 40 + "\n", False),
    # A header below arrays of tables counts their element tables too.
    ("[[a]]\n" + "[[" + ".".join(["a"] * 65) + "]]\n", True),
], ids=["header-128", "header-127", "key-128", "key-129", "dots-elsewhere", "inline-deep", "inline-shallow",
        "arrays-of-tables"])
def test_depth_limit(tmp_path, text, deep):
    path = tmp_path / "c.toml"
    path.write_text(text)
    out = run_reader("distributed", path, tmp_path)
    # Documents within the limit are read (and then refused for their missing configuration fields).
    assert ("recursion limit exceeded" in out) == deep, out
    if not deep:
        assert "missing field" in out, out


def _height(v):
    if isinstance(v, dict):
        return 1 + max((_height(x) for x in v.values()), default=0)
    if isinstance(v, list):
        return 1 + max((_height(x) for x in v), default=0)
    return 0


def test_the_depth_scan_agrees_with_an_independent_parser(tmp_path):
    """Random documents near the limit (dotted and quoted keys, headers, inline tables, arrays, strings and comments
    holding dots): every document the standard library's parser finds deeper than 128 levels is refused, and without
    arrays of tables no shallower one is."""
    import random
    import tomllib
    from kelvo_zudar.distributed import DistributedRunner

    rng = random.Random(41)

    def key(n):
        parts = [rng.choice(["a", "b", '"q.1"', "'l.2'"]) for _ in range(n)]
        return rng.choice([".", " . ", ".\t"]).join(parts)

    def value(budget):
        c = rng.random()
        if budget <= 0 or c < 0.3:
            return rng.choice(["1", "1.5", '"x.y.z"', "true", "1979-05-27T07:32:00Z", "'''m.\n.l'''"])
        if c < 0.6:
            return "[" + ", ".join(value(budget - 1) for _ in range(rng.randint(1, 3))) + "]"
        items = []
        for _ in range(rng.randint(1, 2)):
            k = key(rng.randint(1, max(1, min(budget, 40))))
            items.append(f"{k} = {value(budget - 1 - k.count('.'))}")
        return "{ " + ", ".join(items) + " }"

    checked = 0
    for _ in range(600):
        lines, arrays_of_tables = [], False
        for _ in range(rng.randint(1, 4)):
            if rng.random() < 0.5:
                aot = rng.random() < 0.2
                arrays_of_tables |= aot
                k = key(rng.randint(1, 80))
                lines.append(f"[[{k}]]" if aot else f"[{k}]")
            for _ in range(rng.randint(1, 3)):
                lines.append(f"{key(rng.randint(1, 70))} = {value(rng.randint(0, 60))}  # c.c.c")
        text = "\n".join(lines) + "\n"
        try:
            height = _height(tomllib.loads(text))
        except tomllib.TOMLDecodeError:
            continue
        path = tmp_path / "doc.toml"
        path.write_text(text)
        with pytest.raises(ValueError) as e:
            DistributedRunner.from_toml_file(str(path))  # refused in any case: no configuration fields
        refused = "recursion limit exceeded" in e.value.args[0]
        if height > 128 or not arrays_of_tables:
            assert refused == (height > 128), (height, text[:300])
        checked += 1
    assert checked > 300
