"""The stand-alone module `kelvo_rl`: the trading environment of `kelvo_zudar._native.rl`, importable on its own."""
import sys

from kelvo_zudar._standalone import load

sys.modules[__name__] = load(__name__)
