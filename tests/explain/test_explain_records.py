import math

import pytest

from kelvo_zudar import _native
from kelvo_zudar._native import explain

ActionSnapshot = explain.ActionSnapshot
ContributionDirection = explain.ContributionDirection
CounterfactualConfig = explain.CounterfactualConfig
FeatureContribution = explain.FeatureContribution
ReportGenerator = explain.ReportGenerator

EMPTY_HTML = "\n".join([
    "<!DOCTYPE html>",
    '<html><head><meta charset="utf-8">',
    "<title>KELVO 决策解释报告</title>",
    "<style>",
    "  body { font-family: -apple-system, sans-serif; margin: 20px; color: #2c3e50; }",
    "  .positive { color: #27ae60; }",
    "  .negative { color: #c0392b; }",
    "  table { border-collapse: collapse; width: 100%; margin: 12px 0; }",
    "  th, td { border: 1px solid #ddd; padding: 8px; text-align: left; }",
    "  th { background-color: #34495e; color: white; }",
    "  .feature-bar { height: 18px; background: #3498db; display: inline-block; vertical-align: middle; }",
    "  .meta { color: #7f8c8d; font-size: 0.9em; }",
    "  .decision { border-left: 3px solid #3498db; padding: 8px 12px; margin: 10px 0; background: #f8f9fa; }",
    "</style></head><body>",
    "<h1>决策解释报告</h1>",
    '<p class="meta"><strong>报告 ID:</strong> q&lt;1&gt; &amp; &quot;x&quot; &#39;y&#39;</p>',
    '<p class="meta"><strong>报告期间:</strong> 2024-03-01 00:00:00 ~ 2024-03-31 23:59:59</p>',
    '<p class="meta"><strong>决策数量:</strong> 0</p>',
    "<h2>特征重要性排名</h2>",
    "<table><tr><th>特征</th><th>平均 |SHAP|</th><th>贡献</th></tr>",
    "</table>",
    "<h2>决策明细</h2>",
    "</body></html>",
])

EMPTY_MARKDOWN = "\n".join([
    "# 决策解释报告",
    "",
    "**报告 ID:** q<1> & \"x\" 'y'",
    "**报告期间:** 2024-03-01 00:00:00 ~ 2024-03-31 23:59:59",
    "**决策数量:** 0",
    "",
    "## 特征重要性排名",
    "",
    "| 特征 | 平均 \\|SHAP\\| | 方向 |",   # escaped pipes: three cells, as the delimiter row says
    "|------|------------|------|",
    "",
    "## 决策明细",
])


def empty_report(start="2024-03-01T08:00:00.750+08:00", end="2024-03-31T23:59:59Z"):
    return ReportGenerator.generate_decision_report("q<1> & \"x\" 'y'", [], start, end)


def test_submodule_lists_its_eleven_names_in_order():
    assert explain.__all__ == ["ExplainError", "ContributionDirection", "FeatureContribution", "ActionSnapshot",
                               "ActionAttribution", "CounterfactualExplanation", "Explanation", "DecisionReport",
                               "KernelSHAP", "CounterfactualConfig", "ReportGenerator"]
    assert [n for n in dir(explain) if not n.startswith("_")] == sorted(explain.__all__)
    assert explain.ExplainError.__bases__ == (Exception,)
    assert not issubclass(explain.ExplainError, _native.KelvoError)
    assert explain.ExplainError.__module__ == "kelvo_zudar._native.explain"
    assert explain.ExplainError.__doc__ == ("ExplainError - KELVO Python exception. `args[0]` is error code, "
                                            "`args[1]` is message.")


def test_empty_report_renders_exactly():
    r = empty_report()
    assert r.html_content == EMPTY_HTML
    assert r.markdown_content == EMPTY_MARKDOWN
    assert ReportGenerator.render_html(r) == EMPTY_HTML
    assert ReportGenerator.render_markdown(report=r) == EMPTY_MARKDOWN
    assert r.to_dict() == {"report_id": "q<1> & \"x\" 'y'", "explanation_count": 0, "has_html": True,
                           "has_markdown": True}
    assert r.explanations == [] and r.report_id == "q<1> & \"x\" 'y'"
    again = ReportGenerator.generate_decision_report("r2", r.explanations, "2024-01-01T00:00:00Z",
                                                     "2023-01-01T00:00:00Z")   # no order between the bounds
    assert again.to_dict()["explanation_count"] == 0


@pytest.mark.parametrize("start, end, text", [
    ("2024-03-01", "2024-03-02T00:00:00Z", "Invalid period_start: premature end of input"),
    ("2024-03-01T00:00:00Zjunk", "x", "Invalid period_start: trailing input"),
    ("2024-03-01T00:00:00Z", "2024-13-01T00:00:00Z", "Invalid period_end: input is out of range"),
    ("2024-03-01T00:00:00Z", "yesterday", "Invalid period_end: input contains invalid characters"),
])
def test_period_bounds_are_parsed_strictly_start_first(start, end, text):
    with pytest.raises(ValueError) as e:
        ReportGenerator.generate_decision_report("r", [], start, end)
    assert e.value.args == (text,)


@pytest.mark.parametrize("call, text", [
    (lambda: ReportGenerator.generate_decision_report(1, [], "", ""),
     "argument 'report_id': 'int' object is not an instance of 'str'"),
    (lambda: ReportGenerator.generate_decision_report("r", "ab", "", ""),
     "argument 'explanations': Can't extract `str` to `Vec`"),
    (lambda: ReportGenerator.generate_decision_report("r", [empty_report()], "", ""),
     "argument 'explanations': 'DecisionReport' object is not an instance of 'Explanation'"),
    (lambda: ReportGenerator.generate_decision_report("r", [], None, ""),
     "argument 'period_start': 'None' is not an instance of 'str'"),
    (lambda: ReportGenerator.render_html("<html>"),
     "argument 'report': 'str' object is not an instance of 'DecisionReport'"),
    (lambda: ReportGenerator.render_markdown(None),
     "argument 'report': 'None' is not an instance of 'DecisionReport'"),
])
def test_report_generator_argument_errors_name_the_argument(call, text):
    with pytest.raises(TypeError) as e:
        call()
    assert e.value.args == (text,)


@pytest.mark.parametrize("cls", [
    explain.Explanation, explain.ActionAttribution, explain.CounterfactualExplanation, explain.DecisionReport,
    ContributionDirection, ReportGenerator,
])
def test_record_classes_without_constructor_refuse_calls(cls):
    with pytest.raises(TypeError):
        cls()


@pytest.mark.parametrize("args, rep", [
    (("rsi", 0.0, 1.0, ContributionDirection.Neutral),
     "FeatureContribution(name='rsi', shap=+0.0000, value=1.0000, direction=neutral)"),
    (("rsi", -0.05, 70, ContributionDirection.Positive),
     "FeatureContribution(name='rsi', shap=-0.0500, value=70.0000, direction=positive)"),
    (("m", 0.12345, -0.0, ContributionDirection.Negative),
     "FeatureContribution(name='m', shap=+0.1235, value=-0.0000, direction=negative)"),
    (("m", 0.00005, 0.00015, ContributionDirection.Neutral),   # ties to even from the exact double
     "FeatureContribution(name='m', shap=+0.0001, value=0.0001, direction=neutral)"),
    (("m", math.inf, math.nan, ContributionDirection.Neutral),
     "FeatureContribution(name='m', shap=+inf, value=NaN, direction=neutral)"),
    (("m", math.nan, -math.inf, ContributionDirection.Neutral),
     "FeatureContribution(name='m', shap=NaN, value=-inf, direction=neutral)"),
])
def test_feature_contribution_repr(args, rep):
    assert repr(FeatureContribution(*args)) == rep


def test_feature_contribution_values_and_dict():
    c = FeatureContribution(feature_name="rsi", shap_value=1, feature_value=2,
                            direction=ContributionDirection.Negative)
    assert (c.feature_name, c.shap_value, c.feature_value) == ("rsi", 1.0, 2.0)
    assert type(c.shap_value) is float
    assert c.direction is ContributionDirection.Negative
    assert list(c.to_dict().items()) == [("feature_name", "rsi"), ("shap_value", 1.0), ("feature_value", 2.0),
                                         ("direction", "negative")]
    with pytest.raises(AttributeError):
        c.shap_value = 3.0
    with pytest.raises((AttributeError, TypeError)):
        c.extra = 1


@pytest.mark.parametrize("args, text", [
    ((1, 0.0, 0.0, ContributionDirection.Neutral), "argument 'feature_name': 'int' object is not an instance of 'str'"),
    (("a", "x", 0.0, ContributionDirection.Neutral), "argument 'shap_value': must be real number, not str"),
    (("a", 0.0, 0.0, "positive"),
     "argument 'direction': 'str' object is not an instance of 'ContributionDirection'"),
])
def test_feature_contribution_refuses_wrong_arguments(args, text):
    with pytest.raises(TypeError) as e:
        FeatureContribution(*args)
    assert e.value.args == (text,)


def test_action_snapshot():
    s = ActionSnapshot(1, 2, 3, 4, "market")
    assert repr(s) == "ActionSnapshot(pos=1.0000, entry=2.00, SL=3.00, TP=4.00, type='market')"
    assert repr(ActionSnapshot(0.5, 101.25, 99, 105, "limit")) == \
        "ActionSnapshot(pos=0.5000, entry=101.25, SL=99.00, TP=105.00, type='limit')"
    assert list(s.to_dict().items()) == [("position_size", 1.0), ("entry_price", 2.0), ("stop_loss", 3.0),
                                         ("take_profit", 4.0), ("order_type", "market")]
    with pytest.raises(TypeError) as e:
        ActionSnapshot(1, 2, 3, 4, None)
    assert e.value.args == ("argument 'order_type': 'None' is not an instance of 'str'",)


@pytest.mark.parametrize("member, value, text", [
    (ContributionDirection.Positive, 0, "positive"),
    (ContributionDirection.Negative, 1, "negative"),
    (ContributionDirection.Neutral, 2, "neutral"),
])
def test_direction_members(member, value, text):
    assert (int(member), str(member), repr(member)) == (value, text, f"ContributionDirection.{text}")


def test_direction_comparisons():
    p, n = ContributionDirection.Positive, ContributionDirection.Negative
    assert p == ContributionDirection.Positive and p != n
    assert p != "positive" and not (p == 0)
    for action in (lambda: p < n, lambda: hash(p), lambda: {n}):
        with pytest.raises(TypeError):
            action()


@pytest.mark.parametrize("make, rep, fields", [
    (lambda: CounterfactualConfig(), "CounterfactualConfig(max_changes=3, step_size=0.50, threshold=0.050)",
     (3, 0.5, 0.05)),
    (lambda: CounterfactualConfig.with_step_size(1.7), None, (3, 1.0, 0.05)),
    (lambda: CounterfactualConfig.with_step_size(-0.2), None, (3, 0.0, 0.05)),
    (lambda: CounterfactualConfig.with_step_size(0.25), None, (3, 0.25, 0.05)),
    (lambda: CounterfactualConfig.with_step_size(0.125),
     "CounterfactualConfig(max_changes=3, step_size=0.12, threshold=0.050)", (3, 0.125, 0.05)),
    (lambda: CounterfactualConfig.with_step_size(0.3).with_max_changes(5), None, (5, 0.5, 0.05)),
    (lambda: CounterfactualConfig.with_confidence_threshold(-1.0),
     "CounterfactualConfig(max_changes=3, step_size=0.50, threshold=-1.000)", (3, 0.5, -1.0)),
    (lambda: CounterfactualConfig.with_max_changes(0), None, (0, 0.5, 0.05)),
    (lambda: CounterfactualConfig.with_max_changes(2 ** 64 - 1), None, (2 ** 64 - 1, 0.5, 0.05)),
])
def test_counterfactual_config_derivations(make, rep, fields):
    c = make()
    assert (c.max_changes, c.step_size, c.confidence_threshold) == fields
    if rep is not None:
        assert repr(c) == rep


def test_counterfactual_config_refusals():
    c = CounterfactualConfig.with_step_size(math.nan)
    assert math.isnan(c.step_size) and repr(c).endswith("step_size=NaN, threshold=0.050)")
    with pytest.raises(OverflowError):
        CounterfactualConfig.with_max_changes(-1)
    with pytest.raises(TypeError) as e:
        CounterfactualConfig.with_max_changes(2.0)
    assert e.value.args == ("argument 'n': 'float' object cannot be interpreted as an integer",)
    with pytest.raises(TypeError) as e:
        CounterfactualConfig.with_step_size("x")
    assert e.value.args == ("argument 's': must be real number, not str",)
    with pytest.raises(TypeError):
        CounterfactualConfig(1)
    assert CounterfactualConfig.__text_signature__ == "()"
    assert CounterfactualConfig.__doc__ == "反事实生成配置"
