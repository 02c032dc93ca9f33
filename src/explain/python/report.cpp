// Python class ReportGenerator: static methods only.
#include "explain/report.hpp"

#include "explain/python/common.hpp"
#include "python/bind/module.hpp"

namespace kelvo_explain::python {

using namespace kelvo_bind;
using kelvo_explain::report::ReportGenerator;

namespace {

// The generator holds no data; the box carries an empty value only so the class can be built like
// the others.
struct NoState {};

ClassCell& generator_cell() {
    static ClassCell c;
    return c;
}

// Each signature pairs the qualified Python name with the positional parameter names, in the order
// the functions read them by index.
const Signature kGenerateSig{"ReportGenerator.generate_decision_report",
                             {"report_id", "explanations", "period_start", "period_end"}};
const Signature kHtmlSig{"ReportGenerator.render_html", {"report"}};
const Signature kMarkdownSig{"ReportGenerator.render_markdown", {"report"}};

// Accepts RFC 3339 text; on failure it raises ValueError as "Invalid period_start: " or "Invalid
// period_end: " followed by the parser's error.
kelvo_core::UtcDateTime parse_period(const std::string& text, const char* which) {
    kelvo_core::UtcDateTimeParse p = kelvo_core::parse_rfc3339_datetime(text);
    if (!p.ok) raise_value_error(std::string("Invalid ") + which + ": " + p.error);
    return p.value;
}

// Reads in argument order: the id, then each item read as an Explanation and copied, then both
// periods, start parsed before end, so a bad start is the one reported.
Ref generate(PyObject*, const Args& a) {
    std::string report_id = arg<std::string>(a, 0);
    std::vector<kelvo_explain::types::Explanation> explanations;
    for_each_instance_arg(a, 1, explanation_cell(), "Explanation", [&](PyObject* item) {
        explanations.push_back(*Read<kelvo_explain::types::Explanation>(item));
    });
    std::string start = arg<std::string>(a, 2);
    std::string end = arg<std::string>(a, 3);
    kelvo_core::UtcDateTime t0 = parse_period(start, "period_start");
    kelvo_core::UtcDateTime t1 = parse_period(end, "period_end");
    // The report is built on the C++ side and handed to a new DecisionReport object that owns it.
    return decision_report_object(
        ReportGenerator::generate_decision_report(std::move(report_id), std::move(explanations), t0, t1));
}

Ref render_html(PyObject*, const Args& a) {
    // The argument must be a DecisionReport instance; Read gives access to the boxed report, and
    // the rendered text comes back as a Python str.
    Read<kelvo_explain::types::DecisionReport> r(instance_arg(a, 0, decision_report_cell(), "DecisionReport"));
    return str(ReportGenerator::render_html(*r));
}

Ref render_markdown(PyObject*, const Args& a) {
    // Same as render_html, with Markdown output.
    Read<kelvo_explain::types::DecisionReport> r(instance_arg(a, 0, decision_report_cell(), "DecisionReport"));
    return str(ReportGenerator::render_markdown(*r));
}

Ref generator_repr(PyObject*) { return str("ReportGenerator()"); }

}  // namespace


void register_report(PyObject* m) {
    // Only static methods are registered: the spec gives no properties and no constructor
    // callback.
    static PyMethodDef methods[] = {
        static_method<kGenerateSig, &generate>(
            "generate_decision_report",
            "从解释列表生成完整决策报告\n\n"
            "Args:\n"
            "    report_id: 报告 ID\n"
            "    explanations: Explanation 对象列表\n"
            "    period_start: 期间开始（ISO 8601 字符串）\n"
            "    period_end: 期间结束（ISO 8601 字符串）\n\n"
            "Returns:\n"
            "    DecisionReport 对象"),
        static_method<kHtmlSig, &render_html>("render_html", "渲染 HTML 报告"),
        static_method<kMarkdownSig, &render_markdown>("render_markdown",
                                                      "渲染 Markdown 报告"),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec spec{
        .name = "ReportGenerator",
        .doc = "报告生成器（静态方法）",
        .methods = methods,
        .repr = &unary<&generator_repr>,
    };
    // The cell keeps the built type, as for the other classes of this module.
    add_class(m, make_box_class<NoState>(generator_cell(), spec));
}


}  // namespace kelvo_explain::python
