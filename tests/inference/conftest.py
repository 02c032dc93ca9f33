"""Fixtures of the inference tests: a three-value identity model and an engine serving it."""
import pytest

from kelvo_zudar._native import inference as inf

from inference_models import config, identity_model


@pytest.fixture
def model3(tmp_path):
    return identity_model(tmp_path / "id3.onnx", 3)


@pytest.fixture
def engine3(model3):
    """An engine serving the three-value identity model."""
    return inf.create_inference_engine(config(model3), model3)
