// Start of the extension module `kelvo_zudar._native` (multi-phase initialisation).
// The exec step adds `__version__`, `KelvoError` and the twenty submodules in their fixed order; the first
// registration that fails ends the start with its exception.
#include "python/bind/errors.hpp"
#include "python/bind/module.hpp"
#include "python/registrations.hpp"

#include <openssl/crypto.h>

namespace {

// OpenSSL is started here, before any component uses it, without its exit-time cleanup. Left to itself, its first use
// registers OPENSSL_cleanup with atexit(), and in a Python process that handler runs while daemon threads are still
// being ended: the interpreter ends a daemon thread when it next asks for the interpreter lock, which may be during
// the process's exit handlers, and each ended thread that used OpenSSL (its error queue, its random generator) runs
// OpenSSL's per-thread teardown. That teardown takes the lock that guards every thread's handler list and frees the
// thread's entries, while OPENSSL_cleanup frees the same lists and the lock itself without taking it: the process
// died with a double free, a corrupted heap or a crash in the lock. Without the cleanup nothing races; the memory goes
// back to the system with the process, and OpenSSL holds nothing that must be written out. The option counts only on
// OpenSSL's first start in the process, so this runs when the module loads; a failed start is reported by the
// component that needs OpenSSL when it uses it.
void start_openssl() { (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

using Register = void (*)(PyObject*);

struct Submodule {
    const char* name;
    Register fill;
};

const Submodule kSubmodules[] = {
    {"rl", &kelvo_rl::python::register_module},
    {"tracker", &kelvo_tracker::python::register_module},
    {"registry", &kelvo_registry::python::register_module},
    {"hpo", &kelvo_hpo::python::register_module},
    {"walk_forward", &kelvo_walk_forward::python::register_module},
    {"distributed", &kelvo_distributed::python::register_module},
    {"llm", &kelvo_llm::python::register_module},
    {"trading", &kelvo_llm::python::register_trading_module},
    {"trajectory", &kelvo_llm::python::register_trajectory_module},
    {"data", &kelvo_data::python::register_module},
    {"backtest", &kelvo_backtest::python::register_module},
    {"risk", &kelvo_risk::python::register_module},
    {"oms", &kelvo_oms::python::register_module},
    {"exchange", &kelvo_exchange::python::register_module},
    {"inference", &kelvo_inference::python::register_module},
    {"explain", &kelvo_explain::python::register_module},
    {"ensemble", &kelvo_ensemble::python::register_module},
    {"compliance", &kelvo_compliance::python::register_module},
    {"defi", &kelvo_defi::python::register_module},
    {"harness", &kelvo_harness::python::register_module},
};

int exec_native(PyObject* module) {
    return kelvo_bind::guard_int([&] {
        using namespace kelvo_bind;
        watch_interpreter_exit();
        Ref version = str("0.11.0");
        add_attr(module, "__version__", version.get());
        add_attr(module, "KelvoError", exception_class(kelvo_error_cell()));
        for (const Submodule& s : kSubmodules) add_submodule(module, s.name, s.fill);
        return 0;
    });
}

PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_native)},
#ifdef Py_mod_gil
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT,
    "_native",
    "KELVO Zudar Python 模块(原生扩展,由 __init__.py 导入并重新导出)",
    0,
    nullptr,
    g_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__native(void) {
    start_openssl();
    return PyModuleDef_Init(&g_module);
}
