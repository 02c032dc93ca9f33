/*
 * Loads the ONNX Runtime shared library once per process and keeps a Runtime for the process's
 * life, holding the typed API table, an environment, CPU memory info and the default allocator.
 * runtime() takes the lock and either returns the cached Runtime or calls load_locked. load_locked
 * picks the library file, resolves OrtGetApiBase, fetches the table for kApiVersion and creates
 * the three objects in order, undoing earlier steps on each failure. A failed load caches nothing,
 * so the next call tries again. set_installed_library only has an effect before the first
 * successful load. take_message turns a status into its text and releases it.
 */
#include "inference/backend/ort_runtime.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace kelvo_inference::ort {

namespace {

// g_lock guards both g_runtime and g_installed_library; library_file and load_locked read them
// only while it is held.
std::mutex g_lock;
const Runtime* g_runtime = nullptr;  // set once, kept for the process's life
std::string g_installed_library;

const char* kDefaultLibrary = "libonnxruntime.so";

// Precedence: a non-empty ORT_DYLIB_PATH wins over the installed path, which wins over the bare
// default name that dlopen looks up through its usual search. ORT_DYLIB_PATH set to an empty
// string falls through as if unset.
std::string library_file() {
    const char* env = std::getenv("ORT_DYLIB_PATH");
    if (env && *env) return env;
    if (!g_installed_library.empty()) return g_installed_library;
    return kDefaultLibrary;
}

// ORT_LOG: "verbose", "info", "warning", "fatal" (exact); anything else, or nothing, is error.
OrtLoggingLevel log_level() {
    const char* v = std::getenv("ORT_LOG");
    // The comparisons are case-sensitive, so "Verbose" or "warn" both give the error level.
    if (!v) return LogError;
    if (std::strcmp(v, "verbose") == 0) return LogVerbose;
    if (std::strcmp(v, "info") == 0) return LogInfo;
    if (std::strcmp(v, "warning") == 0) return LogWarning;
    if (std::strcmp(v, "fatal") == 0) return LogFatal;
    return LogError;
}

// Copies each needed function pointer out of the table once by its slot index, so callers go
// through the named Api fields; no entry is checked for null here.
Api resolve(const OrtApi* t) {
    Api a{};
    a.GetErrorMessage = entry<GetErrorMessageFn>(t, Slot::GetErrorMessage);
    a.CreateEnv = entry<CreateEnvFn>(t, Slot::CreateEnv);
    a.CreateSession = entry<CreateSessionFn>(t, Slot::CreateSession);
    a.Run = entry<RunFn>(t, Slot::Run);
    a.CreateSessionOptions = entry<CreateSessionOptionsFn>(t, Slot::CreateSessionOptions);
    a.SetSessionGraphOptimizationLevel =
        entry<SetGraphOptimizationLevelFn>(t, Slot::SetSessionGraphOptimizationLevel);
    a.SetIntraOpNumThreads = entry<SetIntraOpNumThreadsFn>(t, Slot::SetIntraOpNumThreads);
    a.SessionGetInputCount = entry<SessionGetCountFn>(t, Slot::SessionGetInputCount);
    a.SessionGetOutputCount = entry<SessionGetCountFn>(t, Slot::SessionGetOutputCount);
    a.SessionGetInputName = entry<SessionGetNameFn>(t, Slot::SessionGetInputName);
    a.SessionGetOutputName = entry<SessionGetNameFn>(t, Slot::SessionGetOutputName);
    a.SessionGetInputTypeInfo = entry<SessionGetTypeInfoFn>(t, Slot::SessionGetInputTypeInfo);
    a.SessionGetOutputTypeInfo = entry<SessionGetTypeInfoFn>(t, Slot::SessionGetOutputTypeInfo);
    a.CastTypeInfoToTensorInfo = entry<CastTypeInfoToTensorInfoFn>(t, Slot::CastTypeInfoToTensorInfo);
    a.GetDimensionsCount = entry<GetDimensionsCountFn>(t, Slot::GetDimensionsCount);
    a.GetDimensions = entry<GetDimensionsFn>(t, Slot::GetDimensions);
    a.ReleaseTypeInfo = entry<ReleaseTypeInfoFn>(t, Slot::ReleaseTypeInfo);
    a.CreateTensorWithDataAsOrtValue = entry<CreateTensorWithDataFn>(t, Slot::CreateTensorWithDataAsOrtValue);
    a.GetTensorMutableData = entry<GetTensorMutableDataFn>(t, Slot::GetTensorMutableData);
    a.GetTensorElementType = entry<GetTensorElementTypeFn>(t, Slot::GetTensorElementType);
    a.GetTensorShapeElementCount = entry<GetTensorShapeElementCountFn>(t, Slot::GetTensorShapeElementCount);
    a.GetTensorTypeAndShape = entry<GetTensorTypeAndShapeFn>(t, Slot::GetTensorTypeAndShape);
    a.GetValueType = entry<GetValueTypeFn>(t, Slot::GetValueType);
    a.CreateCpuMemoryInfo = entry<CreateCpuMemoryInfoFn>(t, Slot::CreateCpuMemoryInfo);
    a.AllocatorFree = entry<AllocatorFreeFn>(t, Slot::AllocatorFree);
    a.GetAllocatorWithDefaultOptions = entry<GetAllocatorWithDefaultOptionsFn>(t, Slot::GetAllocatorWithDefaultOptions);
    a.ReleaseEnv = entry<ReleaseEnvFn>(t, Slot::ReleaseEnv);
    a.ReleaseStatus = entry<ReleaseStatusFn>(t, Slot::ReleaseStatus);
    a.ReleaseMemoryInfo = entry<ReleaseMemoryInfoFn>(t, Slot::ReleaseMemoryInfo);
    a.ReleaseSession = entry<ReleaseSessionFn>(t, Slot::ReleaseSession);
    a.ReleaseValue = entry<ReleaseValueFn>(t, Slot::ReleaseValue);
    a.ReleaseTensorTypeAndShapeInfo = entry<ReleaseTensorTypeAndShapeInfoFn>(t, Slot::ReleaseTensorTypeAndShapeInfo);
    a.ReleaseSessionOptions = entry<ReleaseSessionOptionsFn>(t, Slot::ReleaseSessionOptions);
    return a;
}

Result<const Runtime*> load_locked() {
    std::string file = library_file();
    // Clears any earlier dlerror text so the message read after a failed dlopen belongs to this
    // call.
    dlerror();
    // RTLD_NOW binds every symbol at load, so an unresolved symbol fails here rather than at a
    // first call; RTLD_LOCAL keeps the library's symbols out of the global namespace.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        return InferenceError::onnx(std::string("Failed to load ONNX Runtime dylib: ") + (why ? why : file.c_str()));
    }
    // The handle is closed again on every failure below so that a later call starts afresh.
    auto fail = [&](std::string text) -> Result<const Runtime*> {
        dlclose(handle);
        return InferenceError::onnx(std::move(text));
    };
    auto get_base = reinterpret_cast<GetApiBaseFn>(dlsym(handle, "OrtGetApiBase"));
    if (!get_base) return fail("`OrtGetApiBase` must be present in ONNX Runtime dylib");
    const OrtApiBase* base = get_base();
    if (!base || !base->GetApi) return fail("`OrtGetApiBase` returned no API base");
    // A null table means the loaded library offers no table for kApiVersion (24).
    const OrtApi* table = base->GetApi(kApiVersion);
    if (!table) return fail("Failed to initialize ORT API");

    auto rt = std::make_unique<Runtime>();
    rt->api = resolve(table);
    // The version string is optional and stays empty when the base has no getter.
    if (base->GetVersionString) rt->version = base->GetVersionString();
    const Api& api = rt->api;
    // Objects are created in the order env, memory info, allocator; each later failure releases
    // exactly the objects already made, newest first, before fail closes the handle.
    if (OrtStatus* s = api.CreateEnv(log_level(), "kelvo_inference", &rt->env)) return fail(take_message(api, s));
    if (OrtStatus* s = api.CreateCpuMemoryInfo(ArenaAllocator, MemTypeDefault, &rt->cpu_memory)) {
        std::string text = take_message(api, s);
        api.ReleaseEnv(rt->env);
        return fail(std::move(text));
    }
    if (OrtStatus* s = api.GetAllocatorWithDefaultOptions(&rt->allocator)) {
        std::string text = take_message(api, s);
        api.ReleaseMemoryInfo(rt->cpu_memory);
        api.ReleaseEnv(rt->env);
        return fail(std::move(text));
    }
    // Kept for the process's life: sessions still alive at exit may outlive any static destructor.
    g_runtime = rt.release();
    return g_runtime;
}

}  // namespace

Result<const Runtime*> runtime() {
    std::lock_guard<std::mutex> g(g_lock);
    // Once loaded, every later call returns the same pointer without touching dlopen again.
    if (g_runtime) return g_runtime;
    // Loading runs under the lock, so concurrent first callers load the library only once; on
    // failure g_runtime stays null and a later call retries.
    return load_locked();
}

bool runtime_loaded() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_runtime != nullptr;
}

void set_installed_library(std::string path) {
    std::lock_guard<std::mutex> g(g_lock);
    g_installed_library = std::move(path);
}

// A null status means success and yields an empty string. Otherwise the message is copied before
// ReleaseStatus frees it, so the returned text outlives the status.
std::string take_message(const Api& api, OrtStatus* status) {
    if (!status) return {};
    const char* m = api.GetErrorMessage(status);
    std::string out = m ? m : "";
    api.ReleaseStatus(status);
    return out;
}

}  // namespace kelvo_inference::ort
