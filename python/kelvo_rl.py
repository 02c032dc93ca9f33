"""The stand-alone module `kelvo_rl`: the trading environment of `kelvo_zudar._native.rl`, importable on its own."""
from kelvo_zudar._standalone import load

load(__name__)  # replaces this loader in sys.modules
