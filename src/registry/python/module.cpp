// Registration of the `registry` submodule: LocalStorage, ModelRegistry, then `__version__`.
// The registry's operations block on the calling thread until they end (file copies included); nothing of this
// submodule runs between calls. Registry errors reach Python as RuntimeError with their diagnostic text.
#include "python/bind/convert.hpp"
#include "python/bind/module.hpp"
#include "python/bind/types.hpp"
#include "python/registrations.hpp"

#include "core/text/float_text.hpp"
#include "registry/registry.hpp"
#include "registry/storage/local.hpp"

#include <memory>

namespace kelvo_registry::python {

using namespace kelvo_bind;

namespace {

// One class cell per Python class, held in a function-local static. make_box_class fills it at
// registration, and registry_new uses it to check the type of its storage argument.
ClassCell& storage_cell() {
    static ClassCell c;
    return c;
}
ClassCell& registry_cell() {
    static ClassCell c;
    return c;
}

// What the Python objects hold: shared references, so a registry keeps its storage alive on its own.
struct PyStorage {
    std::shared_ptr<LocalStorage> storage;
};
struct PyRegistry {
    std::shared_ptr<ModelRegistry> registry;
};

// Every registry failure reaches Python as RuntimeError carrying the diagnostic text; this call
// does not return.
[[noreturn]] void raise_registry(const RegistryError& e) { raise_runtime_error(e.diagnostic()); }

template <class T>
T unwrap(Result<T> r) {
    // Takes the Result by value so the success value can be moved out after the error check.
    if (!r) raise_registry(r.error());
    return std::move(r.value());
}

// Only these seven keys are returned. The other metadata fields and the signature are not exposed,
// and the version is the dotted text, e.g. "1.0.3".
Ref version_dict(const ModelVersion& v) {
    Ref d = new_dict();
    set_item(d.get(), "name", str(v.name));
    set_item(d.get(), "version", str(v.version.to_string()));
    set_item(d.get(), "stage", str(stage_text(v.stage)));
    set_item(d.get(), "description", str(v.metadata.description));
    set_item(d.get(), "artifact_size_bytes", u64(v.artifact_size_bytes));
    set_item(d.get(), "artifact_hash", str(v.artifact_hash));
    set_item(d.get(), "storage_uri", str(v.storage_uri));
    return d;
}

// ---- LocalStorage ----

const Signature kStorageNewSig{"LocalStorage", {"base_dir"}};

Ref storage_new(PyTypeObject* type, const Args& a) {
    std::string base = arg<std::string>(a, 0);
    // A failing LocalStorage::create raises RuntimeError before any Python object is made.
    auto s = unwrap(LocalStorage::create(std::move(base)));
    return new_box<PyStorage>(type, PyStorage{std::move(s)});
}

Ref storage_base_dir(PyObject* self) { return str(Read<PyStorage>(self)->storage->base_dir()); }

Ref storage_repr(PyObject* self) {
    return str("LocalStorage(base_dir=" + kelvo_core::text::debug_quoted(Read<PyStorage>(self)->storage->base_dir()) + ")");
}

// ---- ModelRegistry ----

const Signature kRegistryNewSig{"ModelRegistry", {"storage", "persist_dir"}};
const Signature kRegisterSig{"ModelRegistry.register", {"name", "artifact_path", "description"}};
const Signature kPromoteSig{"ModelRegistry.promote_to_production", {"name", "version"}};
const Signature kGetProductionSig{"ModelRegistry.get_production", {"name"}};

Ref registry_new(PyTypeObject* type, const Args& a) {
    // The first argument is taken as a raw object and checked against the LocalStorage class
    // before Read looks at its box. Any other type raises TypeError.
    PyObject* storage_obj = a[0];
    if (!is_instance(storage_obj, storage_cell()))
        raise_type_error("argument 'storage': " + not_instance_reason(storage_obj, "LocalStorage"));
    // A None persist_dir picks the one-argument constructor, whose default for a LocalStorage is
    // its base_dir.
    std::optional<std::string> persist_dir = arg<std::optional<std::string>>(a, 1);
    std::shared_ptr<LocalStorage> storage = Read<PyStorage>(storage_obj)->storage;
    auto reg = persist_dir ? std::make_shared<ModelRegistry>(storage, std::move(*persist_dir))
                           : std::make_shared<ModelRegistry>(storage);
    return new_box<PyRegistry>(type, PyRegistry{std::move(reg)});
}

Ref registry_register(PyObject* self, const Args& a) {
    std::string name = arg<std::string>(a, 0);
    std::string path = arg<std::string>(a, 1);
    std::string description = arg<std::string>(a, 2);
    ModelMetadata meta;
    meta.description = std::move(description);
    // Copies the shared pointer, so this call keeps its own reference to the registry while the
    // operation blocks.
    std::shared_ptr<ModelRegistry> reg = Read<PyRegistry>(self)->registry;
    // The Python method sets only the description. The signature is always nullopt, and the other
    // metadata fields keep their default values.
    return version_dict(unwrap(reg->register_model(name, path, std::move(meta), std::nullopt)));
}

Ref registry_promote(PyObject* self, const Args& a) {
    std::string name = arg<std::string>(a, 0);
    Str version_text = arg<Str>(a, 1);
    // Text that is not a valid version raises ValueError, not RuntimeError, with the
    // InvalidVersion diagnostic, e.g. InvalidVersion("abc").
    auto version = SemVer::parse(version_text.text);
    if (!version)
        raise_value_error(RegistryError::of(RegistryError::Kind::InvalidVersion, std::string(version_text.text)).diagnostic());
    std::shared_ptr<ModelRegistry> reg = Read<PyRegistry>(self)->registry;
    return version_dict(unwrap(reg->promote_to_production(name, *version)));
}

Ref registry_get_production(PyObject* self, const Args& a) {
    std::string name = arg<std::string>(a, 0);
    std::shared_ptr<ModelRegistry> reg = Read<PyRegistry>(self)->registry;
    // ModelNotFound and NoProductionVersion both arrive here as RuntimeError through unwrap.
    return version_dict(unwrap(reg->get_production(name)));
}

Ref registry_list_models(PyObject* self) {
    std::vector<std::string> names = Read<PyRegistry>(self)->registry->list_models();
    Ref out = new_list((Py_ssize_t)names.size());
    // PyList_SET_ITEM takes over the item's reference, so the Ref gives it up with release instead
    // of dropping it.
    for (size_t i = 0; i < names.size(); ++i) PyList_SET_ITEM(out.get(), (Py_ssize_t)i, str(names[i]).release());
    return out;
}

Ref registry_repr(PyObject* self) {
    // The count covers only the names this object holds in memory, i.e. models it registered or
    // has read an index for.
    return str("ModelRegistry(models=" + std::to_string(Read<PyRegistry>(self)->registry->list_models().size()) + ")");
}

}  // namespace

void register_module(PyObject* m) {
    // The method tables are static because the created type keeps pointers into them for the life
    // of the process.
    static PyMethodDef storage_methods[] = {
        method0<&storage_base_dir>("base_dir", ""),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec storage_spec{
        .name = "LocalStorage",
        .doc = "LocalStorage Python 接口",
        .methods = storage_methods,
        .tp_new = &constructor<kStorageNewSig, &storage_new>,
        .repr = &unary<&storage_repr>,
    };
    // LocalStorage is added first; ModelRegistry's constructor depends on its class cell being
    // filled.
    add_class(m, make_box_class<PyStorage>(storage_cell(), storage_spec));

    static PyMethodDef registry_methods[] = {
        method<kRegisterSig, &registry_register>("register", ""),
        method<kPromoteSig, &registry_promote>("promote_to_production", ""),
        method<kGetProductionSig, &registry_get_production>("get_production", ""),
        method0<&registry_list_models>("list_models", ""),
        {nullptr, nullptr, 0, nullptr},
    };
    static ClassSpec registry_spec{
        .name = "ModelRegistry",
        .doc = "模型注册表的 Python 接口:异步操作以阻塞方式调用。",
        .methods = registry_methods,
        .tp_new = &constructor<kRegistryNewSig, &registry_new>,
        .repr = &unary<&registry_repr>,
    };
    add_class(m, make_box_class<PyRegistry>(registry_cell(), registry_spec));

    // The submodule carries its own __version__, the same text the parent module sets.
    Ref version = str("0.11.0");
    add_attr(m, "__version__", version.get());
}

}  // namespace kelvo_registry::python
