import pytest

from compliance_support import ComplianceModule, make_config


@pytest.fixture
def storage(tmp_path):
    return str(tmp_path / "store")


@pytest.fixture
def module(storage):
    return ComplianceModule(make_config(), storage)
