"""Local test peers: small stdlib servers started as subprocesses on 127.0.0.1 (see fixture.py)."""
