"""Our BLAKE3 against the PyPI `blake3` package over the official test-vector inputs and random inputs."""
import os
import pathlib
import random
import subprocess

import pytest

blake3 = pytest.importorskip("blake3")

ROOT = pathlib.Path(__file__).resolve().parents[2]
HELPER = ROOT / os.environ.get("KELVO_BUILD_DIR", "build") / "kelvo_blake3_digest"
LENGTHS = [0, 1, 63, 64, 65, 1023, 1024, 1025, 2048, 2049, 3072, 3073, 4096, 4097, 5120, 5121, 6144, 6145, 7168,
           7169, 8192, 8193, 16384, 31744, 102400]


def test_digests_match_the_reference_package():
    rng = random.Random(7)
    inputs = [bytes(i % 251 for i in range(n)) for n in LENGTHS]
    inputs += [rng.randbytes(rng.randrange(0, 20000)) for _ in range(40)]
    out = subprocess.run([str(HELPER)], input="\n".join(b.hex() for b in inputs) + "\n", capture_output=True,
                         text=True, check=True, timeout=60)
    assert out.stdout.split() == [blake3.blake3(b).hexdigest() for b in inputs]
