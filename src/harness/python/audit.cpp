// Python class AuditChain of the `harness` submodule: the in-memory hash-chained audit log. Digests stay native.
#include "harness/audit.hpp"
#include "harness/python/registrations.hpp"
#include "python/bind/method.hpp"
#include "python/bind/module.hpp"

namespace kelvo_harness::python {
namespace {

using namespace kelvo_bind;

ClassCell g_class;

const Signature kNew{"AuditChain", {}};
// kNew names no parameters, so the Python constructor takes none and boxes a default-constructed
// AuditChain.
Ref chain_new(PyTypeObject* type, const Args&) { return new_box<AuditChain>(type); }

const Signature kRecord{"AuditChain.record", {"event_type", "agent_id", "action", "details"}};
// The four texts pass straight through, and the chain's entry id comes back as a Python int.
Ref record(PyObject*, AuditChain& c, Str event_type, Str agent_id, Str action, Str details) {
    return u64(c.record(event_type.text, agent_id.text, action.text, details.text));
}

Ref verify_chain(PyObject* self) { return boolean(Read<AuditChain>(self)->verify_chain()); }
Ref entry_count(PyObject* self) { return u64(Read<AuditChain>(self)->entry_count()); }

const Signature kRecent{"AuditChain.recent_entries", {"n"}};
// The chain is borrowed read-only; each entry becomes a dict of entry_id, timestamp, event_type,
// agent_id and action, so the details text given to record is not included.
Ref recent_entries(PyObject*, const AuditChain& c, uint64_t n) {
    std::vector<const AuditEntry*> entries = c.recent_entries(n);
    // The list is created at full length and filled slot by slot; PyList_SET_ITEM steals the
    // dict's reference, which is why the dict is released rather than shared.
    Ref list = new_list((Py_ssize_t)entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const AuditEntry& e = *entries[i];
        Ref d = new_dict();
        set_item(d.get(), "entry_id", u64(e.entry_id));
        set_item(d.get(), "timestamp", u64(e.timestamp));
        set_item(d.get(), "event_type", str(e.event_type));
        set_item(d.get(), "agent_id", str(e.agent_id));
        set_item(d.get(), "action", str(e.action));
        PyList_SET_ITEM(list.get(), (Py_ssize_t)i, d.release());
    }
    return list;
}

// The table ends with the all-null entry that Python's method tables require.
PyMethodDef g_methods[] = {
    bound<kRecord, record>("record", "记录事件，返回 entry_id"),
    method0<&verify_chain>("verify_chain", "验证整条链的完整性"),
    method0<&entry_count>("entry_count", "条目数"),
    bound<kRecent, recent_entries>("recent_entries", "最近 N 条（返回字典列表）"),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

void register_audit(PyObject* m) {
    // The spec is static, so it is built once and lives for the rest of the process.
    static ClassSpec spec{
        .name = "AuditChain",
        .doc = "Python 可用的审计链",
        .methods = g_methods,
        .tp_new = &constructor<kNew, &chain_new>,
    };
    add_class(m, make_box_class<AuditChain>(g_class, spec));
}

}  // namespace kelvo_harness::python
