#include "python/bind/errors.hpp"

namespace kelvo_bind {

PyObject* exception_class(ExceptionCell& cell) {
    if (cell.cls) return cell.cls;
    PyObject* cls = PyErr_NewExceptionWithDoc(cell.type_name.c_str(), cell.doc.c_str(), cell.base, nullptr);
    if (!cls) {
        std::string detail;
        if (PyErr_Occurred()) {
            PyObject *t, *v, *tb;
            PyErr_Fetch(&t, &v, &tb);
            detail = v ? to_text(v) : std::string();
            xrelease(t);
            xrelease(v);
            xrelease(tb);
        }
        raise_runtime_error("Failed to initialize new exception type.: " + detail);
    }
    // Creation can run a collection, and so other Python code, between the check above and here: if another
    // thread finished first, keep its class so every caller sees one object.
    if (cell.cls) {
        release(cls);
        return cell.cls;
    }
    cell.cls = cls;  // kept for the process's life
    return cls;
}

ExceptionCell component_exception(std::string_view module, std::string_view name) {
    std::string n(name);
    return ExceptionCell{"kelvo_zudar._native." + std::string(module) + "." + n,
                         n + " - KELVO Python exception. `args[0]` is error code, `args[1]` is message.",
                         PyExc_Exception};
}

void raise_component(ExceptionCell& cell, std::string_view code, std::string_view display) {
    PyObject* cls = exception_class(cell);
    std::string message = "[" + std::string(code) + "] " + std::string(display);
    // The display carries outside text (a model file's, a peer's, a library's message): decoded with replacement.
    Ref code_text = check(text_lossy(code));
    Ref message_text = check(text_lossy(message));
    Ref args = check(PyTuple_Pack(2, code_text.get(), message_text.get()));
    PyErr_SetObject(cls, args.get());
    throw PyErrorSet{};
}

void raise_fault(std::string_view message) { raise(exception_class(fault_exception_cell()), message); }

ExceptionCell& kelvo_error_cell() {
    static ExceptionCell cell{"_native.KelvoError",
                              "Base class for all kelvo_zudar specific errors. Catch this to handle any kelvo_zudar "
                              "error uniformly: `except kelvo_zudar.KelvoError as e: ...`",
                              PyExc_Exception};
    return cell;
}

ExceptionCell& fault_exception_cell() {
    static ExceptionCell cell{"_native.PanicException",
                              "The native code refused an operation it cannot carry out. Derived from BaseException, "
                              "so `except Exception` does not catch it.",
                              PyExc_BaseException};
    return cell;
}

}  // namespace kelvo_bind
