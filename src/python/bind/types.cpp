#include "python/bind/types.hpp"

#include <deque>
#include <string>
#include <unordered_map>

namespace kelvo_bind {

namespace {

std::unordered_map<const void*, const Signature*>& signature_table() {
    static std::unordered_map<const void*, const Signature*> table;
    return table;
}

// Docs written or rewritten here are kept for the process's life (the class keeps pointing at them).
const char* keep_text(std::string text) {
    static std::deque<std::string> texts;
    texts.push_back(std::move(text));
    return texts.back().c_str();
}

// Checks or writes the signature line of `doc` for a callable named `name` whose parameters are `expected`
// ("($self, a, b=1)"). Returns the doc to keep. Hand-written lines that disagree are refused.
const char* signed_doc(const char* doc, const std::string& name, const std::string& expected, bool loose_defaults,
                       const std::string& owner) {
    const std::string wanted = name + expected;
    std::string_view d = doc ? doc : "";
    const size_t end = d.find("\n--\n\n");
    const bool has_line = end != std::string_view::npos && d.substr(0, name.size() + 1) == name + "(";
    if (!has_line) return keep_text(wanted + "\n--\n\n" + std::string(d));
    std::string_view written = d.substr(0, end);
    bool same = written == wanted;
    if (!same && loose_defaults) {
        // Older Signatures declare which parameters have defaults but not their texts: compare names and the '='.
        auto strip = [](std::string_view line) {
            std::string out;
            bool in_default = false;
            for (char c : line) {
                if (c == '=') { in_default = true; out += '='; continue; }
                if (in_default && (c == ',' || c == ')')) in_default = false;
                if (!in_default) out += c;
            }
            return out;
        };
        same = strip(written) == strip(wanted);
    }
    if (!same)
        raise(PyExc_SystemError, "text signature of " + owner + " disagrees with its parameters: the doc says '" +
                                     std::string(written) + "', the parameters say '" + wanted + "'");
    return doc;
}

bool declares_all_defaults(const Signature& sig) {
    for (size_t i = sig.required; i < sig.count; ++i)
        if (!sig.defaults[i]) return false;
    return true;
}

}  // namespace

void note_signature(const void* trampoline, const Signature* sig) { signature_table()[trampoline] = sig; }

const Signature* signature_of(const void* trampoline) {
    auto it = signature_table().find(trampoline);
    return it == signature_table().end() ? nullptr : it->second;
}

// Writes or checks the text signatures of the class's methods and constructor (see note_signature).
const char* prepare_signatures(const ClassSpec& spec, std::string_view bare_name) {
    const std::string cls(bare_name);
    if (spec.methods) {
        for (PyMethodDef* m = spec.methods; m->ml_name; ++m) {
            const std::string owner = cls + "." + m->ml_name;
            if ((m->ml_flags & METH_NOARGS) && !(m->ml_flags & METH_CLASS)) {
                const bool is_static = (m->ml_flags & METH_STATIC) != 0;
                m->ml_doc = signed_doc(m->ml_doc, m->ml_name, is_static ? "()" : "($self)", false, owner);
                continue;
            }
            const Signature* sig = signature_of(trampoline_key(m->ml_meth));
            if (!sig) continue;
            const bool with_self = !(m->ml_flags & (METH_STATIC | METH_CLASS));
            m->ml_doc = signed_doc(m->ml_doc, m->ml_name, sig->text_signature(with_self), !declares_all_defaults(*sig),
                                   owner);
        }
    }
    if (spec.tp_new) {
        if (const Signature* sig = signature_of(trampoline_key(spec.tp_new)))
            return signed_doc(spec.doc, cls, sig->text_signature(false), !declares_all_defaults(*sig), cls);
    }
    return spec.doc;
}

void raise_already_borrowed() { raise_runtime_error("Already borrowed"); }
void raise_already_mutably_borrowed() { raise_runtime_error("Already mutably borrowed"); }

// Class objects live for the whole process and are created under the interpreter lock; the first one stored wins.
PyTypeObject* make_class(ClassCell& cell, const ClassSpec& spec, int basicsize, destructor dealloc) {
    if (cell.type) return cell.type;
    std::string_view full = spec.name;
    const char* doc = prepare_signatures(spec, full.substr(full.rfind('.') == std::string_view::npos ? 0 : full.rfind('.') + 1));
    std::vector<PyType_Slot> slots;
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc)});
    if (doc) slots.push_back({Py_tp_doc, const_cast<char*>(doc)});
    if (spec.methods) slots.push_back({Py_tp_methods, spec.methods});
    if (spec.getset) slots.push_back({Py_tp_getset, spec.getset});
    if (spec.tp_new) slots.push_back({Py_tp_new, reinterpret_cast<void*>(spec.tp_new)});
    if (spec.repr) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(spec.repr)});
    if (spec.str) slots.push_back({Py_tp_str, reinterpret_cast<void*>(spec.str)});
    if (spec.richcompare) slots.push_back({Py_tp_richcompare, reinterpret_cast<void*>(spec.richcompare)});
    if (spec.hash) slots.push_back({Py_tp_hash, reinterpret_cast<void*>(spec.hash)});
    for (const auto& s : spec.extra_slots) slots.push_back(s);
    slots.push_back({0, nullptr});

    unsigned int flags = Py_TPFLAGS_DEFAULT;
    for (const auto& s : spec.extra_slots)
        if (s.slot == Py_tp_traverse) flags |= Py_TPFLAGS_HAVE_GC;  // its dealloc untracks (make_gc_box_class)
    if (spec.subclassable) flags |= Py_TPFLAGS_BASETYPE;
    if (!spec.tp_new) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
    // A bare name is created as "builtins.Name", so the class's module attribute reads "builtins" without the
    // interpreter's warning about a class with no module; its type name is then set back to the bare "Name", so
    // repr(cls) reads "<class 'Name'>" and instances "<Name object at 0x...>". The interpreter may keep pointing at
    // the spec's name, so names live as long as the process.
    static std::deque<std::string> names;
    const bool bare = std::string_view(spec.name).find('.') == std::string_view::npos;
    names.push_back(bare ? "builtins." + std::string(spec.name) : std::string(spec.name));
    PyType_Spec ts{names.back().c_str(), basicsize, 0, flags, slots.data()};
    PyObject* type = PyType_FromSpec(&ts);
    if (!type) throw PyErrorSet{};
    if (bare) {
        PyObject* short_name = PyUnicode_FromString(spec.name);
        const int status = short_name ? PyObject_SetAttrString(type, "__name__", short_name) : -1;
        xrelease(short_name);
        if (status < 0) {
            release(type);
            throw PyErrorSet{};
        }
    }
    if (cell.type) {  // another thread finished first while the interpreter ran other code
        release(type);
        return cell.type;
    }
    cell.type = reinterpret_cast<PyTypeObject*>(type);  // the cell keeps this reference for the process's life
    return cell.type;
}

}  // namespace kelvo_bind
