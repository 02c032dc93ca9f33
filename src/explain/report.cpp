/*
 * Turns a set of explanations into a DecisionReport. Importance values are averaged per feature
 * name across explanations and ranked by magnitude. The same record is then rendered twice, as an
 * HTML page and as Markdown text. generate_decision_report drives this and fills every field the
 * renderers read before calling them. Both renderers collect lines in a vector, join them with
 * newlines, detail at most kDetailedDecisions decisions, and for each decision list up to three
 * top positive and three top negative contributions from its first attribution.
 */
#include "explain/report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

namespace kelvo_explain::report {

using types::fixed;

namespace {

// Appends the lines with a newline between each pair and none after the last; for example {"a",
// "bc"} reserves 5 bytes (each length plus one) and gives "a\nbc".
void join(std::string& out, const std::vector<std::string>& lines) {
    size_t total = 0;
    for (const auto& l : lines) total += l.size() + 1;
    out.reserve(total);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out.push_back('\n');
        out += lines[i];
    }
}

// order_type is passed separately so the HTML renderer can pass an escaped copy while Markdown
// passes it as is.
std::string action_values(const types::ActionSnapshot& a, std::string_view order_type) {
    return "position=" + fixed(a.position_size, 4) + " entry=" + fixed(a.entry_price, 2) +
           " SL=" + fixed(a.stop_loss, 2) + " TP=" + fixed(a.take_profit, 2) + " (" + std::string(order_type) + ")";
}

long long bar_width(double v) {
    if (std::isnan(v)) return 500;
    return (long long)std::fmin(std::fabs(v) * 500.0, 500.0);
}

// Looks only at the first attribution: up to three top_positive entries are passed with true, then
// up to three top_negative with false; no attributions means no calls.
template <class F>
void first_contributions(const types::Explanation& e, F&& line) {
    if (e.action_attributions.empty()) return;
    const auto& attr = e.action_attributions.front();
    for (size_t i = 0; i < attr.top_positive.size() && i < 3; ++i) line(attr.top_positive[i], true);
    for (size_t i = 0; i < attr.top_negative.size() && i < 3; ++i) line(attr.top_negative[i], false);
}

}  // namespace

// Replaces the five HTML-special characters with entities byte by byte, so a<b & 'c' becomes
// a&lt;b &amp; &#39;c&#39;; all other bytes, including UTF-8 sequences, pass through unchanged.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// Calendar fields come from civil_of and are written zero-padded as YYYY-MM-DD HH:MM:SS; snprintf
// keeps the output within the 64-byte buffer.
std::string format_datetime(kelvo_core::UtcDateTime t) {
    const kelvo_core::CivilTime c = kelvo_core::civil_of(t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02u:%02u:%02u", (long long)c.year, c.month, c.day, c.hour,
                  c.minute, c.second);
    return buf;
}

std::vector<std::pair<std::string, double>> ReportGenerator::aggregate_features(
    const std::vector<types::Explanation>& explanations) {
    std::vector<std::pair<std::string, std::vector<double>>> lists;  // in order of first appearance
    std::unordered_map<std::string, size_t> index;
    for (const auto& e : explanations) {
        for (const auto& [name, value] : e.feature_importance) {
            // try_emplace stores the next list index only for a new name; every list gets a value
            // right away, so no mean divides by zero.
            auto [it, fresh] = index.try_emplace(name, lists.size());
            if (fresh) lists.emplace_back(name, std::vector<double>{});
            lists[it->second].second.push_back(value);
        }
    }
    std::vector<std::pair<std::string, double>> ranking;
    ranking.reserve(lists.size());
    for (auto& [name, values] : lists) {
        double sum = 0.0;
        for (double v : values) sum += v;
        ranking.emplace_back(std::move(name), sum / (double)values.size());
    }
    // A NaN compares neither larger nor smaller, so it keeps its place among its neighbours.
    std::stable_sort(ranking.begin(), ranking.end(),
                     [](const auto& x, const auto& y) { return std::fabs(x.second) > std::fabs(y.second); });
    return ranking;
}

// A fixed head and style block come first, then metadata, the ranking table and the per-decision
// blocks; report text placed into markup goes through html_escape.
std::string ReportGenerator::render_html(const types::DecisionReport& r) {
    std::vector<std::string> l = {
        "<!DOCTYPE html>",
        "<html><head><meta charset=\"utf-8\">",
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
    };
    l.push_back("<p class=\"meta\"><strong>报告 ID:</strong> " + html_escape(r.report_id) + "</p>");
    l.push_back("<p class=\"meta\"><strong>报告期间:</strong> " + format_datetime(r.period_start) + " ~ " +
                format_datetime(r.period_end) + "</p>");
    l.push_back("<p class=\"meta\"><strong>决策数量:</strong> " + std::to_string(r.explanations.size()) + "</p>");
    l.push_back("<h2>特征重要性排名</h2>");
    l.push_back("<table><tr><th>特征</th><th>平均 |SHAP|</th><th>贡献</th></tr>");
    for (const auto& [name, value] : r.feature_ranking) {
        // A value above zero gets the positive class; zero, negative and NaN values get negative.
        l.push_back("<tr><td>" + html_escape(name) + "</td><td class=\"" +
                    (value > 0.0 ? "positive" : "negative") + "\">" + fixed(value, 6) +
                    "</td><td><div class=\"feature-bar\" style=\"width:" + std::to_string(bar_width(value)) +
                    "px\"></div></td></tr>");
    }
    l.push_back("</table>");
    l.push_back("<h2>决策明细</h2>");
    // At most kDetailedDecisions decisions are detailed, in input order and numbered from 1, while
    // the count above includes all of them.
    for (size_t n = 0; n < r.explanations.size() && n < kDetailedDecisions; ++n) {
        const auto& e = r.explanations[n];
        l.push_back("<div class=\"decision\">");
        l.push_back("<h3>决策 #" + std::to_string(n + 1) + "</h3>");
        l.push_back("<p><strong>摘要:</strong> " + html_escape(e.summary) + "</p>");
        // Confidence is scaled by 100 before fixed, so 0.8734 is passed as 87.34 and shown with a
        // percent sign.
        l.push_back("<p><strong>置信度:</strong> " + fixed(e.confidence * 100.0, 2) + "%</p>");
        l.push_back("<p><strong>动作:</strong> " + action_values(e.action, html_escape(e.action.order_type)) + "</p>");
        if (!e.action_attributions.empty()) {
            l.push_back("<ul>");
            // The item's class comes from the contribution's own direction, not from the list it
            // was taken from; the flag is ignored here.
            first_contributions(e, [&](const types::FeatureContribution& c, bool) {
                bool positive = c.direction == types::ContributionDirection::Positive;
                l.push_back(std::string("<li class=\"") + (positive ? "positive" : "negative") + "\">" +
                            html_escape(c.feature_name) + ": " + fixed(c.shap_value, 6, true) +
                            " (当前值: " + fixed(c.feature_value, 4) + ")</li>");
            });
            l.push_back("</ul>");
        }
        for (const auto& cf : e.counterfactuals) l.push_back("<p><em>反事实:</em> " + html_escape(cf.narrative) + "</p>");
        l.push_back("</div>");
    }
    l.push_back("</body></html>");
    std::string out;
    join(out, l);
    return out;
}

std::string ReportGenerator::render_markdown(const types::DecisionReport& r) {
    std::vector<std::string> l = {"# 决策解释报告", ""};
    l.push_back("**报告 ID:** " + r.report_id);
    l.push_back("**报告期间:** " + format_datetime(r.period_start) + " ~ " + format_datetime(r.period_end));
    l.push_back("**决策数量:** " + std::to_string(r.explanations.size()));
    l.push_back("");
    l.push_back("## 特征重要性排名");
    l.push_back("");
    // The pipes around SHAP are backslash-escaped so they do not split the Markdown table cell.
    l.push_back("| 特征 | 平均 \\|SHAP\\| | 方向 |");
    l.push_back("|------|------------|------|");
    for (const auto& [name, value] : r.feature_ranking)
        l.push_back("| " + name + " | " + fixed(value, 6, true) + " | " + (value > 0.0 ? "正向" : "负向") + " |");
    l.push_back("");
    l.push_back("## 决策明细");
    for (size_t n = 0; n < r.explanations.size() && n < kDetailedDecisions; ++n) {
        const auto& e = r.explanations[n];
        l.push_back("");
        l.push_back("### 决策 #" + std::to_string(n + 1));
        l.push_back("- **摘要:** " + e.summary);
        l.push_back("- **置信度:** " + fixed(e.confidence * 100.0, 2) + "%");
        l.push_back("- **动作:** " + action_values(e.action, e.action.order_type));
        // Unlike the HTML list, the marker here follows the list the entry came from rather than
        // its direction field.
        first_contributions(e, [&](const types::FeatureContribution& c, bool top_positive) {
            l.push_back(std::string(top_positive ? "  - ✅ " : "  - ❌ ") + c.feature_name + ": " +
                        fixed(c.shap_value, 6, true) + " (当前值: " + fixed(c.feature_value, 4) + ")");
        });
        for (const auto& cf : e.counterfactuals) l.push_back("  - *反事实:* " + cf.narrative);
    }
    std::string out;
    join(out, l);
    return out;
}

types::DecisionReport ReportGenerator::generate_decision_report(std::string report_id,
                                                                std::vector<types::Explanation> explanations,
                                                                kelvo_core::UtcDateTime period_start,
                                                                kelvo_core::UtcDateTime period_end) {
    types::DecisionReport r;
    // The ranking is computed before explanations is moved into the record, because after the move
    // its contents can no longer be relied on.
    r.feature_ranking = aggregate_features(explanations);
    r.report_id = std::move(report_id);
    r.explanations = std::move(explanations);
    r.period_start = period_start;
    r.period_end = period_end;
    // Rendering comes last because both renderers read the id, period, explanations and ranking
    // already stored in r.
    r.html_content = render_html(r);
    r.markdown_content = render_markdown(r);
    return r;
}

}  // namespace kelvo_explain::report
