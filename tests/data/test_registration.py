"""The data submodule: its eleven names in order, and one class object per process across module objects."""
import importlib.util

from kelvo_zudar import _native

NAMES = ["DataError", "Frequency", "DataRequest", "Tick", "MockSource", "DataType", "SchemaField", "Dataset",
         "DataService", "CacheStats", "CacheControl"]


def test_names_in_order():
    assert _native.data.__all__ == NAMES
    assert [n for n in vars(_native.data) if not n.startswith("__")] == NAMES


def test_second_module_object_shares_classes_and_members():
    spec = importlib.util.spec_from_file_location("kelvo_zudar._native", _native.__file__)
    again = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(again)
    assert again.data is not _native.data
    for name in NAMES:
        assert getattr(again.data, name) is getattr(_native.data, name)
    assert again.data.Frequency.Min1 is _native.data.Frequency.Min1
    assert again.data.DataType.Bool is _native.data.DataType.Bool
