// The ONNX Runtime library, loaded once per process at the first session build: the shared object, its API table
// (C API version 24) and one environment, which then serve the rest of the process. A failed set-up leaves nothing
// behind, so a later call tries again.
//
// Library file: `ORT_DYLIB_PATH` when set; else the file named by `set_installed_library` (the binding layer finds
// the `onnxruntime` package's own library); else "libonnxruntime.so" through the dynamic loader's search. Never a
// path relative to the working directory.
#pragma once

#include "inference/backend/ort_api.hpp"
#include "inference/error.hpp"

#include <string>

namespace kelvo_inference::ort {

// The resolved entries this engine calls.
struct Api {
    GetErrorMessageFn GetErrorMessage;
    CreateEnvFn CreateEnv;
    CreateSessionFn CreateSession;
    RunFn Run;
    CreateSessionOptionsFn CreateSessionOptions;
    SetGraphOptimizationLevelFn SetSessionGraphOptimizationLevel;
    SetIntraOpNumThreadsFn SetIntraOpNumThreads;
    SessionGetCountFn SessionGetInputCount;
    SessionGetCountFn SessionGetOutputCount;
    SessionGetNameFn SessionGetInputName;
    SessionGetNameFn SessionGetOutputName;
    SessionGetTypeInfoFn SessionGetInputTypeInfo;
    SessionGetTypeInfoFn SessionGetOutputTypeInfo;
    CastTypeInfoToTensorInfoFn CastTypeInfoToTensorInfo;
    GetDimensionsCountFn GetDimensionsCount;
    GetDimensionsFn GetDimensions;
    ReleaseTypeInfoFn ReleaseTypeInfo;
    CreateTensorWithDataFn CreateTensorWithDataAsOrtValue;
    GetTensorMutableDataFn GetTensorMutableData;
    GetTensorElementTypeFn GetTensorElementType;
    GetTensorShapeElementCountFn GetTensorShapeElementCount;
    GetTensorTypeAndShapeFn GetTensorTypeAndShape;
    GetValueTypeFn GetValueType;
    CreateCpuMemoryInfoFn CreateCpuMemoryInfo;
    AllocatorFreeFn AllocatorFree;
    GetAllocatorWithDefaultOptionsFn GetAllocatorWithDefaultOptions;
    ReleaseEnvFn ReleaseEnv;
    ReleaseStatusFn ReleaseStatus;
    ReleaseMemoryInfoFn ReleaseMemoryInfo;
    ReleaseSessionFn ReleaseSession;
    ReleaseValueFn ReleaseValue;
    ReleaseTensorTypeAndShapeInfoFn ReleaseTensorTypeAndShapeInfo;
    ReleaseSessionOptionsFn ReleaseSessionOptions;
};

struct Runtime {
    Api api;
    OrtEnv* env = nullptr;
    OrtMemoryInfo* cpu_memory = nullptr;  // CPU memory description for input tensors
    OrtAllocator* allocator = nullptr;    // ONNX Runtime's default allocator (for the names it hands out)
    std::string version;                  // the library's own version text
};

// The loaded runtime, loading it on the first call. Failures are `Onnx` errors carrying
// "Failed to load ONNX Runtime dylib: {loader reason}", "`OrtGetApiBase` must be present in ONNX Runtime dylib",
// "Failed to initialize ORT API" or ONNX Runtime's text when the environment cannot be created.
Result<const Runtime*> runtime();
// Whether the library is loaded already (then `set_installed_library` has no further effect).
bool runtime_loaded();
// The library file of the installed package, tried when `ORT_DYLIB_PATH` is not set.
void set_installed_library(std::string path);

// ONNX Runtime's message of `status`; the status is released. Null gives "".
std::string take_message(const Api& api, OrtStatus* status);

}  // namespace kelvo_inference::ort
