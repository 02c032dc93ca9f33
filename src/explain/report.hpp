// Decision reports: a feature ranking over a list of explanations and two renderings, HTML and Markdown, both with
// Chinese labels. Stateless; cannot fail. Every text that comes from outside is HTML-escaped in the HTML rendering
// (report id, feature names, summaries, order types, narratives); the Markdown rendering shows texts unchanged.
// Details are shown for the first 20 explanations; the ranking and the count use all of them.
#pragma once

#include "explain/types.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace kelvo_explain::report {

inline constexpr size_t kDetailedDecisions = 20;

class ReportGenerator {
public:
    static types::DecisionReport generate_decision_report(std::string report_id,
                                                          std::vector<types::Explanation> explanations,
                                                          kelvo_core::UtcDateTime period_start,
                                                          kelvo_core::UtcDateTime period_end);
    static std::string render_html(const types::DecisionReport& report);
    static std::string render_markdown(const types::DecisionReport& report);
    // Mean importance per feature over the explanations that carry it, by |mean| largest first; equal magnitudes
    // (and NaN means) keep the order in which the names first appear in the explanations.
    static std::vector<std::pair<std::string, double>> aggregate_features(
        const std::vector<types::Explanation>& explanations);
};

// & < > " ' replaced by &amp; &lt; &gt; &quot; &#39; (the ampersand first, so nothing is escaped twice).
std::string html_escape(std::string_view text);

// "%Y-%m-%d %H:%M:%S" of the UTC time (fraction dropped).
std::string format_datetime(kelvo_core::UtcDateTime t);

}  // namespace kelvo_explain::report
