"""VotingOrchestrator.on_bar with five trivial Python traders, beside the same aggregation and risk review written in
plain Python."""

import sys
import time

from _report import report, report_ratio

sys.path.append(__file__.rsplit("/bench/", 1)[0] + "/python")

from kelvo_zudar._native import llm  # noqa: E402

N = 200_000
BAR = {"close": 50000.0, "volume": 12.5}


class Trader:
    def __init__(self, action, confidence):
        self.answer = {"action": action, "confidence": confidence, "reasoning": "r"}

    def decide(self, bar):
        return self.answer


TRADERS = [Trader("buy", 0.9), Trader("sell", 0.6), Trader("hold", 0.2), Trader("buy", 0.7), Trader("buy", 0.4)]


class PlainVoting:
    """The same per-bar work in Python: votes, weighted majority, risk review, the decision dict."""

    def __init__(self, traders):
        self.traders = traders
        self.ids = [getattr(tr, "id", None) if isinstance(getattr(tr, "id", None), str) else f"trader_{i}"
                    for i, tr in enumerate(traders)]
        self.max_position, self.max_drawdown, self.max_losses = 1.0, 0.3, 5
        self.position, self.drawdown, self.losses = 0.0, 0.0, 0

    def on_bar(self, bar):
        votes = []
        for tid, tr in zip(self.ids, self.traders):
            try:
                r = tr.decide(bar)
            except Exception:
                votes.append({"agent_id": tid, "action": "Hold", "confidence": 0.0, "reasoning": "python callback error"})
                continue
            try:
                a = r["action"]
                a = a if isinstance(a, str) else "hold"
            except Exception:
                a = "hold"
            a = a.lower()
            action = "Buy" if a == "buy" else "Sell" if a == "sell" else "Hold"
            try:
                c = float(r["confidence"])
            except Exception:
                c = 0.0
            try:
                why = r["reasoning"]
                why = why if isinstance(why, str) else ""
            except Exception:
                why = ""
            votes.append({"agent_id": tid, "action": action, "confidence": c, "reasoning": why})
        w = {"Buy": 0.0, "Sell": 0.0, "Hold": 0.0}
        for v in votes:
            w[v["action"]] += max(v["confidence"], 0.1) if v["action"] == "Hold" else v["confidence"]
        if w["Buy"] >= w["Sell"] and w["Buy"] >= w["Hold"]:
            act = "Buy"
        elif w["Sell"] >= w["Hold"]:
            act = "Sell"
        else:
            act = "Hold"
        total = w["Buy"] + w["Sell"] + w["Hold"]
        score = w[act] / total if total > 0 else 0.0
        if not votes:
            act, score = "Hold", 0.0
        if score < 0.5:
            act = "Hold"
        reason = None
        if act != "Hold":
            if not self.drawdown <= self.max_drawdown:
                reason = f"drawdown {self.drawdown * 100:.1f}% exceeds limit {self.max_drawdown * 100:.1f}%"
            elif self.losses >= self.max_losses:
                reason = f"consecutive losses {self.losses} >= limit {self.max_losses}"
            else:
                p = self.position + score if act == "Buy" else self.position - score
                if not abs(p) <= self.max_position:
                    reason = f"position {p:.3f} would exceed max {self.max_position:.3f}"
        ok = reason is None
        return {
            "final_action": act if ok else "Hold",
            "final_confidence": score if ok else 0.0,
            "votes": votes,
            "aggregated": {"action": act, "score": score, "strategy": "weighted_majority"},
            "risk_verdict": {"approved": ok, "reason": reason},
        }


native = llm.swarm.VotingOrchestrator(TRADERS)
plain = PlainVoting(TRADERS)
assert native.on_bar(BAR) == plain.on_bar(BAR)

# Rounds alternate between the two so that both see the same machine; the best round of each is reported.
ROUNDS = 5
best = {}
for _ in range(ROUNDS):
    for name, obj in (("VotingOrchestrator.on_bar (5 Python traders)", native), ("same in plain Python", plain)):
        f = obj.on_bar
        t0 = time.perf_counter()
        for _ in range(N // ROUNDS):
            f(BAR)
        dt = time.perf_counter() - t0
        best[name] = min(best.get(name, dt), dt)
rates = {}
for name, dt in best.items():
    report(name, N // ROUNDS, dt)
    rates[name] = (N // ROUNDS) / dt
report_ratio("native over plain Python", rates["VotingOrchestrator.on_bar (5 Python traders)"] / rates["same in plain Python"])
