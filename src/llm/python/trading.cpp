// The `trading` child module (also attached as top-level `trading`): the same class objects serve both homes.
#include "llm/trading/metrics.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/module.hpp"
#include "python/bind/types.hpp"
#include "python/registrations.hpp"

#include <memory>

namespace kelvo_llm::python::trading {

using namespace kelvo_bind;

namespace {

ClassCell& metrics_cell() {
    static ClassCell c;
    return c;
}

// The Python object holds one reference to the collector; each tool given it holds another.
struct PyTradingMetrics {
    std::shared_ptr<TradingMetrics> metrics;
};

const Signature kMetricsNew{"TradingMetrics", {}, 0};
Ref metrics_new(PyTypeObject* type, const Args&) {
    return new_box<PyTradingMetrics>(type, PyTradingMetrics{std::make_shared<TradingMetrics>()});
}

Ref samples_list(const std::vector<kelvo_llm::trading::metrics::MetricSample>& samples) {
    Ref list = new_list();
    for (const auto& s : samples) {
        Ref d = new_dict();
        set_item(d.get(), "name", str(s.name));
        set_item(d.get(), "kind", str(kelvo_llm::trading::metrics::kind_text(s.kind)));
        set_item(d.get(), "value", f64(s.value));
        Ref labels = new_dict();
        for (const auto& [k, v] : s.labels) {
            Ref key = str(k);
            Ref value = str(v);
            check_status(PyDict_SetItem(labels.get(), key.get(), value.get()));
        }
        set_item(d.get(), "labels", std::move(labels));
        append(list.get(), std::move(d));
    }
    return list;
}

Ref metrics_snapshot(PyObject* self) {
    std::shared_ptr<TradingMetrics> m = Read<PyTradingMetrics>(self)->metrics;
    return samples_list(m->snapshot());
}

const Signature kSnapshotFiltered{"TradingMetrics.snapshot_filtered", {"name"}};
Ref metrics_snapshot_filtered(PyObject* self, const Args& a) {
    std::string name = arg<std::string>(a, 0);
    std::shared_ptr<TradingMetrics> m = Read<PyTradingMetrics>(self)->metrics;
    return samples_list(m->snapshot_filtered(name));
}

Ref metrics_repr(PyObject*) { return str("TradingMetrics()"); }

PyTypeObject* metrics_class() {
    static PyMethodDef methods[] = {
        method0<&metrics_snapshot>("snapshot",
                                   "snapshot($self)\n--\n\n"
                                   "导出全部指标样本:每个样本是包含 name、kind、value、labels 的 dict。"),
        method<kSnapshotFiltered, &metrics_snapshot_filtered>(
            "snapshot_filtered",
            "snapshot_filtered($self, name)\n--\n\n只导出名称等于 `name` 的指标样本;未知名称返回空列表。"),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec spec{
        .name = "kelvo_zudar._native.trading.TradingMetrics",
        .doc = "TradingMetrics()\n--\n\n"
               "Python 端可见的 `TradingMetrics` 包装\n"
               "Stage H 指标收集器,提供 snapshot 数据导出。\n"
               "`PlaceOrderTool`、`CancelOrderTool` 与 `ReplaceOrderTool` 通过可选参数 `metrics` 启用埋点。\n"
               "多个工具可以共享同一个收集器(引用计数共享)。",
        .methods = methods,
        .tp_new = &constructor<kMetricsNew, &metrics_new>,
        .repr = &unary<&metrics_repr>,
    };
    return make_box_class<PyTradingMetrics>(metrics_cell(), spec);
}

}  // namespace

// The shared collector behind a `TradingMetrics` object, for the tool classes; nullptr for another object.
std::shared_ptr<TradingMetrics> metrics_of(PyObject* obj) {
    if (!is_instance(obj, metrics_cell())) return nullptr;
    return Read<PyTradingMetrics>(obj)->metrics;
}

void register_trading_module(PyObject* m) {
    // The later tool classes take their places around this one in the module's final table.
    add_class(m, metrics_class());
}

}  // namespace kelvo_llm::python::trading
