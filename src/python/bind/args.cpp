/*
 * Binds the arguments of one call to a declared Signature and evaluates the default literals that
 * Signature records. Both Args constructors follow one path: bind_positional fills the leading
 * slots, bind_keyword places each keyword by name, and check_required then reports any required
 * slot still empty. Each step raises a TypeError worded the way the interpreter words it. Default
 * objects are evaluated lazily, cached in the Signature and kept for the process's life.
 */
#include "python/bind/args.hpp"

#include <string>

namespace kelvo_bind {

Signature::Signature(const char* d, std::initializer_list<const char*> params, size_t req)
    : display(d), count(params.size()), required(req) {
    size_t i = 0;
    for (const char* p : params) names[i++] = p;
}

Signature::Signature(const char* d, std::initializer_list<const char*> params)
    : Signature(d, params, params.size()) {}

// The defaults fill the last slots: params {"a", "levels"} with defaults {"10"} gives required = 1
// and defaults[1] = "10".
Signature::Signature(const char* d, std::initializer_list<const char*> params,
                     std::initializer_list<const char*> defs)
    : Signature(d, params, params.size() - defs.size()) {
    size_t i = required;
    for (const char* text : defs) defaults[i++] = text;
}

// Without self and with no literal declared, parameters {a, b} with required = 1 give "(a,
// b=None)".
std::string Signature::text_signature(bool with_self) const {
    std::string out = with_self ? "($self" : "(";
    for (size_t i = 0; i < count; ++i) {
        if (i > 0 || with_self) out += ", ";
        out += names[i];
        if (i >= required) {
            out += "=";
            out += defaults[i] ? defaults[i] : "None";
        }
    }
    return out + ")";
}

PyObject* Signature::default_value(size_t i) const {
    // Required parameters, and defaulted ones with no declared literal, have no object, so the
    // caller must treat nullptr as "use its own default".
    if (i < required || !defaults[i]) return nullptr;
    if (!default_objects_[i]) {
        // Made once and kept for the process's life. The common literals are made directly; anything else is
        // evaluated the way Python itself reads a literal (ast.literal_eval).
        const std::string_view lit = defaults[i];
        Ref value;
        if (lit == "None") {
            value = none();
        } else if (lit == "True" || lit == "False") {
            value = boolean(lit == "True");
        } else if (lit.size() >= 2 && (lit.front() == '\'' || lit.front() == '"') && lit.back() == lit.front() &&
                   lit.find('\\') == std::string_view::npos) {
            value = str(lit.substr(1, lit.size() - 2));
        } else {
            // Other literals such as "10" or "-1.5" become int 10 and float -1.5 through the
            // interpreter's own parser.
            Ref ast = check(watched([] { return PyImport_ImportModule("ast"); }));
            Ref text = check(PyUnicode_FromString(defaults[i]));
            value = check(watched([&] { return PyObject_CallMethod(ast.get(), "literal_eval", "O", text.get()); }));
        }
        // Checked again because the import and literal_eval run Python code that may re-enter and
        // fill the slot. In that case the new value is dropped with its Ref.
        if (!default_objects_[i]) default_objects_[i] = value.release();
    }
    return default_objects_[i];
}

namespace {

std::string plural(size_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

}  // namespace

void Args::bind_positional(size_t nargs, PyObject* const* args) {
    // With required = 1, count = 2 and 3 arguments, the message is "f() takes from 1 to 2
    // positional arguments but 3 were given".
    if (nargs > sig_->count) {
        std::string takes;
        if (sig_->required == sig_->count)
            takes = plural(sig_->count, "positional argument", "positional arguments");  // as the interpreter words it
        else
            takes = "from " + std::to_string(sig_->required) + " to " + std::to_string(sig_->count) +
                    " positional arguments";
        std::string given = std::to_string(nargs) + (nargs == 1 ? " was given" : " were given");
        raise_type_error(std::string(sig_->display) + "() takes " + takes + " but " + given);
    }
    for (size_t i = 0; i < nargs; ++i) values_[i] = args[i];
}

void Args::bind_keyword(PyObject* key, PyObject* value) {
    // A keyword is matched by a linear scan of the names. A slot that is already filled, whether
    // by position or by an earlier keyword, is a duplicate.
    for (size_t i = 0; i < sig_->count; ++i) {
        if (PyUnicode_CompareWithASCIIString(key, sig_->names[i]) == 0) {
            if (values_[i]) {
                raise_type_error(std::string(sig_->display) + "() got multiple values for argument '" +
                                 sig_->names[i] + "'");
            }
            values_[i] = value;
            return;
        }
    }
    raise_type_error(std::string(sig_->display) + "() got an unexpected keyword argument '" + to_text(key) + "'");
}

void Args::check_required() const {
    std::string missing;
    size_t n = 0;
    // First counts the gaps so the list can be joined the interpreter's way: "'a' and 'b'" for
    // two, "'a', 'b', and 'c'" for three.
    for (size_t i = 0; i < sig_->required; ++i)
        if (!values_[i]) ++n;
    if (n == 0) return;
    size_t k = 0;
    for (size_t i = 0; i < sig_->required; ++i) {
        if (values_[i]) continue;
        if (k > 0) missing += (k + 1 == n) ? (n > 2 ? ", and " : " and ") : ", ";
        missing += std::string("'") + sig_->names[i] + "'";
        ++k;
    }
    raise_type_error(std::string(sig_->display) + "() missing " +
                     plural(n, "required positional argument", "required positional arguments") + ": " + missing);
}

void Args::bind_vector(size_t nargs, PyObject* const* args, PyObject* kwnames) {
    bind_positional(nargs, args);
    if (kwnames) {
        Py_ssize_t nk = PyTuple_GET_SIZE(kwnames);
        // In the vectorcall layout, keyword values follow the positional ones in the same array,
        // so keyword j sits at args[nargs + j].
        for (Py_ssize_t j = 0; j < nk; ++j) bind_keyword(PyTuple_GET_ITEM(kwnames, j), args[nargs + (size_t)j]);
    }
    check_required();
}

Args::Args(const Signature& sig, PyObject* args, PyObject* kwargs) : sig_(&sig) {
    // Cleared first because bind_keyword and check_required treat nullptr as "not given". args may
    // itself be null, meaning no positional arguments.
    values_.fill(nullptr);
    size_t nargs = args ? (size_t)PyTuple_GET_SIZE(args) : 0;
    bind_positional(nargs, args ? &PyTuple_GET_ITEM(args, 0) : nullptr);
    if (kwargs) {
        PyObject* key;
        PyObject* value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(kwargs, &pos, &key, &value)) bind_keyword(key, value);
    }
    check_required();
}

}  // namespace kelvo_bind
