"""Local exchange peers for the exchange tests: a scripted REST peer and a market-data WebSocket peer, each started
on 127.0.0.1 for one test and always stopped."""
import pytest

from peers.fixture import no_proxy_env  # noqa: F401 (fixture)
from support.exchange_peer import RestPeer, StreamPeer


@pytest.fixture
def rest(no_proxy_env):
    peer = RestPeer()
    try:
        yield peer
    finally:
        peer.stop()


@pytest.fixture
def stream(no_proxy_env):
    peer = StreamPeer()
    try:
        yield peer
    finally:
        peer.stop()
