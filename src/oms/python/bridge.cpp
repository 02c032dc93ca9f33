// The decimal text bridge, id and time conversions, and OmsError.
#include "oms/python/common.hpp"

#include "python/bind/module.hpp"
#include "oms/python/registrations.hpp"
#include "python/bind/callback.hpp"

#include <cstring>

namespace kelvo_oms::python {

using namespace kelvo_bind;

Decimal py_to_decimal_general(PyObject* obj) {
    std::string_view text;
    Ref owned;
    if (PyUnicode_CheckExact(obj) && PyUnicode_IS_COMPACT_ASCII(obj)) {  // nearly every input: read in place
        text = {(const char*)PyUnicode_DATA(obj), (size_t)PyUnicode_GET_LENGTH(obj)};
    } else if (PyUnicode_CheckExact(obj)) {
        text = utf8(obj);
    } else {
        owned = check(watched([obj] { return PyObject_Str(obj); }));
        text = utf8(owned.get());
    }
    if (Decimal d; kelvo_core::parse_decimal_short(text, d)) return d;
    kelvo_core::DecimalParse p = kelvo_core::parse_decimal(text);
    if (!p) raise_value_error(std::string("invalid decimal: ") + p.error);
    return *p.value;
}

std::string decimal_to_string(PyObject* obj) {
    PyObject* s = watched([obj] { return PyObject_Str(obj); });
    if (s && PyUnicode_Check(s)) {
        Ref r = Ref::steal(s);
        return std::string(utf8(r.get()));
    }
    kelvo_bind::xrelease(s);
    kelvo_bind::clear_failure();
    if (!PyUnicode_Check(obj)) raise_not_instance(obj, "str");
    return std::string(utf8(obj));
}

Ref decimal_out(const Decimal& d) { return to_py(d); }

Ref time_out(UtcTime t) { return to_py(t); }

OrderId parse_order_id(std::string_view text) {
    kelvo_core::UuidParse p = kelvo_core::parse_uuid(text);
    if (!p.ok) raise_value_error("invalid order id: " + p.error);
    return p.value;
}

UtcTime parse_time_or_now(const std::optional<Str>& text, const char* prefix) {
    if (!text) return UtcTime::now();
    // Callers stamp runs of fills with the same text: the last accepted text and its time are kept. Every caller
    // holds the interpreter lock, which guards one shared copy; without the lock (a free-threaded interpreter) each
    // thread keeps its own. (A thread-local in a loaded library costs a lookup call on every access.)
    struct Last {
        char text[40];
        size_t size = 0;  // 0: nothing kept
        UtcTime value;
    };
#ifdef Py_GIL_DISABLED
    thread_local Last last;
#else
    static Last last;
#endif
    const std::string_view t = text->text;
    if (last.size != 0 && same_text(t, std::string_view(last.text, last.size))) return last.value;
    kelvo_core::UtcParse p = kelvo_core::parse_rfc3339(t);
    if (!p.ok) raise_value_error(std::string(prefix) + p.error);
    if (t.size() <= sizeof last.text) {
        std::memcpy(last.text, t.data(), t.size());
        last.size = t.size();
        last.value = p.value;
    }
    return p.value;
}

ExceptionCell& oms_error_cell() {
    static ExceptionCell cell = component_exception("oms", "OmsError");
    return cell;
}

void raise_oms(const OmsError& e) { raise_component(oms_error_cell(), e.code_text(), e.message()); }

void register_error(PyObject* m) { add_attr(m, "OmsError", exception_class(oms_error_cell())); }

}  // namespace kelvo_oms::python
