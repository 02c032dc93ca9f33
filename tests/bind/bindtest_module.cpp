// `_bindtest`: a test-only extension that exercises the call layer on its own, so its rules are checked once here
// rather than through every component class. Built with the test suite, never installed.
#include "core/text/float_text.hpp"
#include "python/bind/args.hpp"
#include "python/bind/callback.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/enum_class.hpp"
#include "python/bind/errors.hpp"
#include "python/bind/method.hpp"
#include "python/bind/module.hpp"
#include "python/bind/record.hpp"
#include "python/bind/types.hpp"

namespace {

using namespace kelvo_bind;

// The state boxed inside every Probe instance, and also inside the Fixed and Disagree classes.
// Methods taking shared access read `value`; `bump` and `set` take exclusive access to change it.
struct ProbeState {
    double value = 0.0;
    int64_t bumps = 0;
};

// Filled by make_box_class in exec_bindtest. value_of, converted_value_of, values_of and
// probe_origin check or create Probe instances through it, so module exec must have run before any
// of them is called.
ClassCell g_probe;
// A function-local static, so the exception class is created on first use and then reused.
// raise_comp raises through it, and exec_bindtest publishes it as ProbeError.
ExceptionCell& probe_error() {
    static ExceptionCell cell = component_exception("bindtest", "ProbeError");
    return cell;
}

// ---- enumeration classes, one per equality kind ----
enum class Tone { Low, High };
// One traits type per equality kind, so exec_bindtest can add four distinct enumeration classes.
// The class name follows Eq: members gives "Members", integers gives "Integers", identity gives
// "Identity", and any other kind, here integers_wide_unequal, gives "WideUnequal".
template <EnumEquality Eq, EnumRepr Repr>
struct ToneTraits : EnumTraits {
    using E = Tone;
    static constexpr int kCount = 2;
    static constexpr const char* kClass = Eq == EnumEquality::members    ? "Members"
                                          : Eq == EnumEquality::integers ? "Integers"
                                          : Eq == EnumEquality::identity ? "Identity"
                                                                         : "WideUnequal";
    // The names follow the enumerator order, Low then High. text() below gives lower-case text of
    // its own, separate from these names.
    static constexpr const char* kNames[kCount] = {"Low", "High"};
    static constexpr const char* kDoc = "A two-member enumeration.";
    static constexpr EnumEquality kEquality = Eq;
    static constexpr EnumRepr kRepr = Repr;
    // A static local inside a template member, so each instantiation, and therefore each
    // enumeration class, gets its own cell.
    static ClassCell& cell() {
        static ClassCell c;
        return c;
    }
    static const char* text(Tone t) { return t == Tone::Low ? "low" : "high"; }
};

// ---- module-level converters: each returns what it converted ----
const Signature kOne{"convert", {"x"}};
// Each specialization converts argument 0 with arg<T> and builds a fresh Python object from the
// result, so a test compares what went in with what the conversion kept.
template <class T>
Ref echo(PyObject*, const Args& a);
template <> Ref echo<double>(PyObject*, const Args& a) { return f64(arg<double>(a, 0)); }
template <> Ref echo<int64_t>(PyObject*, const Args& a) { return i64(arg<int64_t>(a, 0)); }
template <> Ref echo<uint64_t>(PyObject*, const Args& a) { return u64(arg<uint64_t>(a, 0)); }
// No 32-bit builder is used here, so the converted uint32_t is widened and returned through u64.
template <> Ref echo<uint32_t>(PyObject*, const Args& a) { return u64(arg<uint32_t>(a, 0)); }
template <> Ref echo<InRange<uint64_t>>(PyObject*, const Args& a) { return u64(arg<InRange<uint64_t>>(a, 0).value); }
template <> Ref echo<InRange<uint32_t>>(PyObject*, const Args& a) { return u64(arg<InRange<uint32_t>>(a, 0).value); }
template <> Ref echo<bool>(PyObject*, const Args& a) { return boolean(arg<bool>(a, 0)); }
template <> Ref echo<std::string>(PyObject*, const Args& a) { return str(arg<std::string>(a, 0)); }
// Dict and List return the argument object itself as a new reference; only the type check of arg<>
// runs on it.
template <> Ref echo<Dict>(PyObject*, const Args& a) { return Ref::borrow(arg<Dict>(a, 0).obj); }
template <> Ref echo<List>(PyObject*, const Args& a) { return Ref::borrow(arg<List>(a, 0).obj); }
// Unlike List, the vector is rebuilt as a new list, so the result holds the converted floats in a
// different list object.
template <> Ref echo<std::vector<double>>(PyObject*, const Args& a) {
    auto v = arg<std::vector<double>>(a, 0);
    Ref out = new_list();
    for (double x : v) append(out.get(), f64(x));
    return out;
}

// The trailing 0 is the count of required parameters, so x may be omitted; arg_or then yields an
// empty optional, and the result is its debug text.
const Signature kOptional{"optional", {"x"}, 0};
Ref optional(PyObject*, const Args& a) {
    auto v = arg_or<std::optional<double>>(a, 0, std::nullopt);
    return str(kelvo_core::text::debug_optional(v));
}

const Signature kIsProbe{"value_of", {"probe"}};
// instance_arg checks the argument against g_probe before Read takes shared access.
// converted_value_of runs the same read through converted_instance_arg so the two paths can be
// compared.
Ref value_of(PyObject*, const Args& a) { return f64(Read<ProbeState>(instance_arg(a, 0, g_probe, "Probe"))->value); }
const Signature kConvertedProbe{"converted_value_of", {"probe"}};
Ref converted_value_of(PyObject*, const Args& a) {
    return f64(Read<ProbeState>(converted_instance_arg(a, 0, g_probe, "Probe"))->value);
}
// A setting read leniently as an unsigned 32-bit integer: its value, or None when it does not convert.
Ref index_setting(PyObject*, const Args& a) {
    // a[0] is read raw, with no Signature conversion; index_as reports failure as an empty
    // optional instead of raising.
    std::optional<uint32_t> v = index_as<uint32_t>(a[0]);
    return v ? u64(*v) : none();
}

// The values of a sequence of probes, as a list.
const Signature kValues{"values_of", {"probes"}};
Ref values_of(PyObject*, const Args& a) {
    Ref out = new_list();
    // The lambda runs once per element, each checked as a Probe, so the values come back in
    // sequence order.
    for_each_instance_arg(a, 0, g_probe, "Probe", [&](PyObject* p) { append(out.get(), f64(Read<ProbeState>(p)->value)); });
    return out;
}

// Reads {"name": str, "size": float, "tags": list} through Record; returns (name, size, tags).
const Signature kRecord{"read_record", {"d"}};
Ref read_record(PyObject*, const Args& a) {
    // Interned once in function statics, so every call reuses the same key objects.
    static PyObject* const kName = interned("name");
    static PyObject* const kSize = interned("size");
    static PyObject* const kTags = interned("tags");
    const Record r(arg<Dict>(a, 0).obj);
    const Text name = r.text(kName);
    const double size = r.field<double>(kSize);
    const Ref tags = r.list_item(kTags);
    // "s#" passes the length explicitly, so the text needs no terminating NUL. "O" adds a
    // reference, so the tuple keeps tags after the local Ref releases its own.
    return check(Py_BuildValue("(s#dO)", name.text.data(), (Py_ssize_t)name.text.size(), size, tags.get()));
}

// The index of the keyword that the text matches after lower-casing, or -1.
const Signature kKeyword{"keyword", {"text"}};
Ref keyword(PyObject*, const Args& a) {
    // The result is the position in this list, for example "KELVIN" lower-cases to "kelvin" and
    // gives 2. No match gives -1.
    return i64(match_keyword(arg<Str>(a, 0).obj, {"buy", "sell", "kelvin"}));
}

// Every kind of declared default, returned as converted: (a, b, c, d).
const Signature kDefaults{"defaults", {"a", "b", "c", "d"}, {"'per_bar'", "None", "True", "-2"}};
Ref defaults(PyObject*, const Args& a) {
    auto b = arg<std::optional<double>>(a, 1);
    // "N" steals a reference, so each Ref is released to hand its ownership to the tuple. An empty
    // b becomes None, and d passes as a long long.
    return check(Py_BuildValue("(s#NNL)", arg<Str>(a, 0).text.data(), (Py_ssize_t)arg<Str>(a, 0).text.size(),
                               b ? f64(*b).release() : none().release(), boolean(arg<bool>(a, 2)).release(),
                               (long long)arg<int64_t>(a, 3)));
}

// A class whose hand-written text signature disagrees with its Signature: creating it must fail.
const Signature kDisagree{"Disagree.scale", {"factor", "offset"}, {"1.5"}};
// Taking a const ProbeState& makes this a shared-access typed method.
Ref disagree_scale(PyObject*, const ProbeState& s, double factor, double offset) { return f64(s.value * factor + offset); }
const Signature kNoArgs{"make_disagreeing_class", {}};
// The docstring gives offset a default of 2.5 where kDisagree declares 1.5, so make_box_class is
// expected to fail. The method table and the cell are static because the class would keep pointers
// to them.
Ref make_disagreeing_class(PyObject*, const Args&) {
    static PyMethodDef methods[] = {
        bound<kDisagree, disagree_scale>("scale", "scale($self, factor, offset=2.5)\n--\n\nWrong default."),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassCell cell;
    ClassSpec spec{"Disagree", "Never made."};
    spec.methods = methods;
    return Ref::borrow(reinterpret_cast<PyObject*>(make_box_class<ProbeState>(cell, spec)));
}

// Three parameters, the last two defaulted: for arity and keyword errors.
const Signature kArity{"arity", {"a", "b", "c"}, 1};
// a.given(i) tells omitted parameters from passed ones, and omitted ones become None. For example,
// arity(1, c=3) returns (1, None, 3). PyTuple_SET_ITEM steals a reference, so each borrowed item
// is increfed first.
Ref arity(PyObject*, const Args& a) {
    Ref t = check(PyTuple_New(3));
    for (size_t i = 0; i < 3; ++i) {
        PyObject* v = a.given(i) ? a[i] : Py_None;
        Py_INCREF(v);
        PyTuple_SET_ITEM(t.get(), (Py_ssize_t)i, v);
    }
    return t;
}

const Signature kRaise{"raise_component", {"code", "message"}};
Ref raise_comp(PyObject*, const Args& a) {
    // A bytes message stands for outside text, which need not be UTF-8.
    PyObject* m = a[1];
    // Bytes are copied as-is without decoding, so text that is not UTF-8 reaches raise_component
    // unchanged; any other value goes through the string conversion.
    std::string message = PyBytes_Check(m) ? std::string(PyBytes_AS_STRING(m), (size_t)PyBytes_GET_SIZE(m))
                                           : arg<std::string>(a, 1);
    raise_component(probe_error(), arg<std::string>(a, 0), message);
}

const Signature kFault{"raise_fault", {"message"}};
// Raises through the fault path, whose exception class exec_bindtest also publishes as
// PanicException.
Ref raise_fault_fn(PyObject*, const Args& a) { raise_fault(arg<std::string>(a, 0)); }

const Signature kCall{"call", {"fn", "mode"}};
Ref call_fn(PyObject*, const Args& a) {
    std::string mode = arg<std::string>(a, 1);
    // With OnFailure::Raise the failure stays set, and clear_failure then drops it here. In every
    // other mode, call handles the failure itself and the result is "<failed>".
    if (mode == "count") {  // an ordinary failure is counted and cleared; an interruption reaches the caller
        Ref r = call(a[0], nullptr, 0, OnFailure::Raise);
        if (r) return r;
        clear_failure();
        return str("<counted>");
    }
    // Any mode text other than "print" or "fd2" falls back to Clear.
    OnFailure how = mode == "print" ? OnFailure::Print : mode == "fd2" ? OnFailure::Fd2 : OnFailure::Clear;
    Ref r = call(a[0], nullptr, 0, how, "probe callback error: ");
    return r ? r : str("<failed>");
}

// Fills `parent` with one child module per name the way module start does; the child named `failing` fails its
// registration with ValueError(name).
const Signature kSubmodules{"add_submodules", {"parent", "names", "failing"}};
Ref add_submodules(PyObject*, const Args& a) {
    PyObject* parent = a[0];
    auto names = arg<std::vector<std::string>>(a, 1);
    std::string failing = arg<std::string>(a, 2);
    for (const std::string& n : names) {
        // The lambda captures n by reference, which stays valid because add_submodule runs it
        // during this iteration. Children that register get filled=True, while the child named
        // `failing` raises inside it.
        add_submodule(parent, n.c_str(), [&](PyObject* m) {
            if (n == failing) raise_value_error(n);
            add_attr(m, "filled", Py_True);
        });
    }
    return none();
}

const Signature kForms{"float_forms", {"x", "decimals"}};
Ref float_forms(PyObject*, const Args& a) {
    double x = arg<double>(a, 0);
    // decimals converts as uint32_t, so a negative count fails conversion before the cast to int.
    int d = (int)arg<uint32_t>(a, 1);
    namespace t = kelvo_core::text;
    return check(Py_BuildValue("(sss)", t::display(x).c_str(), t::debug(x).c_str(), t::fixed(x, d).c_str()));
}

// ---- the Probe class ----
const Signature kProbeNew{"Probe", {"value"}, 0};
Ref probe_new(PyTypeObject* type, const Args& a) {
    // value is optional (0 required) and defaults to 0.0; the bump counter always starts at 0.
    return new_box<ProbeState>(type, ProbeState{arg_or<double>(a, 0, 0.0), 0});
}

Ref probe_read(PyObject* self) { return f64(Read<ProbeState>(self)->value); }
// Exclusive access; it returns the new count, so the first call gives 1.
Ref probe_bump(PyObject* self) {
    Write<ProbeState> w(self);
    w->bumps += 1;
    return i64(w->bumps);
}

// Holds the probe exclusively (or shared) while calling back into Python; the callback's error propagates.
const Signature kReenter{"Probe.hold_and_call", {"fn", "exclusive"}, 1};
// The Write or Read guard stays alive across fn(self), so a test sees what re-entering the same
// probe does while it is held. A failed call leaves the Python error set, and PyErrorSet carries
// it out while the guard unwinds.
Ref probe_hold_and_call(PyObject* self, const Args& a) {
    bool exclusive = arg_or<bool>(a, 1, true);
    PyObject* fn = a[0];
    PyObject* args[] = {self};
    if (exclusive) {
        Write<ProbeState> w(self);
        Ref r = call(fn, args, 1, OnFailure::Raise);
        if (!r) throw PyErrorSet{};
        return r;
    }
    Read<ProbeState> r(self);
    Ref out = call(fn, args, 1, OnFailure::Raise);
    if (!out) throw PyErrorSet{};
    return out;
}

// Typed methods: the arguments are converted before the probe is taken.
const Signature kScaled{"Probe.scaled", {"factor", "offset"}, {"0.5"}};
// The typed binding converts factor and offset before shared access is taken. offset defaults to
// 0.5, so a value of 4 scaled by 2 gives 8.5.
Ref probe_scaled(PyObject*, const ProbeState& s, double factor, double offset) { return f64(s.value * factor + offset); }

const Signature kSet{"Probe.set", {"value"}};
// The non-const ProbeState& makes this exclusive access, taken only after `value` has converted.
Ref probe_set(PyObject*, ProbeState& s, double value) {
    s.value = value;
    return none();
}

// The old order, kept to show what the typed form prevents: the probe is taken before its argument converts.
Ref probe_set_borrow_first(PyObject* self, const Args& a) {
    // The exclusive hold is already in scope while arg<double> converts, so a conversion failure
    // leaves while the probe is held.
    Write<ProbeState> w(self);
    w->value = arg<double>(a, 0);
    return none();
}

Ref probe_repr(PyObject* self) {
    return str("Probe(value=" + kelvo_core::text::debug(Read<ProbeState>(self)->value) + ")");
}

// This entry is a raw METH_NOARGS | METH_STATIC function, not made by the method<> helpers, so
// guard wraps its body. It boxes a default ProbeState from g_probe.
PyObject* probe_origin(PyObject*, PyObject*) {
    return guard([] { return new_box<ProbeState>(g_probe, ProbeState{}).release(); });
}

// Null-terminated. set and set_borrow_first share kSet so that they differ only in when access is
// taken.
PyMethodDef g_probe_methods[] = {
    method0<probe_read>("read", "Reads the value (shared access)."),
    method0<probe_bump>("bump", "bump($self)\n--\n\nCounts one change (exclusive access)."),
    {"origin", &probe_origin, METH_NOARGS | METH_STATIC, "A probe at zero."},
    method<kReenter, probe_hold_and_call>("hold_and_call",
                                          "hold_and_call($self, fn, exclusive=True)\n--\n\nCalls fn(self) while held."),
    bound<kScaled, probe_scaled>("scaled", "value * factor + offset (shared access)."),
    bound<kSet, probe_set>("set", "Sets the value (exclusive access, taken after the argument converts)."),
    method<kSet, probe_set_borrow_first>("set_borrow_first", "Sets the value, taking the probe first."),
    {nullptr, nullptr, 0, nullptr},
};
PyGetSetDef g_probe_getset[] = {
    property<probe_read>("value"),
    member<&ProbeState::bumps>("bumps", "Changes counted so far."),
    computed<ProbeState, [](const ProbeState& s) { return 0.0 < s.value ? std::optional<double>(s.value) : std::nullopt; }>(
        "positive", "The value when above zero, else None."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Each docstring opens with a text signature followed by "--" and a blank line, the form Python
// reads for introspection. The table ends with a null entry.
PyMethodDef g_functions[] = {
    method<kOne, echo<double>>("f64", "f64(x)\n--\n\n"),
    method<kOne, echo<int64_t>>("i64", "i64(x)\n--\n\n"),
    method<kOne, echo<uint64_t>>("u64", "u64(x)\n--\n\n"),
    method<kOne, echo<uint32_t>>("u32", "u32(x)\n--\n\n"),
    method<kOne, echo<InRange<uint64_t>>>("u64_in_range", "u64_in_range(x)\n--\n\n"),
    method<kOne, echo<InRange<uint32_t>>>("u32_in_range", "u32_in_range(x)\n--\n\n"),
    method<kOne, echo<bool>>("flag", "flag(x)\n--\n\n"),
    method<kOne, echo<std::string>>("text", "text(x)\n--\n\n"),
    method<kOne, echo<Dict>>("dict_", "dict_(x)\n--\n\n"),
    method<kOne, echo<List>>("list_", "list_(x)\n--\n\n"),
    method<kOne, echo<std::vector<double>>>("floats", "floats(x)\n--\n\n"),
    method<kOptional, optional>("optional", "optional(x=None)\n--\n\n"),
    method<kIsProbe, value_of>("value_of", "value_of(probe)\n--\n\n"),
    method<kConvertedProbe, converted_value_of>("converted_value_of", "converted_value_of(probe)\n--\n\n"),
    method<kOne, index_setting>("index_setting", "index_setting(x)\n--\n\n"),
    method<kValues, values_of>("values_of", "values_of(probes)\n--\n\n"),
    method<kArity, arity>("arity", "arity(a, b=None, c=None)\n--\n\n"),
    method<kRaise, raise_comp>("raise_component", "raise_component(code, message)\n--\n\n"),
    method<kFault, raise_fault_fn>("raise_fault", "raise_fault(message)\n--\n\n"),
    method<kCall, call_fn>("call", "call(fn, mode)\n--\n\n"),
    method<kForms, float_forms>("float_forms", "float_forms(x, decimals)\n--\n\n"),
    method<kSubmodules, add_submodules>("add_submodules", "add_submodules(parent, names, failing)\n--\n\n"),
    method<kRecord, read_record>("read_record", "read_record(d)\n--\n\n"),
    method<kKeyword, keyword>("keyword", "keyword(text)\n--\n\n"),
    method<kDefaults, defaults>("defaults", "defaults(a='per_bar', b=None, c=True, d=-2)\n--\n\n"),
    method<kNoArgs, make_disagreeing_class>("make_disagreeing_class", "make_disagreeing_class()\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

// Run by the Py_mod_exec slot. Probe is built first so that g_probe is filled before anything that
// checks instances through it.
int exec_bindtest(PyObject* m) {
    return guard_int([&] {
        watch_interpreter_exit();
        ClassSpec spec{"Probe", "Probe(value=0.0)\n--\n\nA value with a borrow counter."};
        spec.methods = g_probe_methods;
        spec.getset = g_probe_getset;
        spec.tp_new = &constructor<kProbeNew, probe_new>;
        spec.repr = &unary<probe_repr>;
        add_class(m, make_box_class<ProbeState>(g_probe, spec));
        // Fixed gets no tp_new and no methods, unlike Probe.
        ClassSpec fixed{"Fixed", "A class that cannot be instantiated."};
        static ClassCell fixed_cell;
        add_class(m, make_box_class<ProbeState>(fixed_cell, fixed));
        add_attr(m, "ProbeError", exception_class(probe_error()));
        add_attr(m, "PanicException", exception_class(fault_exception_cell()));
        // Static, because the created function objects keep pointers to these PyMethodDef entries.
        static PyMethodDef module_fn = method<kArity, arity>("module_arity", "module_arity(a, b=None, c=None)\n--\n\n");
        static PyMethodDef free_fn = method<kArity, arity>("free_arity", "free_arity(a, b=None, c=None)\n--\n\n");
        add_function(m, &module_fn);
        // Registered with FunctionSelf::none, unlike module_fn, so the same arity function is
        // exposed both ways.
        add_function(m, &free_fn, FunctionSelf::none);
        EnumClass<ToneTraits<EnumEquality::members, EnumRepr::called>>::add(m);
        EnumClass<ToneTraits<EnumEquality::integers, EnumRepr::dotted>>::add(m);
        EnumClass<ToneTraits<EnumEquality::integers_wide_unequal, EnumRepr::dotted>>::add(m);
        EnumClass<ToneTraits<EnumEquality::identity, EnumRepr::dotted>>::add(m);
        return 0;
    });
}

// The exec slot list ends with a {0, nullptr} entry.
PyModuleDef_Slot g_slots[] = {{Py_mod_exec, reinterpret_cast<void*>(&exec_bindtest)}, {0, nullptr}};
// m_size is 0, so the module carries no per-module state; module functions come from g_functions
// and the classes from the exec slot.
PyModuleDef g_def = {PyModuleDef_HEAD_INIT, "_bindtest", nullptr, 0, g_functions, g_slots, nullptr, nullptr, nullptr};

}  // namespace

// PyModuleDef_Init returns the definition rather than a module, so exec_bindtest runs later during
// multi-phase initialization.
PyMODINIT_FUNC PyInit__bindtest(void) { return PyModuleDef_Init(&g_def); }
