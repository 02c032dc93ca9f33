// UniswapV3Contracts: the deployment's addresses, the same for every chain.
#include "defi/dex/uniswap.hpp"
#include "defi/python/common.hpp"
#include "python/bind/module.hpp"

namespace kelvo_defi::python {

using namespace kelvo_bind;
using kelvo_defi::dex::UniswapV3Contracts;

namespace {

// Filled by register_config; for_chain boxes its result through it, so the method works only after
// registration.
ClassCell g_contracts;

const Signature kForChainSig{"for_chain", {"chain"}};
// for_chain ignores its first argument, being bound as a static method; the chain is converted by
// chain_arg, which raises for anything that is not a Chain member.
Ref contracts_for_chain(PyObject*, const Args& a) {
    return new_box<UniswapV3Contracts>(g_contracts, UniswapV3Contracts::for_chain(chain_arg(a, 0)));
}

Ref factory(PyObject* self) { return str(Read<UniswapV3Contracts>(self)->factory); }
Ref router(PyObject* self) { return str(Read<UniswapV3Contracts>(self)->router); }
Ref position_manager(PyObject* self) { return str(Read<UniswapV3Contracts>(self)->position_manager); }
// Builds a fresh dict each call from the three address strings, so changing it does not affect the
// boxed contracts value.
Ref to_dict(PyObject* self) {
    Read<UniswapV3Contracts> c(self);
    Ref d = new_dict();
    set_item(d.get(), "factory", str(c->factory));
    set_item(d.get(), "router", str(c->router));
    set_item(d.get(), "position_manager", str(c->position_manager));
    return d;
}
// The repr shows only the factory address, wrapped in single quotes as it stands.
Ref repr(PyObject* self) { return str("UniswapV3Contracts(factory=" + single_quoted(Read<UniswapV3Contracts>(self)->factory) + ")"); }

PyMethodDef kMethods[] = {
    static_method<kForChainSig, &contracts_for_chain>("for_chain", "获取指定链的合约地址"),
    method0<&to_dict>("to_dict", ""),
    {nullptr, nullptr, 0, nullptr},
};
PyGetSetDef kProps[] = {
    property<&factory>("factory"),
    property<&router>("router"),
    property<&position_manager>("position_manager"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// The static spec lives for the process's life; make_box_class fills g_contracts here before the
// class is added to the module.
void register_config(PyObject* m) {
    static ClassSpec spec{
        .name = "kelvo_zudar._native.defi.UniswapV3Contracts",
        .doc = "Uniswap V3 合约配置",
        .methods = kMethods,
        .getset = kProps,
        .repr = &unary<&repr>,
    };
    add_class(m, make_box_class<UniswapV3Contracts>(g_contracts, spec));
}

}  // namespace kelvo_defi::python
