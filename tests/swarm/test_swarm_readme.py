"""The README's examples run as written (in a child process: the swarm example starts threads)."""
import pathlib
import re

import pytest

README = pathlib.Path(__file__).resolve().parents[2] / "src" / "llm" / "swarm" / "README.md"
BLOCKS = re.findall(r"```python\n(.*?)```", README.read_text(encoding="utf-8"), re.S)


@pytest.mark.parametrize("block", BLOCKS, ids=[f"example{i}" for i in range(len(BLOCKS))])
def test_readme_example_runs(swarm_child, block):
    assert swarm_child(block + "\nout['ok'] = True\n") == {"ok": True}
