// ExchangeError: a direct subclass of Exception (not KelvoError) created once per process; every native exchange
// failure reaches Python through `to_py_err` and nothing else.
#include "exchange/python/common.hpp"
#include "python/bind/module.hpp"

namespace kelvo_exchange::python {

using namespace kelvo_bind;

ExceptionCell& exchange_error_cell() {
    static ExceptionCell c = component_exception("exchange", "ExchangeError");
    return c;
}

void PyErr::raise() const {
    PyObject* cls = exception_class(exchange_error_cell());
    Ref args = check(Py_BuildValue("(s#s#)", code.data(), (Py_ssize_t)code.size(), message.data(),
                                   (Py_ssize_t)message.size()));
    PyErr_SetObject(cls, args.get());
    throw PyErrorSet{};
}

PyErr to_py_err(ExchangeError e) {
    std::string code(e.code());
    std::string message = "[" + code + "] " + e.display();
    return PyErr{std::move(code), std::move(message)};
}

void register_error(PyObject* m) { add_attr(m, "ExchangeError", exception_class(exchange_error_cell())); }

}  // namespace kelvo_exchange::python
