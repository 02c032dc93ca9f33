"""A damaged model file is refused with the inference error, whatever bytes the runtime's message then carries.
The loads run in a child interpreter: a crash of the runtime on a damaged file fails this test only."""
import subprocess
import sys

from inference_models import identity_model
from support.interpreter import child_env

CHILD = """
import collections, sys
from kelvo_zudar._native import inference as inf
good = open(sys.argv[1], "rb").read()
damaged = sys.argv[1] + ".damaged"
seen = collections.Counter()
for i in range(len(good)):
    for flip in (0xFF, 0x80):
        data = bytearray(good)
        data[i] ^= flip
        open(damaged, "wb").write(data)
        config = inf.ModelConfig(damaged, inf.InferenceBackend.Onnx, inf.Device.cpu(), (1, 1, 3), 3)
        try:
            inf.create_inference_engine(config, damaged)
            seen["loaded"] += 1
        except inf.InferenceError as e:
            assert len(e.args) == 2 and e.args[1].startswith("[" + e.args[0] + "] "), e.args
            seen["InferenceError"] += 1
        except BaseException as e:
            seen[type(e).__name__ + ": " + str(e)[:200]] += 1
print(dict(seen))
"""


def test_every_single_byte_damage_of_a_model_file_loads_or_raises_the_inference_error(tmp_path):
    path = identity_model(tmp_path / "id3.onnx", 3)
    out = subprocess.run([sys.executable, "-c", CHILD, path], capture_output=True, text=True, env=child_env())
    assert out.returncode == 0, out.stderr[-2000:]
    seen = eval(out.stdout)
    assert set(seen) <= {"loaded", "InferenceError"}, seen
    assert seen.get("InferenceError", 0) > 0
