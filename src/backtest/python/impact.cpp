// Python classes `ImpactedMatchingEngine` and `ImpactedMatchingEngineBuilder` of the `backtest` submodule.
// Out-of-range impact parameters are refused with the binding layer's fault exception (derived from BaseException).
#include "backtest/impact/impacted_engine.hpp"
#include "backtest/impact/models.hpp"
#include "backtest/python/impact_model_adapter.hpp"
#include "backtest/python/registrations.hpp"
#include "backtest/python/types.hpp"
#include "core/text/float_text.hpp"
#include "python/bind/callback.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/errors.hpp"
#include "python/bind/module.hpp"
#include "python/bind/types.hpp"

#include <memory>
#include <optional>
#include <string>

namespace kelvo_backtest::python {
namespace {

using namespace kelvo_bind;
using kelvo_backtest::impact::ImpactedMatchingEngine;
namespace models = kelvo_backtest::impact;

// The engine cell is also read by builder_build, so built engines have the registered
// ImpactedMatchingEngine type.
ClassCell g_engine_class;
ClassCell g_builder_class;

// ---- Construction shared by the constructor and the builder ----

struct EngineParams {
    // Kept as the caller's str object and lowered only in make_engine.
    Ref model_type;  // str
    double coefficient = 0.0;
    // These defaults match the constructor's arg_or defaults and the builder's value_or fallbacks.
    uint64_t depth_levels = 10;
    double instantaneous_ratio = 0.7;
    double exponent = 0.5;
    double permanent_decay = 0.0;
};

// Picks the model from the lowered model_type. "linear" gives a linear config. "power_law",
// "powerlaw" and "sqrt" all give a power-law config with the given exponent, so "SQRT" uses
// exponent 0.5 unless set. Any other text raises ValueError naming the lowered text. A refused
// model or decay raises the fault exception before any Python object exists.
Ref make_engine(PyTypeObject* type, const EngineParams& p) {
    std::string kind = lowered(p.model_type.get());
    models::ImpactModelConfig config;
    if (kind == "linear") {
        config = models::LinearConfig{p.coefficient, p.depth_levels, p.instantaneous_ratio};
    } else if (kind == "power_law" || kind == "powerlaw" || kind == "sqrt") {
        config = models::PowerLawConfig{p.coefficient, p.exponent, p.depth_levels, p.instantaneous_ratio};
    } else {
        raise_value_error("unknown model_type: " + kind + " (expected 'linear' / 'power_law')");
    }
    models::ModelOrRefusal built = models::create_model(config);
    if (!built) raise_fault(built.refusal);
    ImpactedMatchingEngine engine(std::move(built.model));
    // Decay is applied to the local engine before boxing, so a refusal leaves nothing half-made.
    if (auto refusal = engine.set_permanent_decay(p.permanent_decay)) raise_fault(*refusal);
    return new_box<ImpactedMatchingEngine>(type, std::move(engine));
}

// ---- ImpactedMatchingEngine ----

static const Signature kNew{"ImpactedMatchingEngine",
                            {"model_type", "coefficient", "depth_levels", "instantaneous_ratio", "exponent",
                             "permanent_decay"},
                            2};
// Only model_type and coefficient are required (the signature's 2). The other four fall back to
// the defaults shown in the class docstring.
Ref engine_new(PyTypeObject* type, const Args& a) {
    EngineParams p;
    p.model_type = Ref::borrow(arg<Str>(a, 0).obj);
    p.coefficient = arg<double>(a, 1);
    p.depth_levels = arg_or<uint64_t>(a, 2, 10);
    p.instantaneous_ratio = arg_or<double>(a, 3, 0.7);
    p.exponent = arg_or<double>(a, 4, 0.5);
    p.permanent_decay = arg_or<double>(a, 5, 0.0);
    return make_engine(type, p);
}

// Maps an empty optional to None, which happens when a book side is empty.
Ref optional_float(std::optional<double> v) { return v ? f64(*v) : none(); }

static const Signature kSubmit{"ImpactedMatchingEngine.submit", {"order_dict"}};
// The order dict is converted before write access is taken. A KeyboardInterrupt or SystemExit from
// a custom model is held until submit returns, then raised before the result is converted.
Ref engine_submit(PyObject* self, const Args& a) {
    Dict d = arg<Dict>(a, 0);
    kelvo_core::Order order = dict_to_order(d.obj);
    InterruptScope interrupt;  // a custom model's KeyboardInterrupt / SystemExit ends the call once the order is done
    Write<ImpactedMatchingEngine> e(self);
    SubmitResult r = e->submit(std::move(order));
    interrupt.raise_if_pending();
    return submit_result_to_dict(r);
}

static const Signature kCancel{"ImpactedMatchingEngine.cancel", {"order_id"}};
// Returns True only when the order was found and removed.
Ref engine_cancel(PyObject* self, const Args& a) {
    uint64_t id = arg<uint64_t>(a, 0);
    Write<ImpactedMatchingEngine> e(self);
    return boolean(e->cancel(id));
}

// These three read the book through Read access and return None when there is no price.
Ref engine_best_bid(PyObject* self) { return optional_float(Read<ImpactedMatchingEngine>(self)->best_bid()); }
Ref engine_best_ask(PyObject* self) { return optional_float(Read<ImpactedMatchingEngine>(self)->best_ask()); }
Ref engine_mid_price(PyObject* self) { return optional_float(Read<ImpactedMatchingEngine>(self)->mid_price()); }

// Empties the books but keeps the permanent offset and the statistics.
Ref engine_clear_book(PyObject* self) {
    Write<ImpactedMatchingEngine>(self)->clear_book();
    return none();
}

static const Signature kSeed{"ImpactedMatchingEngine.seed_liquidity",
                             {"mid_price", "half_spread", "depth_levels", "size_per_level", "instrument", "next_id"}};
// Every argument, including the instrument dict, is converted before write access is taken. The
// return value is the next free order id.
Ref engine_seed_liquidity(PyObject* self, const Args& a) {
    double mid = arg<double>(a, 0);
    double half_spread = arg<double>(a, 1);
    uint64_t levels = arg<uint64_t>(a, 2);
    double size = arg<double>(a, 3);
    Dict inst = arg<Dict>(a, 4);
    uint64_t next_id = arg<uint64_t>(a, 5);
    kelvo_core::Instrument instrument = parse_instrument(inst.obj);
    Write<ImpactedMatchingEngine> e(self);
    return u64(e->seed_liquidity(mid, half_spread, levels, size, std::move(instrument), next_id));
}

Ref engine_active_order_count(PyObject* self) { return u64(Read<ImpactedMatchingEngine>(self)->active_order_count()); }
Ref engine_model_name(PyObject* self) { return str(Read<ImpactedMatchingEngine>(self)->model_name()); }
Ref engine_permanent_offset(PyObject* self) { return f64(Read<ImpactedMatchingEngine>(self)->permanent_offset()); }
// Unlike permanent_offset, the decay is optional and may come back as None.
Ref engine_permanent_decay(PyObject* self) { return optional_float(Read<ImpactedMatchingEngine>(self)->permanent_decay()); }

static const Signature kWithCustom{"ImpactedMatchingEngine.with_custom_model", {"model"}};
// Replaces the model with an adapter over the given object. The adapter is held by the engine, so
// traverse and clear must reach it.
Ref engine_with_custom_model(PyObject* self, const Args& a) {
    PyObject* model = arg<Any>(a, 0).obj;
    Write<ImpactedMatchingEngine> e(self);
    e->set_model(std::make_unique<PyImpactModelAdapter>(model));
    return none();
}

// Zeroes the permanent offset and all statistics, but leaves the book intact.
Ref engine_reset_impact_state(PyObject* self) {
    Write<ImpactedMatchingEngine>(self)->reset_impact_state();
    return none();
}

// cumulative_total is computed by stats(), not stored.
Ref engine_stats(PyObject* self) {
    Read<ImpactedMatchingEngine> e(self);
    const auto& s = e->stats();
    Ref d = new_dict();
    set_item(d.get(), "cumulative_instantaneous", f64(s.cumulative_instantaneous));
    set_item(d.get(), "cumulative_permanent", f64(s.cumulative_permanent));
    set_item(d.get(), "cumulative_total", f64(s.cumulative_total()));
    set_item(d.get(), "submitted_orders", u64(s.submitted_orders));
    set_item(d.get(), "filled_orders", u64(s.filled_orders));
    set_item(d.get(), "total_fills", u64(s.total_fills));
    return d;
}

// The permanent offset is shown with 4 decimals.
Ref engine_repr(PyObject* self) {
    Read<ImpactedMatchingEngine> e(self);
    return str("ImpactedMatchingEngine(model=" + e->model_name() +
               ", permanent_offset=" + kelvo_core::text::fixed(e->permanent_offset(), 4) +
               ", active_orders=" + std::to_string(e->active_order_count()) + ")");
}

// Null-terminated method table for ImpactedMatchingEngine.
PyMethodDef g_engine_methods[] = {
    method<kSubmit, &engine_submit>("submit",
        "提交订单(订单字典);按 L1 规则撮合后,成交价按冲击模型的瞬时冲击调整,永久冲击累计到盘口偏移。"),
    method<kCancel, &engine_cancel>("cancel", "撤销订单;找到并撤下时返回 True。不产生冲击。"),
    method0<&engine_best_bid>("best_bid", "最优买价(已加永久偏移),无买盘时为 None。"),
    method0<&engine_best_ask>("best_ask", "最优卖价(已加永久偏移),无卖盘时为 None。"),
    method0<&engine_mid_price>("mid_price", "中间价(已加永久偏移),任一侧为空时为 None。"),
    method0<&engine_clear_book>("clear_book", "清空所有订单簿;永久偏移与统计保留。"),
    method<kSeed, &engine_seed_liquidity>("seed_liquidity",
        "在原始中间价两侧铺设流动性,返回下一个可用订单 ID。"),
    method0<&engine_active_order_count>("active_order_count", "挂单数量。"),
    method0<&engine_model_name>("model_name", "冲击模型名称。"),
    method0<&engine_permanent_offset>("permanent_offset",
        "当前永久偏移(带符号:买方冲击为正,卖方冲击为负)。"),
    method0<&engine_permanent_decay>("permanent_decay", "永久冲击衰减系数。"),
    method<kWithCustom, &engine_with_custom_model>("with_custom_model",
        "以 Python 对象替换冲击模型(需提供 compute_impact(quantity, side, book) -> dict)。"),
    method0<&engine_reset_impact_state>("reset_impact_state",
        "永久偏移与全部统计归零;订单簿保留。"),
    method0<&engine_stats>("stats", "累计冲击统计字典。"),
    {nullptr, nullptr, 0, nullptr},
};

// A custom model holds the caller's Python object, which may hold this engine.
int engine_traverse(const ImpactedMatchingEngine& e, visitproc visit, void* arg) {
    // Lets the collector see any Python object held by the current model, so a cycle through a
    // custom model can be broken.
    return traverse_part(&e.model(), visit, arg);
}
void engine_clear(ImpactedMatchingEngine& e) { clear_part(&e.model()); }

// ---- ImpactedMatchingEngineBuilder ----

struct BuilderState {
    // Each field stays empty until its setter runs. builder_build fills gaps with the engine
    // defaults.
    Ref model_type;  // str, or empty when unset
    std::optional<double> coefficient;
    std::optional<uint64_t> depth_levels;
    std::optional<double> instantaneous_ratio;
    std::optional<double> exponent;
    std::optional<double> permanent_decay;
};

static const Signature kBuilderNew{"ImpactedMatchingEngineBuilder", {}};
// A new builder has every field unset.
Ref builder_new(PyTypeObject* type, const Args&) { return new_box<BuilderState>(type); }

// Converts the argument before taking write access, stores it and returns self, so setters can be
// chained.
template <class T, std::optional<T> BuilderState::*Field>
Ref set_field(PyObject* self, const Args& a) {
    T v = arg<T>(a, 0);
    Write<BuilderState> b(self);
    (*b).*Field = v;
    // Borrowing adds a reference for the returned self.
    return Ref::borrow(self);
}

static const Signature kSetType{"ImpactedMatchingEngineBuilder.model_type", {"t"}};
static const Signature kSetCoefficient{"ImpactedMatchingEngineBuilder.coefficient", {"c"}};
static const Signature kSetDepth{"ImpactedMatchingEngineBuilder.depth_levels", {"d"}};
static const Signature kSetRatio{"ImpactedMatchingEngineBuilder.instantaneous_ratio", {"r"}};
static const Signature kSetExponent{"ImpactedMatchingEngineBuilder.exponent", {"e"}};
static const Signature kSetDecay{"ImpactedMatchingEngineBuilder.permanent_decay", {"d"}};

// Stores any str without checking it. An unknown type is refused only by build().
Ref builder_model_type(PyObject* self, const Args& a) {
    Str t = arg<Str>(a, 0);
    Write<BuilderState>(self)->model_type = Ref::borrow(t.obj);
    return Ref::borrow(self);
}
Ref builder_coefficient(PyObject* self, const Args& a) { return set_field<double, &BuilderState::coefficient>(self, a); }
Ref builder_depth_levels(PyObject* self, const Args& a) { return set_field<uint64_t, &BuilderState::depth_levels>(self, a); }
Ref builder_ratio(PyObject* self, const Args& a) { return set_field<double, &BuilderState::instantaneous_ratio>(self, a); }
Ref builder_exponent(PyObject* self, const Args& a) { return set_field<double, &BuilderState::exponent>(self, a); }
Ref builder_decay(PyObject* self, const Args& a) { return set_field<double, &BuilderState::permanent_decay>(self, a); }

// Copies the settings under Read access inside a scope, so that access ends before make_engine
// runs or raises. Example: model_type("sqrt").coefficient(0.1) builds a power law with exponent
// 0.5, depth 10, ratio 0.7 and decay 0.
Ref builder_build(PyObject* self) {
    EngineParams p;
    {
        Read<BuilderState> b(self);
        // An unset model type becomes "linear".
        p.model_type = b->model_type ? b->model_type : str("linear");
        p.coefficient = b->coefficient.value_or(0.0);
        p.depth_levels = b->depth_levels.value_or(10);
        p.instantaneous_ratio = b->instantaneous_ratio.value_or(0.7);
        p.exponent = b->exponent.value_or(0.5);
        p.permanent_decay = b->permanent_decay.value_or(0.0);
    }
    return make_engine(g_engine_class.get(), p);
}

// The model type may be a str subclass instance, which can hold anything.
int builder_traverse(const BuilderState& b, visitproc visit, void* arg) {
    // A str subclass instance may hold references, so it is visited.
    Py_VISIT(b.model_type.get());
    return 0;
}
// Moving out first means the object is released only after the field is already empty.
void builder_clear(BuilderState& b) { Ref gone = std::move(b.model_type); }

std::string debug_opt(const std::optional<double>& v) { return kelvo_core::text::debug_optional(v); }

// Unset fields show as None. depth_levels is an integer, so it is formatted with to_string; the
// doubles use debug_optional.
Ref builder_repr(PyObject* self) {
    Read<BuilderState> b(self);
    std::string type = b->model_type ? "Some(" + kelvo_core::text::debug_quoted(utf8(b->model_type.get())) + ")" : "None";
    std::string depth = b->depth_levels ? "Some(" + std::to_string(*b->depth_levels) + ")" : "None";
    return str("ImpactedMatchingEngineBuilder(model_type=" + type + ", coefficient=" + debug_opt(b->coefficient) +
               ", depth_levels=" + depth + ", instantaneous_ratio=" + debug_opt(b->instantaneous_ratio) +
               ", exponent=" + debug_opt(b->exponent) + ", permanent_decay=" + debug_opt(b->permanent_decay) + ")");
}

// Every setter returns the builder itself, and build() applies the defaults.
PyMethodDef g_builder_methods[] = {
    method<kSetType, &builder_model_type>("model_type", "设置模型类型('linear' / 'power_law' / 'sqrt')。"),
    method<kSetCoefficient, &builder_coefficient>("coefficient", "设置冲击系数。"),
    method<kSetDepth, &builder_depth_levels>("depth_levels", "设置计入深度的档位数。"),
    method<kSetRatio, &builder_ratio>("instantaneous_ratio", "设置瞬时冲击占比。"),
    method<kSetExponent, &builder_exponent>("exponent", "设置幂律指数。"),
    method<kSetDecay, &builder_decay>("permanent_decay", "设置永久冲击衰减系数。"),
    method0<&builder_build>("build", "按当前设置(未设置的取默认值)构建 ImpactedMatchingEngine。"),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Both classes are created with traverse and clear hooks, because each can hold caller objects.
void register_impact(PyObject* m) {
    ClassSpec engine{
        "ImpactedMatchingEngine",
        "ImpactedMatchingEngine(model_type, coefficient, depth_levels=10, instantaneous_ratio=0.7, exponent=0.5, "
        "permanent_decay=0.0)\n--\n\n"
        "带市场冲击的撮合引擎:按 L1 规则撮合,瞬时冲击调整本单成交价,永久冲击累计为盘口偏移并按 permanent_decay 衰减。",
        g_engine_methods,
        nullptr,
        &constructor<kNew, &engine_new>,
        &unary<&engine_repr>,
    };
    add_class(m, make_gc_box_class<ImpactedMatchingEngine, &engine_traverse, &engine_clear>(g_engine_class, engine));
    ClassSpec builder{
        "ImpactedMatchingEngineBuilder",
        "ImpactedMatchingEngine 的链式构建器;参数检查在 build() 时进行。",
        g_builder_methods,
        nullptr,
        &constructor<kBuilderNew, &builder_new>,
        &unary<&builder_repr>,
    };
    // The builder's build() reads g_engine_class, which is filled by the engine registration just
    // above.
    add_class(m, make_gc_box_class<BuilderState, &builder_traverse, &builder_clear>(g_builder_class, builder));
}

}  // namespace kelvo_backtest::python
