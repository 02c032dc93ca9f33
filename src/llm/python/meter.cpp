// Python class `TokenMeter` of the llm module: a token and cost meter over an inner mock back end with no prepared
// replies. Nothing reachable from Python sends through that back end, so a meter made here reports zero throughout.
#include "core/text/float_text.hpp"
#include "llm/backends/mock.hpp"
#include "llm/meter.hpp"
#include "llm/python/registrations.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/module.hpp"
#include "python/bind/types.hpp"

#include <memory>

namespace kelvo_llm::python {

using namespace kelvo_bind;
using kelvo_llm::meter::TokenBudget;
using kelvo_llm::meter::TokenMeter;

namespace {

ClassCell& meter_cell() {
    static ClassCell c;
    return c;
}

// The Python object's native part: a shared handle, so the meter can be held by other owners as well.
struct PyTokenMeter {
    std::shared_ptr<TokenMeter> meter;
};

static const Signature kMeterSig{"TokenMeter", {"model", "max_input_tokens", "max_output_tokens", "warn_threshold"}, 1};

Ref meter_new(PyTypeObject* type, const Args& a) {
    std::string model = arg<std::string>(a, 0);
    auto max_input = arg_or<std::optional<uint64_t>>(a, 1, std::nullopt);
    auto max_output = arg_or<std::optional<uint64_t>>(a, 2, std::nullopt);
    auto warn = arg_or<std::optional<double>>(a, 3, std::nullopt);
    std::optional<TokenBudget> budget;
    if (max_input && max_output) budget = TokenBudget{*max_input, *max_output};  // one limit alone sets none
    auto meter = std::make_shared<TokenMeter>(std::move(model), budget, static_cast<float>(warn.value_or(0.8)),
                                              std::make_unique<backends::MockBackend>(std::vector<LLMResponse>{}));
    return new_box<PyTokenMeter>(type, PyTokenMeter{std::move(meter)});
}

Ref meter_report(PyObject* self) {
    Read<PyTokenMeter> m(self);
    kelvo_llm::meter::MeterReport r = m->meter->report();
    Ref d = new_dict();
    set_item(d.get(), "input_tokens", u64(r.input_tokens));
    set_item(d.get(), "output_tokens", u64(r.output_tokens));
    set_item(d.get(), "total_tokens", u64(r.total_tokens));
    set_item(d.get(), "call_count", u64(r.call_count));
    set_item(d.get(), "estimated_cost_usd", f64(r.estimated_cost_usd));
    set_item(d.get(), "over_budget", boolean(r.over_budget));
    return d;
}

Ref meter_reset(PyObject* self) {
    Read<PyTokenMeter> m(self);
    m->meter->reset();
    return none();
}

Ref meter_repr(PyObject* self) {
    Read<PyTokenMeter> m(self);
    kelvo_llm::meter::MeterReport r = m->meter->report();
    return str("TokenMeter(calls=" + std::to_string(r.call_count) + ", tokens=" + std::to_string(r.total_tokens) +
               ", cost=$" + kelvo_core::text::fixed(r.estimated_cost_usd, 4) + ")");
}

}  // namespace

void register_meter_classes(PyObject* m) {
    static PyMethodDef methods[] = {
        method0<&meter_report>("report", ""),
        method0<&meter_reset>("reset", ""),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec spec{
        .name = "kelvo_zudar._native.llm.TokenMeter",
        .doc = "Python 端 Token 计量器\n\n"
               "可独立使用（手动 record）或由 VotingOrchestrator 内部持有。",
        .methods = methods,
        .tp_new = &constructor<kMeterSig, &meter_new>,
        .repr = &unary<&meter_repr>,
    };
    add_class(m, make_box_class<PyTokenMeter>(meter_cell(), spec));
}

}  // namespace kelvo_llm::python
