/*
 * Tests the explanation report. aggregate_features averages each feature's importance over the
 * explanations that carry it and orders the result by magnitude, keeping first-appearance order on
 * ties. generate_decision_report builds HTML and Markdown from the same explanations and period.
 * The line helpers let assertions match whole lines or count lines by prefix. The report tests pin
 * how many decisions get detail blocks, how values are signed, classed and drawn as bars, how
 * outside text is escaped in HTML but not in Markdown, and that render_html and render_markdown
 * reproduce the stored content exactly.
 */
#include "explain/report.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace kelvo_explain;
using namespace kelvo_explain::report;
using types::ContributionDirection;

namespace {

// Splits on newlines with getline. A last line without a trailing break is still returned, and a
// trailing break adds no empty element.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string l; std::getline(ss, l);) out.push_back(l);
    return out;
}

bool has_line(const std::string& text, const std::string& line) {
    for (const auto& l : lines(text))
        if (l == line) return true;
    return false;
}

size_t count_prefix(const std::string& text, const std::string& prefix) {
    size_t n = 0;
    // rfind starting at position 0 can only match at the start, so this counts the lines that
    // begin with prefix.
    for (const auto& l : lines(text)) n += l.rfind(prefix, 0) == 0;
    return n;
}

// Only summary and feature_importance vary. The rendered action lines show the action's fields as
// position 0.25, entry 100, SL 95, TP 110 and order type "limit".
types::Explanation explanation(types::FeatureImportance importance, std::string summary = "s") {
    types::Explanation e;
    e.id = "e";
    e.summary = std::move(summary);
    e.confidence = 0.5;
    e.action = {0.25, 100.0, 95.0, 110.0, "limit"};
    e.feature_importance = std::move(importance);
    return e;
}

types::FeatureContribution fc(std::string name, double shap, double value, ContributionDirection d) {
    return {std::move(name), shap, value, d};
}

// Takes .value without checking the parse result, so every text passed here must be valid RFC
// 3339.
kelvo_core::UtcDateTime at(const char* text) { return kelvo_core::parse_rfc3339_datetime(text).value; }

}  // namespace

TEST(ExplainRanking, AveragesOverTheExplanationsCarryingAFeatureAndSortsByMagnitude) {
    std::vector<types::Explanation> ex = {
        explanation({{"a", 0.2}, {"b", -0.5}}),
        explanation({{"c", 0.3}}),
        explanation({{"a", 0.4}, {"d", -0.3}}),
    };
    // b leads with magnitude 0.5. a, c and d all have magnitude 0.3.
    auto ranking = ReportGenerator::aggregate_features(ex);
    ASSERT_EQ(ranking.size(), 4u);
    EXPECT_EQ(ranking[0], (std::pair<std::string, double>{"b", -0.5}));
    // a is averaged over the two explanations carrying it ((0.2 + 0.4) / 2, a hair above 0.3); c and d tie at
    // |0.3| and keep the order in which they first appear.
    EXPECT_EQ(ranking[1].first, "a");
    EXPECT_DOUBLE_EQ(ranking[1].second, 0.3);
    EXPECT_EQ(ranking[2], (std::pair<std::string, double>{"c", 0.3}));
    EXPECT_EQ(ranking[3], (std::pair<std::string, double>{"d", -0.3}));
}

TEST(ExplainRanking, EqualMagnitudesAndNaNKeepFirstAppearanceOrder) {
    // NaN sits between three values of magnitude 0.1.
    std::vector<types::Explanation> ex = {
        explanation({{"z", 0.1}, {"n", std::nan("")}, {"y", -0.1}}),
        explanation({{"x", 0.1}}),
    };
    auto ranking = ReportGenerator::aggregate_features(ex);
    std::vector<std::string> names;
    for (const auto& [n, v] : ranking) names.push_back(n);
    // n stays between z and y, so NaN is neither pushed to an end nor reorders the others; every
    // feature keeps first-appearance order.
    EXPECT_EQ(names, (std::vector<std::string>{"z", "n", "y", "x"}));
}

TEST(ExplainReport, TwentyFiveExplanationsAreCountedAndRankedButOnlyTwentyDetailed) {
    std::vector<types::Explanation> ex;
    // Feature f_i has importance 0.01 × (i + 1), so f24 at 0.25 is the largest and ranks first.
    for (int i = 0; i < 25; ++i) ex.push_back(explanation({{"f" + std::to_string(i), 0.01 * (i + 1)}}));
    auto r = ReportGenerator::generate_decision_report("r", ex, at("2024-01-01T00:00:00Z"),
                                                       at("2024-01-02T00:00:00Z"));
    const std::string& html = *r.html_content;
    const std::string& md = *r.markdown_content;
    EXPECT_TRUE(has_line(html, "<p class=\"meta\"><strong>决策数量:</strong> 25</p>"));
    EXPECT_TRUE(has_line(md, "**决策数量:** 25"));
    // All 25 features get a ranking row: 25 table rows in HTML and 25 lines starting "| f" in
    // Markdown.
    EXPECT_EQ(count_prefix(html, "<tr><td>"), 25u);
    EXPECT_EQ(count_prefix(md, "| f"), 25u);
    // Only decisions #1 to #20 get a detail block, even though the count line says 25.
    EXPECT_EQ(count_prefix(html, "<h3>决策 #"), 20u);
    EXPECT_TRUE(has_line(html, "<h3>决策 #20</h3>"));
    EXPECT_FALSE(has_line(html, "<h3>决策 #21</h3>"));
    EXPECT_EQ(count_prefix(md, "### 决策 #"), 20u);
    EXPECT_EQ(r.feature_ranking.front().first, "f24");
    EXPECT_EQ(ReportGenerator::render_html(r), html);
    EXPECT_EQ(ReportGenerator::render_markdown(r), md);
    EXPECT_EQ(html.back(), '>');  // no final line break
}

TEST(ExplainReport, RankingRowsShowSignClassAndBar) {
    // The bar widths show 500 px per unit of magnitude: 0.5 gives 250 and 0.3 gives 150. 2.5 would
    // be 1250 but is capped at 500. NaN also gets 500, and zero gets 0.
    auto r = ReportGenerator::generate_decision_report(
        "r", {explanation({{"neg", -0.5}, {"pos", 0.3}, {"big", 2.5}, {"nan", std::nan("")}, {"zero", 0.0}})},
        at("2024-01-01T00:00:00Z"), at("2024-01-01T00:00:00Z"));
    const std::string& html = *r.html_content;
    const std::string& md = *r.markdown_content;
    EXPECT_TRUE(has_line(html, "<tr><td>neg</td><td class=\"negative\">-0.500000</td><td><div class=\"feature-bar\" "
                               "style=\"width:250px\"></div></td></tr>"));
    EXPECT_TRUE(has_line(html, "<tr><td>pos</td><td class=\"positive\">0.300000</td><td><div class=\"feature-bar\" "
                               "style=\"width:150px\"></div></td></tr>"));
    EXPECT_TRUE(has_line(html, "<tr><td>big</td><td class=\"positive\">2.500000</td><td><div class=\"feature-bar\" "
                               "style=\"width:500px\"></div></td></tr>"));
    EXPECT_TRUE(has_line(html, "<tr><td>nan</td><td class=\"negative\">NaN</td><td><div class=\"feature-bar\" "
                               "style=\"width:500px\"></div></td></tr>"));
    // Only values above zero get class "positive", so zero and NaN are classed negative. HTML
    // prints positive values without a plus sign.
    EXPECT_TRUE(has_line(html, "<tr><td>zero</td><td class=\"negative\">0.000000</td><td><div class=\"feature-bar\" "
                               "style=\"width:0px\"></div></td></tr>"));
    EXPECT_TRUE(has_line(md, "| neg | -0.500000 | 负向 |"));
    // Markdown gives positive values and zero an explicit + sign, while NaN prints as NaN with no
    // sign.
    EXPECT_TRUE(has_line(md, "| pos | +0.300000 | 正向 |"));
    EXPECT_TRUE(has_line(md, "| zero | +0.000000 | 负向 |"));
    EXPECT_TRUE(has_line(md, "| nan | NaN | 负向 |"));
}

TEST(ExplainReport, DecisionBlocksShowActionContributionsAndCounterfactuals) {
    // The summary contains all the characters HTML escaping must change.
    types::Explanation e = explanation({}, "a<b & 'c'");
    e.confidence = 0.87654;
    e.action.order_type = "<b>limit</b>";
    types::ActionAttribution attr;
    // Five positive contributions with SHAP values 0.5, 0.4, 0.3, 0.2 and 0.1 and current values 0
    // to 4.
    for (int i = 0; i < 5; ++i) attr.top_positive.push_back(fc("p" + std::to_string(i), 0.1 * (5 - i), i, ContributionDirection::Positive));
    attr.top_negative.push_back(fc("n<0>", -0.25, 1.5, ContributionDirection::Neutral));
    // Two identical attributions. Only the first is rendered, as the single <ul> below shows.
    e.action_attributions = {attr, attr};
    types::CounterfactualExplanation cf;
    cf.narrative = "if rsi > 70";
    e.counterfactuals = {cf};
    types::Explanation bare = explanation({});
    // 08:00 at +08:00 is midnight UTC. The period line shows 2024-03-01 00:00:00, so times are
    // printed in UTC without fractional seconds.
    auto r = ReportGenerator::generate_decision_report("id", {e, bare}, at("2024-03-01T08:00:00.999+08:00"),
                                                       at("2024-03-02T00:00:00Z"));
    const std::string& html = *r.html_content;
    const std::string& md = *r.markdown_content;
    EXPECT_TRUE(has_line(html, "<p class=\"meta\"><strong>报告期间:</strong> 2024-03-01 00:00:00 ~ 2024-03-02 00:00:00</p>"));
    EXPECT_TRUE(has_line(html, "<p><strong>摘要:</strong> a&lt;b &amp; &#39;c&#39;</p>"));
    EXPECT_TRUE(has_line(md, "- **摘要:** a<b & 'c'"));
    // 0.87654 is shown as a percentage with two decimals: 87.65%.
    EXPECT_TRUE(has_line(html, "<p><strong>置信度:</strong> 87.65%</p>"));
    // The order type is escaped in HTML like every other outside text, and shown unchanged in Markdown.
    EXPECT_TRUE(has_line(html, "<p><strong>动作:</strong> position=0.2500 entry=100.00 SL=95.00 TP=110.00 "
                               "(&lt;b&gt;limit&lt;/b&gt;)</p>"));
    EXPECT_TRUE(has_line(md, "- **动作:** position=0.2500 entry=100.00 SL=95.00 TP=110.00 (<b>limit</b>)"));
    // Only three of the five positive contributions are listed, p0 to p2.
    EXPECT_EQ(count_prefix(html, "<li class=\"positive\">"), 3u);
    EXPECT_TRUE(has_line(html, "<li class=\"positive\">p0: +0.500000 (当前值: 0.0000)</li>"));
    // The contribution's direction is Neutral, yet it is classed negative: it is rendered as a
    // negative because it comes from top_negative. The SHAP value has six decimals and the current
    // value four.
    EXPECT_TRUE(has_line(html, "<li class=\"negative\">n&lt;0&gt;: -0.250000 (当前值: 1.5000)</li>"));
    EXPECT_EQ(count_prefix(html, "<ul>"), 1u);  // only the explanation with attributions, only its first one
    EXPECT_EQ(count_prefix(md, "  - ✅ "), 3u);
    EXPECT_TRUE(has_line(md, "  - ❌ n<0>: -0.250000 (当前值: 1.5000)"));
    EXPECT_TRUE(has_line(html, "<p><em>反事实:</em> if rsi &gt; 70</p>"));
    EXPECT_TRUE(has_line(md, "  - *反事实:* if rsi > 70"));
    // The second, bare explanation closes the Markdown document.
    EXPECT_EQ(lines(md).back(), "- **动作:** position=0.2500 entry=100.00 SL=95.00 TP=110.00 (limit)");
}

TEST(ExplainReport, HtmlEscapeReplacesTheFiveCharactersOnce) {
    // The "&" of the input "&lt;" becomes "&amp;" once, and the output is not rescanned. Text
    // without the five special characters, such as non-ASCII text, passes unchanged.
    EXPECT_EQ(html_escape("&lt; <a href=\"x\">'y'</a>"), "&amp;lt; &lt;a href=&quot;x&quot;&gt;&#39;y&#39;&lt;/a&gt;");
    EXPECT_EQ(html_escape("普通文本"), "普通文本");
}
