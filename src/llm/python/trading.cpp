// The `trading` child module (also attached as top-level `trading`): the same class objects serve both homes.
// Risk limits and the mock account, the six tool classes over the mock, the backtest back end, the metrics
// collector and the book-snapshot tool. Every call runs on the caller's thread with the interpreter lock held; a
// tool object drives its native tool on its own runtime, which has no worker threads, so a call made from inside
// another runtime's task (a Python tool of the reasoning agent, say) simply runs nested.
#include "core/json/json.hpp"
#include "core/text/float_text.hpp"
#include "llm/python/json_bridge.hpp"
#include "llm/python/trading_convert.hpp"
#include "llm/trading/backtest.hpp"
#include "llm/trading/cancel_order_tool.hpp"
#include "llm/trading/finish_bar_tool.hpp"
#include "llm/trading/metrics.hpp"
#include "llm/trading/mock.hpp"
#include "llm/trading/place_order_tool.hpp"
#include "llm/trading/pnl_tool.hpp"
#include "llm/trading/query_portfolio_tool.hpp"
#include "llm/trading/replace_order_tool.hpp"
#include "llm/trading/safety.hpp"
#include "net/asio.hpp"
#include "python/bind/callback.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/errors.hpp"
#include "python/bind/module.hpp"
#include "python/bind/types.hpp"
#include "python/registrations.hpp"

#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace kelvo_llm::python {

using namespace kelvo_bind;
using Json = nlohmann::ordered_json;
namespace tt = kelvo_llm::trading;

// Maps a ToolError kind to a Python exception instance and returns it without raising.
// InvalidArguments gives ValueError with the error text. ExecutionFailed gives RuntimeError with
// the text. PermissionDenied gives PermissionError with the text followed by the tool name. A kind
// not listed keeps RuntimeError with an empty message. The instance is made by calling the type
// with one argument.
Ref map_tool_error(const ToolError& error) {
    PyObject* type = PyExc_RuntimeError;
    std::string message;
    switch (error.kind()) {
        case ToolError::Kind::InvalidArguments:
            type = PyExc_ValueError;
            message = error.text();
            break;
        case ToolError::Kind::ExecutionFailed:
            message = error.text();
            break;
        case ToolError::Kind::PermissionDenied:
            type = PyExc_PermissionError;
            message = error.text() + " 不允许执行 " + error.tool();
            break;
    }
    Ref text = str(message);
    return check(watched([&] { return PyObject_CallOneArg(type, text.get()); }));
}

namespace {

// Raises with the instance's own type as the error type and the instance as its value. PyErrorSet
// then tells the binding layer that a Python error is already set.
[[noreturn]] void raise_tool_error(const ToolError& error) {
    Ref exc = map_tool_error(error);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
    throw PyErrorSet{};
}

// Runs `task` to completion on `rt`, on the calling thread. The runtime belongs to one Python object and has no
// threads of its own; nothing else is ever queued on it.
template <class T>
T drive(kelvo_net::Runtime& rt, kelvo_net::Task<T> task) {
    // The completion handler writes into value and error, which are locals of this frame. The loop
    // below only exits after that handler has stored one of them.
    boost::asio::io_context& io = rt.context();
    std::optional<T> value;
    std::exception_ptr error;
    boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
        if (e) error = e;
        else value.emplace(std::move(v));
    });
    // After an earlier run has returned because it ran out of work, the io_context is stopped.
    // restart is needed, or run_one would return 0 straight away.
    io.restart();
    // Runs handlers one at a time until the task has finished. If the queue empties first, the
    // task is waiting on something that cannot arrive on this runtime, and that case becomes a
    // logic_error.
    while (!value && !error) {
        if (io.run_one() == 0) throw std::logic_error("runtime ran out of work before its task finished");
    }
    if (error) std::rethrow_exception(error);
    return std::move(*value);
}

// Each tool and backtest object gets its own runtime, so drive never sees another object's work.
std::shared_ptr<kelvo_net::Runtime> new_runtime() { return std::make_shared<kelvo_net::Runtime>(); }

// Serialises a JSON value to its text through append_json.
std::string compact(const Json& v) {
    std::string out;
    tt::append_json(out, v);
    return out;
}

// ---------------------------------------------------------------- TradingMetrics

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

// Each sample becomes {name, kind, value, labels}, and labels becomes a str-to-str dict. For
// example, a counter with label side=Buy gives {"name": ..., "kind": ..., "value": 3.0, "labels":
// {"side": "Buy"}}.
Ref samples_list(const std::vector<kelvo_llm::trading::MetricSample>& samples) {
    Ref list = new_list();
    for (const auto& s : samples) {
        Ref d = new_dict();
        set_item(d.get(), "name", str(s.name));
        set_item(d.get(), "kind", str(kelvo_llm::trading::kind_text(s.kind)));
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
    // The copied shared pointer keeps the collector alive through the snapshot. The temporary Read
    // ends with this statement.
    std::shared_ptr<TradingMetrics> m = Read<PyTradingMetrics>(self)->metrics;
    return samples_list(m->snapshot());
}

const Signature kSnapshotFiltered{"TradingMetrics.snapshot_filtered", {"name"}};
// name must convert to a str; the filtering itself is done by the collector's snapshot_filtered.
Ref metrics_snapshot_filtered(PyObject* self, const Args& a) {
    std::string name = arg<std::string>(a, 0);
    std::shared_ptr<TradingMetrics> m = Read<PyTradingMetrics>(self)->metrics;
    return samples_list(m->snapshot_filtered(name));
}

Ref metrics_repr(PyObject*) { return str("TradingMetrics()"); }

PyTypeObject* metrics_class() {
    static PyMethodDef methods[] = {
        method0<&metrics_snapshot>("snapshot",
                                   "导出全部指标样本:每个样本是包含 name、kind、value、labels 的 dict。"),
        method<kSnapshotFiltered, &metrics_snapshot_filtered>(
            "snapshot_filtered",
            "只导出名称等于 `name` 的指标样本;未知名称返回空列表。"),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec spec{
        .name = "TradingMetrics",
        .doc = "Python 端可见的 `TradingMetrics` 包装\n"
               "Stage H 指标收集器,提供 snapshot 数据导出。\n"
               "`PlaceOrderTool`、`CancelOrderTool` 与 `ReplaceOrderTool` 通过可选参数 `metrics` 启用埋点。\n"
               "多个工具可以共享同一个收集器(引用计数共享)。",
        .methods = methods,
        .tp_new = &constructor<kMetricsNew, &metrics_new>,
        .repr = &unary<&metrics_repr>,
    };
    return make_box_class<PyTradingMetrics>(metrics_cell(), spec);
}

// ---------------------------------------------------------------- RiskLimits

ClassCell& risk_cell() {
    static ClassCell c;
    return c;
}

struct PyRiskLimits {
    tt::RiskLimits value;
};

// All five limits default to None, which means no limit.
const Signature kRiskNew{"RiskLimits.__new__",
                         {"max_order_notional", "max_daily_orders", "max_daily_cancels", "max_position_abs",
                          "allowed_symbols"},
                         {"None", "None", "None", "None", "None"}};
// A count: an int (or index object) from 0 to 4294967295; beyond the signed 64-bit range the interpreter's own
// OverflowError.
std::optional<uint32_t> count_arg(const Args& a, size_t i) {
    // An absent argument leaves that count unset, so it is not limited.
    if (!a.present(i)) return std::nullopt;
    int64_t v = arg<int64_t>(a, i);
    // Accepts 0 to 4294967295 inclusive. For example, -1 and 4294967296 both raise OverflowError
    // here.
    if (v < 0 || v > (int64_t)UINT32_MAX) raise(PyExc_OverflowError, "out of range integral type conversion attempted");
    return (uint32_t)v;
}

// Fields are read in parameter order, so the first bad argument is the one reported, and no object
// exists yet when it raises.
Ref risk_new(PyTypeObject* type, const Args& a) {
    tt::RiskLimits v;
    v.max_order_notional = arg<std::optional<double>>(a, 0);
    v.max_daily_orders = count_arg(a, 1);
    v.max_daily_cancels = count_arg(a, 2);
    v.max_position_abs = arg<std::optional<double>>(a, 3);
    v.allowed_symbols = arg<std::optional<std::vector<std::string>>>(a, 4);
    return new_box<PyRiskLimits>(type, PyRiskLimits{std::move(v)});
}

// Uses risk_cell rather than a type argument, so it always returns a plain RiskLimits with every
// field unset.
Ref risk_permissive(PyObject*) { return new_box<PyRiskLimits>(risk_cell(), PyRiskLimits{}); }

// For example, 5 gives "Some(5)" and an unset count gives "None".
std::string count_text(const std::optional<uint32_t>& v) {
    return v ? "Some(" + std::to_string(*v) + ")" : std::string("None");
}

// The allowed symbols are joined with ", " inside Some([...]), each as debug_quoted renders it. No
// whitelist prints None.
Ref risk_repr(PyObject* self) {
    Read<PyRiskLimits> r(self);
    const tt::RiskLimits& v = r->value;
    std::string allowed = "None";
    if (v.allowed_symbols) {
        allowed = "Some([";
        for (size_t i = 0; i < v.allowed_symbols->size(); ++i) {
            if (i) allowed += ", ";
            allowed += kelvo_core::text::debug_quoted((*v.allowed_symbols)[i]);
        }
        allowed += "])";
    }
    return str("RiskLimits(notional=" + kelvo_core::text::debug_optional(v.max_order_notional) +
               ", daily_orders=" + count_text(v.max_daily_orders) + ", daily_cancels=" +
               count_text(v.max_daily_cancels) + ", position_abs=" +
               kelvo_core::text::debug_optional(v.max_position_abs) + ", allowed=" + allowed + ")");
}

PyTypeObject* risk_class() {
    static PyMethodDef methods[] = {
        {"permissive", reinterpret_cast<PyCFunction>(+[](PyObject*, PyObject*) -> PyObject* {
             return guard([] { return risk_permissive(nullptr).release(); });
         }),
         METH_NOARGS | METH_STATIC, "默认无限制(全部 None)"},
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec spec{
        .name = "RiskLimits",
        .doc = "Python 端可见的 `RiskLimits` 包装\n"
               "五个字段与原生风控限额一一对应:单笔名义金额上限、单日下单数上限、单日撤单数上限、成交后持仓绝对值上限、"
               "交易对白名单;None 表示该项不限制。\n"
               "只能用关键字(或位置)参数构造,从不从 dict 转换;构造后不可修改,工具会复制一份自用。",
        .methods = methods,
        .tp_new = &constructor<kRiskNew, &risk_new>,
        .repr = &unary<&risk_repr>,
    };
    return make_box_class<PyRiskLimits>(risk_cell(), spec);
}

// ---------------------------------------------------------------- MockTradingBackend

ClassCell& mock_cell() {
    static ClassCell c;
    return c;
}

struct PyMockBackend {
    // Shared with every tool built over this object, so all of them act on one mock account.
    std::shared_ptr<tt::MockTradingBackend> backend;
};

const Signature kMockNew{"MockTradingBackend.__new__", {}, 0};
Ref mock_new(PyTypeObject* type, const Args&) {
    return new_box<PyMockBackend>(type, PyMockBackend{std::make_shared<tt::MockTradingBackend>()});
}

// Reports the mock backend's own order_count.
Ref mock_order_count(PyObject* self) { return u64(Read<PyMockBackend>(self)->backend->order_count()); }

Ref mock_repr(PyObject* self) {
    return str("MockTradingBackend(orders=" + std::to_string(Read<PyMockBackend>(self)->backend->order_count()) + ")");
}

PyTypeObject* mock_class() {
    static PyMethodDef methods[] = {
        method0<&mock_order_count>("order_count", "已下单数量(测试用)"),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec spec{
        .name = "MockTradingBackend",
        .doc = "Python 端可见的 `MockTradingBackend` 包装\n"
               "持有一个内存模拟交易后端(引用计数共享);建立在同一对象上的所有工具共用一个账户和一份订单日志。",
        .methods = methods,
        .tp_new = &constructor<kMockNew, &mock_new>,
        .repr = &unary<&mock_repr>,
    };
    return make_box_class<PyMockBackend>(mock_cell(), spec);
}

// ---------------------------------------------------------------- the tool family

struct PyTool {
    // tool and runtime are shared pointers so run_tool can copy them out and use them after its
    // read of the object has ended. The native tools live only behind this pointer, or in other
    // holders such as the one shared_place_order_tool returns.
    std::shared_ptr<kelvo_llm::Tool> tool;
    std::shared_ptr<kelvo_net::Runtime> runtime;
    // Set from mode_text by place_new and read by place_mode and place_repr; the other tool
    // classes leave it null.
    const char* mode = nullptr;  // place-order tool only
};

ClassCell g_place_cell, g_cancel_cell, g_replace_cell, g_query_cell, g_pnl_cell, g_finish_cell;

// instance_arg checks the type against mock_cell. The returned pointer is shared, so tools built
// on one MockTradingBackend act on one account.
std::shared_ptr<tt::MockTradingBackend> backend_arg(const Args& a, size_t i) {
    return Read<PyMockBackend>(instance_arg(a, i, mock_cell(), "MockTradingBackend"))->backend;
}
// Returns the limits by value, so each tool holds its own copy.
tt::RiskLimits risk_arg(const Args& a, size_t i) {
    return Read<PyRiskLimits>(instance_arg(a, i, risk_cell(), "RiskLimits"))->value;
}
// An absent argument gives nullptr, and the constructors then skip set_metrics.
std::shared_ptr<TradingMetrics> metrics_arg(const Args& a, size_t i) {
    if (!a.present(i)) return nullptr;
    return Read<PyTradingMetrics>(instance_arg(a, i, metrics_cell(), "TradingMetrics"))->metrics;
}

// tool and text are taken by value so the coroutine frame owns them for the whole await.
// References would point at run_tool's locals, which are moved from.
kelvo_net::Task<ToolResult> tool_body(std::shared_ptr<kelvo_llm::Tool> tool, std::string text) {
    co_return co_await tool->execute(text);
}

// Copies tool and runtime out inside a short scope, so the Read ends before the tool runs. A
// ToolError is raised as the mapped Python exception; a success text is converted by
// tool_result_to_py.
Ref run_tool(PyObject* self, std::string text) {
    std::shared_ptr<kelvo_llm::Tool> tool;
    std::shared_ptr<kelvo_net::Runtime> runtime;
    {
        Read<PyTool> r(self);
        tool = r->tool;
        runtime = r->runtime;
    }
    ToolResult result = drive(*runtime, tool_body(std::move(tool), std::move(text)));
    if (auto* e = std::get_if<ToolError>(&result)) raise_tool_error(*e);
    return tool_result_to_py(std::get<std::string>(result));
}

// The record readers' refusals carry the tool's prefix.
template <class T>
const T& read_or_raise(const tt::ReadResult<T>& r, const char* prefix) {
    if (auto* e = std::get_if<tt::ReadError>(&r)) raise_value_error(std::string(prefix) + e->message);
    return std::get<T>(r);
}

// PlaceOrderTool(backend, mode, risk, metrics=None)
const Signature kPlaceNew{"PlaceOrderTool.__new__", {"backend", "mode", "risk", "metrics"}, {"None"}};
// Arguments are checked in order, so a wrong backend is reported before a bad mode. Each
// PlaceOrderTool gets a fresh DailyCounter, so two tools over one backend count their orders
// separately.
Ref place_new(PyTypeObject* type, const Args& a) {
    auto backend = backend_arg(a, 0);
    std::string mode = arg<std::string>(a, 1);
    tt::RiskLimits risk = risk_arg(a, 2);
    auto metrics = metrics_arg(a, 3);
    tt::ExecutionMode m;
    if (mode == "dry_run") m = tt::ExecutionMode::DryRun;
    else if (mode == "two_phase") m = tt::ExecutionMode::TwoPhase;
    else if (mode == "direct") m = tt::ExecutionMode::Direct;
    else raise_value_error("invalid mode '" + mode + "', expected 'dry_run' / 'two_phase' / 'direct'");
    auto tool = std::make_shared<tt::PlaceOrderTool>(std::move(backend), m, std::move(risk),
                                                                       std::make_shared<tt::DailyCounter>());
    if (metrics) tool->set_metrics(std::move(metrics));
    return new_box<PyTool>(type, PyTool{std::move(tool), new_runtime(), tt::mode_text(m)});
}

// The common request read straight from its dict: an exact dict holding only the record's own keys, with exact
// str, finite float, int within 64 bits or None values and no extras. Anything else (and any value the reader would
// refuse) takes the general way, pythonize and the record reader, which gives every error its own text.
std::optional<tt::PlaceOrderArgs> fast_place_args(PyObject* obj) {
    if (!PyDict_CheckExact(obj)) return std::nullopt;
    tt::PlaceOrderArgs out;
    bool symbol = false, side = false, quantity = false;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    // An exact float must be finite, so NaN and inf take the general path. An exact int is
    // converted to double when it fits in long long; 2**70 falls back. bool is not an exact int,
    // so True also falls back.
    auto number = [](PyObject* v, double& d) {
        if (PyFloat_CheckExact(v)) {
            d = PyFloat_AS_DOUBLE(v);
            return std::isfinite(d);
        }
        if (PyLong_CheckExact(v)) {
            int overflow = 0;
            long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
            if (overflow || (n == -1 && PyErr_Occurred())) {
                kelvo_bind::drop_error();
                return false;
            }
            d = (double)n;
            return true;
        }
        return false;
    };
    // Only an exact str is accepted. A str that cannot be encoded to UTF-8 drops its error and
    // falls back.
    auto text = [](PyObject* v) -> std::optional<std::string_view> {
        if (!PyUnicode_CheckExact(v)) return std::nullopt;
        Py_ssize_t n = 0;
        const char* p = PyUnicode_AsUTF8AndSize(v, &n);
        if (!p) {
            kelvo_bind::drop_error();
            return std::nullopt;
        }
        return std::string_view(p, (size_t)n);
    };
    // None leaves the optional unset; any other value must pass the number rule.
    auto optional_number = [&](PyObject* v, std::optional<double>& o) {
        if (v == Py_None) return true;
        double d;
        if (!number(v, d)) return false;
        o = d;
        return true;
    };
    // Any unknown key, or any value outside the accepted set, sends the whole dict to the general
    // path. For example, side "buy" in lower case is left to the record reader.
    while (PyDict_Next(obj, &pos, &key, &value)) {
        auto k = text(key);
        if (!k) return std::nullopt;
        if (*k == "symbol") {
            auto v = text(value);
            if (!v) return std::nullopt;
            out.symbol = std::string(*v);
            symbol = true;
        } else if (*k == "side") {
            auto v = text(value);
            if (!v || (*v != "Buy" && *v != "Sell")) return std::nullopt;
            out.side = *v == "Buy" ? tt::OrderSide::Buy : tt::OrderSide::Sell;
            side = true;
        } else if (*k == "quantity") {
            if (!number(value, out.quantity)) return std::nullopt;
            quantity = true;
        } else if (*k == "order_type") {
            auto v = text(value);
            if (!v || (*v != "Limit" && *v != "Market")) return std::nullopt;
            out.order_type = *v == "Limit" ? tt::OrderKind::Limit : tt::OrderKind::Market;
        } else if (*k == "price") {
            if (!optional_number(value, out.price)) return std::nullopt;
        } else if (*k == "stop_loss") {
            if (!optional_number(value, out.stop_loss)) return std::nullopt;
        } else if (*k == "take_profit") {
            if (!optional_number(value, out.take_profit)) return std::nullopt;
        } else if (*k == "time_in_force") {
            auto v = text(value);
            if (!v) return std::nullopt;
            if (*v == "GTC") out.time_in_force = kelvo_llm::TimeInForce::GTC;
            else if (*v == "IOC") out.time_in_force = kelvo_llm::TimeInForce::IOC;
            else if (*v == "FOK") out.time_in_force = kelvo_llm::TimeInForce::FOK;
            else return std::nullopt;
        } else if (*k == "extras") {
            // Only None is accepted for extras here; any other value goes to the general path.
            if (value != Py_None) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    // symbol, side and quantity are required. Absent order_type, price, stop_loss, take_profit and
    // time_in_force keep the PlaceOrderArgs defaults.
    if (!symbol || !side || !quantity) return std::nullopt;
    return out;
}

const Signature kPlaceExecute{"PlaceOrderTool.execute", {"args"}};
Ref place_execute(PyObject* self, const Args& a) {
    // Both paths hand the tool the text that tt::write makes from a PlaceOrderArgs. The fast path
    // only skips pythonize and the reader.
    if (auto fast = fast_place_args(a[0])) return run_tool(self, tt::write(*fast));
    Json value = pythonize(a[0]);
    auto read = tt::read_place_order_args_value(value);
    return run_tool(self, tt::write(read_or_raise(read, "invalid place_order args: ")));
}

Ref place_mode(PyObject* self) { return str(Read<PyTool>(self)->mode); }
Ref place_repr(PyObject* self) { return str(std::string("PlaceOrderTool(mode=") + Read<PyTool>(self)->mode + ")"); }

// CancelOrderTool(backend, risk, metrics=None)
const Signature kCancelNew{"CancelOrderTool.__new__", {"backend", "risk", "metrics"}, {"None"}};
// Like place_new, it builds its own DailyCounter, so its cancel count is independent of any other
// tool.
Ref cancel_new(PyTypeObject* type, const Args& a) {
    auto backend = backend_arg(a, 0);
    tt::RiskLimits risk = risk_arg(a, 1);
    auto metrics = metrics_arg(a, 2);
    auto tool = std::make_shared<tt::CancelOrderTool>(std::move(backend), std::move(risk),
                                                                         std::make_shared<tt::DailyCounter>());
    if (metrics) tool->set_metrics(std::move(metrics));
    return new_box<PyTool>(type, PyTool{std::move(tool), new_runtime()});
}

const Signature kCancelExecute{"CancelOrderTool.execute", {"args"}};
// Only order_id is forwarded from the parsed record, as the text {"order_id":<value>}. Other keys
// that the reader accepted are not sent to the tool.
Ref cancel_execute(PyObject* self, const Args& a) {
    Json value = pythonize(a[0]);
    auto read = tt::read_cancel_order_args_value(value);
    const auto& args = read_or_raise(read, "invalid cancel_order args: ");
    std::string text = "{\"order_id\":";
    tt::append_json(text, Json(args.order_id));
    text += '}';
    return run_tool(self, std::move(text));
}

// ReplaceOrderTool(backend, risk, metrics=None)
const Signature kReplaceNew{"ReplaceOrderTool.__new__", {"backend", "risk", "metrics"}, {"None"}};
// Unlike the place and cancel tools, it takes no DailyCounter.
Ref replace_new(PyTypeObject* type, const Args& a) {
    auto backend = backend_arg(a, 0);
    tt::RiskLimits risk = risk_arg(a, 1);
    auto metrics = metrics_arg(a, 2);
    auto tool = std::make_shared<tt::ReplaceOrderTool>(std::move(backend), std::move(risk));
    if (metrics) tool->set_metrics(std::move(metrics));
    return new_box<PyTool>(type, PyTool{std::move(tool), new_runtime()});
}

const Signature kReplaceExecute{"ReplaceOrderTool.execute", {"args"}};
// Rebuilds the request as {"order_id":...,"new_req":...}, where new_req is rewritten through
// tt::write in the same form place_execute sends.
Ref replace_execute(PyObject* self, const Args& a) {
    Json value = pythonize(a[0]);
    auto read = tt::read_replace_order_args_value(value);
    const auto& args = read_or_raise(read, "invalid replace_order args: ");
    std::string text = "{\"order_id\":";
    tt::append_json(text, Json(args.order_id));
    text += ",\"new_req\":";
    text += tt::write(args.new_req);
    text += '}';
    return run_tool(self, std::move(text));
}

// The three read-only tools: (backend); execute(args=None) with a dict or None.
template <class NativeTool>
Ref reader_new(PyTypeObject* type, const Args& a) {
    auto backend = backend_arg(a, 0);
    return new_box<PyTool>(type, PyTool{std::make_shared<NativeTool>(std::move(backend)), new_runtime()});
}

// An absent args (None included) sends "{}". A dict is sent as its compact JSON text. Any other
// value is refused by arg<Dict>.
Ref reader_execute(PyObject* self, const Args& a) {
    if (!a.present(0)) return run_tool(self, "{}");
    Dict d = arg<Dict>(a, 0);
    return run_tool(self, compact(pythonize(d.obj)));
}

const Signature kQueryNew{"QueryPortfolioTool.__new__", {"backend"}};
const Signature kQueryExecute{"QueryPortfolioTool.execute", {"args"}, {"None"}};
const Signature kPnlNew{"GetPnlTool.__new__", {"backend"}};
const Signature kPnlExecute{"GetPnlTool.execute", {"args"}, {"None"}};
const Signature kFinishNew{"FinishBarTool.__new__", {"backend"}};
const Signature kFinishExecute{"FinishBarTool.execute", {"args"}, {"None"}};

Ref cancel_repr(PyObject*) { return str("CancelOrderTool()"); }
Ref replace_repr(PyObject*) { return str("ReplaceOrderTool()"); }
Ref query_repr(PyObject*) { return str("QueryPortfolioTool()"); }
Ref pnl_repr(PyObject*) { return str("GetPnlTool()"); }
Ref finish_repr(PyObject*) { return str("FinishBarTool()"); }
// Fixed name and description strings exposed as read-only properties.
Ref pnl_name(PyObject*) { return str("get_pnl"); }
Ref pnl_description(PyObject*) { return str("查询账户盈亏信息(浮动盈亏);可选按 symbol 过滤"); }
Ref finish_name(PyObject*) { return str("finish_bar"); }
Ref finish_description(PyObject*) { return str("结束当前交易 bar，返回 bar 期间交易汇总信息"); }

PyTypeObject* place_class() {
    static PyMethodDef methods[] = {
        method<kPlaceExecute, &place_execute>(
            "execute",
            "同步执行下单:Python dict → 下单参数 → 工具 → 回执 dict。\n"
            "失败以 ValueError、RuntimeError 或 PermissionError 抛出,agent 可以捕获后重试或调整策略。"),
        {nullptr, nullptr, 0, nullptr},
    };
    static PyGetSetDef getset[] = {
        property<&place_mode>("mode", "当前安全模式字符串(便于 LLM agent 决策)"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static ClassSpec spec{
        .name = "PlaceOrderTool",
        .doc = "Python 端可见的 `PlaceOrderTool` 包装\n"
               "对象自带一个运行时和一个独立的单日下单计数器;借用 MockTradingBackend 的后端;"
               "mode 取 \"dry_run\" / \"two_phase\" / \"direct\";复制一份 RiskLimits;可选 metrics 埋点。",
        .methods = methods,
        .getset = getset,
        .tp_new = &constructor<kPlaceNew, &place_new>,
        .repr = &unary<&place_repr>,
    };
    // Registers the class through g_place_cell, which shared_place_order_tool later checks
    // instances against.
    return make_box_class<PyTool>(g_place_cell, spec);
}

PyTypeObject* cancel_class() {
    static PyMethodDef methods[] = {
        method<kCancelExecute, &cancel_execute>("execute", "同步撤单:Python 值 → {order_id} → 工具 → 回执 dict。"),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec spec{
        .name = "CancelOrderTool",
        .doc = "Python 端可见的 `CancelOrderTool` 包装\n"
               "对象自带一个运行时和一个独立的单日撤单计数器;借用 MockTradingBackend 的后端;复制一份 RiskLimits。",
        .methods = methods,
        .tp_new = &constructor<kCancelNew, &cancel_new>,
        .repr = &unary<&cancel_repr>,
    };
    return make_box_class<PyTool>(g_cancel_cell, spec);
}

PyTypeObject* replace_class() {
    static PyMethodDef methods[] = {
        method<kReplaceExecute, &replace_execute>("execute",
                                                  "同步改单:Python 值 → {order_id, new_req} → 工具 → 回执 dict。"),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec spec{
        .name = "ReplaceOrderTool",
        .doc = "Python 端可见的 `ReplaceOrderTool` 包装\n"
               "参数形如 {\"order_id\": ..., \"new_req\": {...}},new_req 是完整的新下单请求(字段同 PlaceOrderArgs)。",
        .methods = methods,
        .tp_new = &constructor<kReplaceNew, &replace_new>,
        .repr = &unary<&replace_repr>,
    };
    return make_box_class<PyTool>(g_replace_cell, spec);
}

PyTypeObject* query_class() {
    static PyMethodDef methods[] = {
        method<kQueryExecute, &reader_execute>(
            "execute", "None 以 \"{}\" 发送(返回整个组合);symbol 只过滤持仓,不过滤余额。"),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec spec{
        .name = "QueryPortfolioTool",
        .doc = "Python 端可见的 `QueryPortfolioTool` 包装\n查询余额与持仓;args 为 None 时以 \"{}\" 发送,返回整个组合。",
        .methods = methods,
        .tp_new = &constructor<kQueryNew, &reader_new<tt::QueryPortfolioTool>>,
        .repr = &unary<&query_repr>,
    };
    // Registers the class through g_query_cell, which shared_query_portfolio_tool checks instances
    // against.
    return make_box_class<PyTool>(g_query_cell, spec);
}

PyTypeObject* pnl_class() {
    static PyMethodDef methods[] = {
        method<kPnlExecute, &reader_execute>("execute", nullptr),
        {nullptr, nullptr, 0, nullptr},
    };
    static PyGetSetDef getset[] = {
        property<&pnl_name>("name"),
        property<&pnl_description>("description"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static ClassSpec spec{
        .name = "GetPnlTool",
        .doc = "Python 端可见的 `GetPnlTool` 包装\n查询各持仓的浮动盈亏与合计。",
        .methods = methods,
        .getset = getset,
        .tp_new = &constructor<kPnlNew, &reader_new<tt::GetPnlTool>>,
        .repr = &unary<&pnl_repr>,
    };
    return make_box_class<PyTool>(g_pnl_cell, spec);
}

PyTypeObject* finish_class() {
    static PyMethodDef methods[] = {
        method<kFinishExecute, &reader_execute>("execute", nullptr),
        {nullptr, nullptr, 0, nullptr},
    };
    static PyGetSetDef getset[] = {
        property<&finish_name>("name"),
        property<&finish_description>("description"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static ClassSpec spec{
        .name = "FinishBarTool",
        .doc = "Python 端可见的 `FinishBarTool` 包装\n结束当前 bar 并返回持仓数与现金摘要。",
        .methods = methods,
        .getset = getset,
        .tp_new = &constructor<kFinishNew, &reader_new<tt::FinishBarTool>>,
        .repr = &unary<&finish_repr>,
    };
    return make_box_class<PyTool>(g_finish_cell, spec);
}

// ---------------------------------------------------------------- BacktestTradingBackend

ClassCell g_backtest_cell;

struct PyBacktest {
    // A backtest backend with its own runtime, which drive uses for place_order and
    // query_portfolio.
    std::shared_ptr<tt::BacktestTradingBackend> backend;
    std::shared_ptr<kelvo_net::Runtime> runtime;
};

// symbol defaults to 'BTC-USDT' and initial_cash to 100000.0.
const Signature kBacktestNew{"BacktestTradingBackend.__new__", {"symbol", "initial_cash"}, {"'BTC-USDT'", "100000.0"}};
// A symbol parameter: a str, refused with the cast message otherwise.
std::string symbol_arg(const Args& a, size_t i) {
    // A given non-str value is refused with a TypeError. For example, symbol=5 names the argument
    // and gives the cast reason.
    if (a.given(i) && !PyUnicode_Check(a[i]))
        raise_type_error(std::string("argument '") + a.name(i) + "': " + cannot_convert_reason(a[i], "PyString"));
    return arg<std::string>(a, i);
}

Ref backtest_new(PyTypeObject* type, const Args& a) {
    std::string symbol = symbol_arg(a, 0);
    double cash = arg<double>(a, 1);
    auto backend = std::make_shared<tt::BacktestTradingBackend>(std::move(symbol), cash);
    return new_box<PyBacktest>(type, PyBacktest{std::move(backend), new_runtime()});
}

const Signature kAdvance{"BacktestTradingBackend.advance_bar", {"mid_price", "half_spread", "depth_levels", "size_per_level"}};
// Arguments convert in order before the backend is touched. A refusal from advance_bar is raised
// through raise_fault; success returns {"status": "ok", "mid_price": mid}.
Ref backtest_advance(PyObject* self, const Args& a) {
    double mid = arg<double>(a, 0);
    double half = arg<double>(a, 1);
    uint64_t levels = arg<uint64_t>(a, 2);
    double size = arg<double>(a, 3);
    std::shared_ptr<tt::BacktestTradingBackend> b = Read<PyBacktest>(self)->backend;
    if (auto refusal = b->advance_bar(mid, half, levels, size)) raise_fault(*refusal);
    Ref d = new_dict();
    set_item(d.get(), "status", str("ok"));
    set_item(d.get(), "mid_price", f64(mid));
    return d;
}

// Owns the backend and the request in its frame for the same reason as tool_body.
kelvo_net::Task<tt::Result<tt::OrderAck>> place_body(
    std::shared_ptr<tt::BacktestTradingBackend> b, tt::PlaceOrderArgs req) {
    co_return co_await b->place_order(req);
}

kelvo_net::Task<tt::Result<PortfolioSnapshot>> portfolio_body(
    std::shared_ptr<tt::BacktestTradingBackend> b) {
    co_return co_await b->get_portfolio();
}

const Signature kBacktestPlace{"BacktestTradingBackend.place_order", {"args"}, {"None"}};
// An absent args sends "{}", which the text reader then judges. Unlike PlaceOrderTool there is no
// fast path. A TradingError from the backend becomes a RuntimeError with its display text.
Ref backtest_place(PyObject* self, const Args& a) {
    std::string text = "{}";
    if (a.present(0)) text = compact(pythonize(arg<Dict>(a, 0).obj));
    auto read = tt::read_place_order_args(text);
    tt::PlaceOrderArgs req = read_or_raise(read, "invalid args: ");
    std::shared_ptr<tt::BacktestTradingBackend> b;
    std::shared_ptr<kelvo_net::Runtime> rt;
    {
        Read<PyBacktest> r(self);
        b = r->backend;
        rt = r->runtime;
    }
    auto result = drive(*rt, place_body(std::move(b), std::move(req)));
    if (auto* e = std::get_if<TradingError>(&result)) raise_runtime_error(e->display());
    return tool_result_to_py(tt::write(std::get<tt::OrderAck>(result)));
}

// The list is sized up front and filled with PyList_SET_ITEM, which takes over each dict's
// reference. Each (price, quantity) pair becomes {"price", "quantity"}.
Ref levels_list(const std::vector<std::pair<double, double>>& levels) {
    Ref list = new_list((Py_ssize_t)levels.size());
    Py_ssize_t i = 0;
    for (const auto& [price, quantity] : levels) {
        Ref d = new_dict();
        set_item(d.get(), "price", f64(price));
        set_item(d.get(), "quantity", f64(quantity));
        PyList_SET_ITEM(list.get(), i++, d.release());
    }
    return list;
}

const Signature kBacktestBook{"BacktestTradingBackend.book_snapshot", {"levels"}, {"10"}};
// levels defaults to 10 and is passed to the backend's book_snapshot as it is.
Ref backtest_book(PyObject* self, const Args& a) {
    uint64_t levels = arg<uint64_t>(a, 0);
    std::shared_ptr<tt::BacktestTradingBackend> b = Read<PyBacktest>(self)->backend;
    OrderBookSnapshot snap = b->book_snapshot(levels);
    Ref d = new_dict();
    set_item(d.get(), "symbol", str(snap.symbol));
    set_item(d.get(), "as_of_ms", i64(snap.as_of_ms));
    set_item(d.get(), "bids", levels_list(snap.bids));
    set_item(d.get(), "asks", levels_list(snap.asks));
    return d;
}

// Same copy-out pattern as backtest_place. The portfolio snapshot is serialised and converted back
// to Python through tool_result_to_py.
Ref backtest_portfolio(PyObject* self) {
    std::shared_ptr<tt::BacktestTradingBackend> b;
    std::shared_ptr<kelvo_net::Runtime> rt;
    {
        Read<PyBacktest> r(self);
        b = r->backend;
        rt = r->runtime;
    }
    auto result = drive(*rt, portfolio_body(std::move(b)));
    if (auto* e = std::get_if<TradingError>(&result)) raise_runtime_error(e->display());
    return tool_result_to_py(tt::write(std::get<PortfolioSnapshot>(result)));
}

Ref backtest_repr(PyObject* self) {
    return str("BacktestTradingBackend(symbol=" + Read<PyBacktest>(self)->backend->symbol() + ")");
}

PyTypeObject* backtest_class() {
    static PyMethodDef methods[] = {
        method<kAdvance, &backtest_advance>("advance_bar", ""),
        method<kBacktestPlace, &backtest_place>("place_order", ""),
        method<kBacktestBook, &backtest_book>("book_snapshot", ""),
        method0<&backtest_portfolio>("query_portfolio", ""),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec spec{
        .name = "BacktestTradingBackend",
        .doc = "",
        .methods = methods,
        .tp_new = &constructor<kBacktestNew, &backtest_new>,
        .repr = &unary<&backtest_repr>,
    };
    return make_box_class<PyBacktest>(g_backtest_cell, spec);
}

// ---------------------------------------------------------------- GetBookSnapshotTool

ClassCell g_book_cell;

struct PyBookTool {
    std::string symbol;
    // A strong reference to any object. It is reported to the garbage collector by book_traverse,
    // emptied by book_clear, and checked before each use.
    Ref engine;  // the caller's order-book object
};

int book_traverse(const PyBookTool& v, visitproc visit, void* arg) {
    Py_VISIT(v.engine.get());
    return 0;
}
// After this, book_execute finds no engine and fails with "the book object was released".
void book_clear(PyBookTool& v) { v.engine = Ref(); }

const Signature kBookNew{"GetBookSnapshotTool.__new__", {"engine", "symbol"}};
// The engine is not checked here. Only execute discovers whether it has a usable depth method.
Ref book_new(PyTypeObject* type, const Args& a) {
    PyObject* engine = a[0];
    std::string symbol = symbol_arg(a, 1);
    return new_box<PyBookTool>(type, PyBookTool{std::move(symbol), Ref::borrow(engine)});
}

// The pending Python error as "{Type}: {message}" for a RuntimeError text; an interruption (KeyboardInterrupt,
// SystemExit) is not a failure of the book and goes on as it is.
std::string failure_text() {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw PyErrorSet{};
    return take_error_text();
}

[[noreturn]] void book_fail(const std::string& message) { raise_runtime_error(message); }

// Looks `key` up in dict `d`: the value (held), empty when missing; a failing lookup raises `failed` + the error.
Ref lookup(PyObject* d, PyObject* key, const std::string& failed) {
    PyObject* v = PyDict_GetItemWithError(d, key);
    if (!v) {
        if (PyErr_Occurred()) book_fail(failed + failure_text());
        return Ref();
    }
    return Ref::borrow(v);
}

// A level's price or quantity: a float as it is, anything else through the interpreter's float conversion.
double number_of(PyObject* v, const std::string& label, const char* field) {
    // For example, a price of int 100 gives 100.0, and a str price fails with a message naming the
    // side, the field and the Python error.
    double d = float_value(v);
    if (d == -1.0 && PyErr_Occurred()) book_fail(label + " item " + field + " 不是数字: " + failure_text());
    return d;
}

// Non-finite numbers are reported as None, so a price of inf gives None.
Ref finite_or_none(double v) { return std::isfinite(v) ? f64(v) : none(); }

Ref convert_levels(PyObject* list, const char* label) {
    static PyObject* const kPrice = PyUnicode_InternFromString("price");
    static PyObject* const kQuantity = PyUnicode_InternFromString("quantity");
    std::string lab(label);
    // The length is read once. Items added during the loop are ignored, and a list shortened
    // during the loop makes the next fetch fail with IndexError.
    Py_ssize_t n = PyList_GET_SIZE(list);
    Ref out = new_list();
    for (Py_ssize_t i = 0; i < n; ++i) {
        // Re-fetched through the sequence protocol each time: a conversion hook may have shortened the list.
        PyObject* raw = watched([&] { return PySequence_GetItem(list, i); });
        if (!raw) book_fail("获取 " + lab + "[" + std::to_string(i) + "] 失败: " + failure_text());
        Ref item = Ref::steal(raw);
        // Dict subclasses pass the check. The price and quantity lookups below use the dict API
        // directly.
        if (!PyDict_Check(item.get()))
            book_fail(lab + " item 不是 dict: " + cannot_convert_reason(item.get(), "PyDict"));
        Ref price = lookup(item.get(), kPrice, lab + " item 获取 price 失败: ");
        if (!price) book_fail(lab + " item 缺少 'price' 字段");
        double p = number_of(price.get(), lab, "price");
        Ref quantity = lookup(item.get(), kQuantity, lab + " item 获取 quantity 失败: ");
        if (!quantity) book_fail(lab + " item 缺少 'quantity' 字段");
        double q = number_of(quantity.get(), lab, "quantity");
        Ref level = new_dict();
        set_item(level.get(), "price", finite_or_none(p));
        set_item(level.get(), "quantity", finite_or_none(q));
        append(out.get(), std::move(level));
    }
    return out;
}

const Signature kBookExecute{"GetBookSnapshotTool.execute", {"args"}, {"None"}};
// Reads an optional levels count from args, calls engine.depth(levels), and converts its bids and
// asks. Any ordinary Exception while reading levels is dropped and 10 is kept. For example,
// {"levels": 5} gives 5, while {"levels": -1} or {"levels": "5"} fails to convert and gives 10.
// Other keys in args are not read.
Ref book_execute(PyObject* self, const Args& a) {
    static PyObject* const kLevels = PyUnicode_InternFromString("levels");
    static PyObject* const kBids = PyUnicode_InternFromString("bids");
    static PyObject* const kAsks = PyUnicode_InternFromString("asks");
    PyObject* args = a.present(0) ? a[0] : nullptr;
    if (args && !PyDict_Check(args))
        raise_type_error("argument 'args': " + cannot_convert_reason(args, "PyDict"));
    std::string symbol;
    Ref engine;
    {
        // The symbol and engine are copied out, so the Read has ended before depth runs user code.
        Read<PyBookTool> r(self);
        symbol = r->symbol;
        engine = r->engine;
    }
    unsigned long long levels = 10;
    if (args) {
        PyObject* v = PyDict_GetItemWithError(args, kLevels);
        if (v) {
            Ref held = Ref::borrow(v);
            Ref index = Ref::steal(watched([&] { return PyNumber_Index(held.get()); }));
            if (index) {
                unsigned long long n = PyLong_AsUnsignedLongLong(index.get());
                if (!(n == (unsigned long long)-1 && PyErr_Occurred())) levels = n;
            }
        }
        // KeyboardInterrupt and SystemExit are not swallowed with the rest; they propagate as they
        // are.
        if (PyErr_Occurred()) {
            if (!PyErr_ExceptionMatches(PyExc_Exception)) throw PyErrorSet{};
            kelvo_bind::drop_error();
        }
    }
    if (!engine) book_fail("调用 depth 方法失败: the book object was released");
    Ref count = u64(levels);
    PyObject* argv[] = {count.get()};
    // The method is called by name with the one count argument, and the error stays pending for
    // failure_text.
    Ref depth = call_method(engine.get(), "depth", argv, 1, OnFailure::Raise);
    if (!depth) book_fail("调用 depth 方法失败: " + failure_text());
    if (!PyDict_Check(depth.get()))
        book_fail("depth 返回值不是 dict: " + cannot_convert_reason(depth.get(), "PyDict"));
    // bids is looked up and checked before asks, so when both are wrong the bids error is the one
    // reported.
    Ref bids = lookup(depth.get(), kBids, "获取 bids 失败: ");
    if (!bids) book_fail("depth 返回值缺少 'bids' 字段");
    Ref asks = lookup(depth.get(), kAsks, "获取 asks 失败: ");
    if (!asks) book_fail("depth 返回值缺少 'asks' 字段");
    if (!PyList_Check(bids.get())) book_fail("bids 不是列表: " + cannot_convert_reason(bids.get(), "PyList"));
    if (!PyList_Check(asks.get())) book_fail("asks 不是列表: " + cannot_convert_reason(asks.get(), "PyList"));
    Ref bid_levels = convert_levels(bids.get(), "bid");
    Ref ask_levels = convert_levels(asks.get(), "ask");
    // The tool result's form: keys in ascending order.
    Ref d = new_dict();
    // as_of_ms is the time this result is built, not a time taken from the engine.
    set_item(d.get(), "as_of_ms", i64(tt::now_ms()));
    set_item(d.get(), "asks", std::move(ask_levels));
    set_item(d.get(), "bids", std::move(bid_levels));
    set_item(d.get(), "symbol", str(symbol));
    return d;
}

Ref book_name(PyObject*) { return str("get_book_snapshot"); }
Ref book_description(PyObject*) { return str("查询订单簿快照(买卖盘深度);支持按 symbol 和 levels 过滤"); }
Ref book_repr(PyObject* self) { return str("GetBookSnapshotTool(symbol=" + Read<PyBookTool>(self)->symbol + ")"); }

PyTypeObject* book_class() {
    static PyMethodDef methods[] = {
        method<kBookExecute, &book_execute>("execute", ""),
        {nullptr, nullptr, 0, nullptr},
    };
    static PyGetSetDef getset[] = {
        property<&book_name>("name"),
        property<&book_description>("description"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static ClassSpec spec{
        .name = "GetBookSnapshotTool",
        .doc = "Python 端可见的 `GetBookSnapshotTool` 包装",
        .methods = methods,
        .getset = getset,
        .tp_new = &constructor<kBookNew, &book_new>,
        .repr = &unary<&book_repr>,
    };
    return make_gc_box_class<PyBookTool, &book_traverse, &book_clear>(g_book_cell, spec);
}

}  // namespace

// The shared collector behind a `TradingMetrics` object, for the tool classes; nullptr for another object.
std::shared_ptr<TradingMetrics> metrics_of(PyObject* obj) {
    // is_instance checks the object against metrics_cell; any other object gives nullptr rather
    // than an error.
    if (!is_instance(obj, metrics_cell())) return nullptr;
    return Read<PyTradingMetrics>(obj)->metrics;
}

// Returns the same native tool the Python object drives, so both holders share its DailyCounter
// and metrics.
std::shared_ptr<kelvo_llm::Tool> shared_place_order_tool(const Args& a, size_t i) {
    place_class();  // the class exists before any instance can be checked against it
    return Read<PyTool>(instance_arg(a, i, g_place_cell, "PlaceOrderTool"))->tool;
}

// Same pattern for the query tool, checked against g_query_cell after query_class has created the
// class.
std::shared_ptr<kelvo_llm::Tool> shared_query_portfolio_tool(const Args& a, size_t i) {
    query_class();
    return Read<PyTool>(instance_arg(a, i, g_query_cell, "QueryPortfolioTool"))->tool;
}

// Adds all eleven classes built in this file to the module m it is given.
void register_trading_module(PyObject* m) {
    add_class(m, risk_class());
    add_class(m, mock_class());
    add_class(m, backtest_class());
    add_class(m, place_class());
    add_class(m, query_class());
    add_class(m, pnl_class());
    add_class(m, cancel_class());
    add_class(m, replace_class());
    add_class(m, metrics_class());
    add_class(m, book_class());
    add_class(m, finish_class());
}

}  // namespace kelvo_llm::python
