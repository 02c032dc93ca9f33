import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from defi_support import RpcPeer  # noqa: E402

# The signing oracles import py_ecc, which raises the interpreter's recursion limit to 100,000 for the whole session;
# other suites' native converters rely on the usual limit to stop deep recursion before the C stack ends. Import them
# once here and put the limit back.
_limit = sys.getrecursionlimit()
import eth_abi  # noqa: E402,F401
import eth_account  # noqa: E402,F401
import eth_keys  # noqa: E402,F401
sys.setrecursionlimit(_limit)
from peers.fixture import no_proxy_env  # noqa: E402,F401


@pytest.fixture
def node(no_proxy_env):
    peer = RpcPeer()
    try:
        yield peer
    finally:
        peer.stop()
