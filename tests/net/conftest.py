import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from peers.fixture import http_peer, no_proxy_env, proxy_peer, trusted_tls_peer  # noqa: E402,F401
