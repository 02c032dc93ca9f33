// Registration of the `rl` submodule, also the contents of the stand-alone module `kelvo_rl`: `VERSION`, then
// `TradingEnv`.
#include "python/bind/module.hpp"
#include "python/registrations.hpp"
#include "rl/python/env.hpp"

namespace kelvo_rl::python {

void register_module(PyObject* m) {
    using namespace kelvo_bind;
    Ref version = str("0.11.0");
    add_attr(m, "VERSION", version.get());
    register_trading_env(m);
}

}  // namespace kelvo_rl::python

namespace {

int exec_kelvo_rl(PyObject* module) {
    return kelvo_bind::guard_int([&] {
        if (!PyModule_Check(module)) kelvo_bind::raise_type_error("kelvo_rl: expected a module object");
        kelvo_bind::watch_interpreter_exit();
        kelvo_rl::python::register_module(module);
        return 0;
    });
}

PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_kelvo_rl)},
#ifdef Py_mod_gil
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT, "kelvo_rl", "`kelvo_rl` Python 模块", 0, nullptr, g_slots, nullptr, nullptr, nullptr,
};

}  // namespace

// The stand-alone module: the same library, loaded under the name `kelvo_rl` (see python/kelvo_rl.py).
PyMODINIT_FUNC PyInit_kelvo_rl(void) { return PyModuleDef_Init(&g_module); }
