// Registration of the `llm` module contents, used by both homes: the submodule `kelvo_zudar._native.llm` and the
// stand-alone module `kelvo_llm` (its own multi-phase init entry below, in the same library, so both homes hold the
// same class objects). Child modules `trading`, `trajectory` and `swarm` are filled by their own registrations.
#include "llm/python/registrations.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/module.hpp"
#include "python/registrations.hpp"

namespace kelvo_llm::python {

void register_module(PyObject* m) {
    using kelvo_bind::add_submodule;
    register_chat_functions(m);
    register_chat_classes(m);
    register_meter_classes(m);
    register_agent_classes(m);
    add_submodule(m, "trading", &register_trading_module);
    add_submodule(m, "trajectory", &register_trajectory_module);
    add_submodule(m, "swarm", &register_swarm_module);
}

}  // namespace kelvo_llm::python

namespace {

int exec_kelvo_llm(PyObject* module) {
    return kelvo_bind::guard_int([&] {
        if (!PyModule_Check(module)) kelvo_bind::raise_not_instance(module, "module");
        kelvo_bind::watch_interpreter_exit();
        kelvo_llm::python::register_module(module);
        return 0;
    });
}

PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_kelvo_llm)},
#ifdef Py_mod_gil
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT,
    "kelvo_llm",
    "独立模块 kelvo_llm 的入口:Python 可以直接 `import kelvo_llm` 加载它;主扩展模块把同样的内容挂载为其 `llm` 命名空间。",
    0,
    nullptr,
    g_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_kelvo_llm(void) { return PyModuleDef_Init(&g_module); }
