import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from defi_support import RpcPeer  # noqa: E402
from peers.fixture import no_proxy_env  # noqa: E402,F401


@pytest.fixture
def node(no_proxy_env):
    peer = RpcPeer()
    try:
        yield peer
    finally:
        peer.stop()
