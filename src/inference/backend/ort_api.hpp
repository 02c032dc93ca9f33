// The few pieces of the ONNX Runtime C API this engine calls, declared here because no packaged header exists on the
// build machines: the library is the `onnxruntime` wheel's shared object, loaded at run time.
//
// Written from the public C API reference: `OrtGetApiBase()` returns the API base, whose `GetApi(version)` returns the
// API table, a C struct of function pointers in a fixed order that never changes between releases (new entries are
// only appended). Each entry used here is read by its index in that table. Handles are opaque. Every fallible call
// returns an `OrtStatus*`, null on success; a non-null status carries a message and must be released.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvo_inference::ort {

struct OrtApi;  // the function table, read by slot index
struct OrtEnv;
struct OrtStatus;
struct OrtSessionOptions;
struct OrtSession;
struct OrtRunOptions;
struct OrtValue;
struct OrtMemoryInfo;
struct OrtAllocator;
struct OrtTensorTypeAndShapeInfo;
struct OrtTypeInfo;

struct OrtApiBase {
    const OrtApi* (*GetApi)(uint32_t version);
    const char* (*GetVersionString)();
};
using GetApiBaseFn = const OrtApiBase* (*)();

inline constexpr uint32_t kApiVersion = 24;

enum OrtLoggingLevel : int { LogVerbose = 0, LogInfo = 1, LogWarning = 2, LogError = 3, LogFatal = 4 };
enum OrtAllocatorType : int { DeviceAllocator = 0, ArenaAllocator = 1 };
enum OrtMemType : int { MemTypeDefault = 0 };

// The kind of an OrtValue.
enum OnnxType : int {
    TypeUnknown = 0,
    TypeTensor = 1,
    TypeSequence = 2,
    TypeMap = 3,
    TypeOpaque = 4,
    TypeSparseTensor = 5,
    TypeOptional = 6,
};

// Tensor element types (the ONNX data-type numbers).
enum ElementType : int {
    ElemUndefined = 0,
    ElemFloat = 1,
    ElemUint8 = 2,
    ElemInt8 = 3,
    ElemUint16 = 4,
    ElemInt16 = 5,
    ElemInt32 = 6,
    ElemInt64 = 7,
    ElemString = 8,
    ElemBool = 9,
    ElemFloat16 = 10,
    ElemDouble = 11,
    ElemUint32 = 12,
    ElemUint64 = 13,
    ElemComplex64 = 14,
    ElemComplex128 = 15,
    ElemBfloat16 = 16,
};

// Slot indices in the API table.
enum class Slot : size_t {
    CreateStatus = 0,
    GetErrorCode = 1,
    GetErrorMessage = 2,
    CreateEnv = 3,
    CreateSession = 7,
    Run = 9,
    CreateSessionOptions = 10,
    SetSessionGraphOptimizationLevel = 23,
    SetIntraOpNumThreads = 24,
    SessionGetInputCount = 30,
    SessionGetOutputCount = 31,
    SessionGetInputTypeInfo = 33,
    SessionGetOutputTypeInfo = 34,
    SessionGetInputName = 36,
    SessionGetOutputName = 37,
    CreateTensorWithDataAsOrtValue = 49,
    GetTensorMutableData = 51,
    CastTypeInfoToTensorInfo = 55,
    GetTensorElementType = 60,
    GetDimensionsCount = 61,
    GetDimensions = 62,
    GetTensorShapeElementCount = 64,
    GetTensorTypeAndShape = 65,
    GetValueType = 67,
    CreateCpuMemoryInfo = 69,
    AllocatorFree = 76,
    GetAllocatorWithDefaultOptions = 78,
    ReleaseEnv = 92,
    ReleaseStatus = 93,
    ReleaseMemoryInfo = 94,
    ReleaseSession = 95,
    ReleaseValue = 96,
    ReleaseTypeInfo = 98,
    ReleaseTensorTypeAndShapeInfo = 99,
    ReleaseSessionOptions = 100,
};

// Entry signatures (file paths are narrow strings on this platform).
using CreateStatusFn = OrtStatus* (*)(int code, const char* msg);
using GetErrorCodeFn = int (*)(const OrtStatus*);
using GetErrorMessageFn = const char* (*)(const OrtStatus*);
using CreateEnvFn = OrtStatus* (*)(OrtLoggingLevel, const char* logid, OrtEnv** out);
using CreateSessionFn = OrtStatus* (*)(const OrtEnv*, const char* model_path, const OrtSessionOptions*, OrtSession** out);
using RunFn = OrtStatus* (*)(OrtSession*, const OrtRunOptions*, const char* const* input_names,
                             const OrtValue* const* inputs, size_t input_len, const char* const* output_names,
                             size_t output_names_len, OrtValue** outputs);
using CreateSessionOptionsFn = OrtStatus* (*)(OrtSessionOptions** out);
using SetGraphOptimizationLevelFn = OrtStatus* (*)(OrtSessionOptions*, int level);
using SetIntraOpNumThreadsFn = OrtStatus* (*)(OrtSessionOptions*, int threads);
using SessionGetCountFn = OrtStatus* (*)(const OrtSession*, size_t* out);
using SessionGetNameFn = OrtStatus* (*)(const OrtSession*, size_t index, OrtAllocator*, char** out);
using CreateTensorWithDataFn = OrtStatus* (*)(const OrtMemoryInfo*, void* data, size_t data_len_bytes,
                                              const int64_t* shape, size_t shape_len, ElementType, OrtValue** out);
using SessionGetTypeInfoFn = OrtStatus* (*)(const OrtSession*, size_t index, OrtTypeInfo** out);
// The tensor part of a type info, owned by the type info (null when the type is no tensor).
using CastTypeInfoToTensorInfoFn = OrtStatus* (*)(const OrtTypeInfo*, const OrtTensorTypeAndShapeInfo** out);
// Declared dimensions: -1 for a dimension without a fixed size.
using GetDimensionsCountFn = OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, size_t* out);
using GetDimensionsFn = OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, int64_t* values, size_t values_len);
using ReleaseTypeInfoFn = void (*)(OrtTypeInfo*);
using GetTensorMutableDataFn = OrtStatus* (*)(OrtValue*, void** out);
using GetTensorElementTypeFn = OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, ElementType* out);
using GetTensorShapeElementCountFn = OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, size_t* out);
using GetTensorTypeAndShapeFn = OrtStatus* (*)(const OrtValue*, OrtTensorTypeAndShapeInfo** out);
using GetValueTypeFn = OrtStatus* (*)(const OrtValue*, OnnxType* out);
using CreateCpuMemoryInfoFn = OrtStatus* (*)(OrtAllocatorType, OrtMemType, OrtMemoryInfo** out);
using AllocatorFreeFn = OrtStatus* (*)(OrtAllocator*, void* p);
using GetAllocatorWithDefaultOptionsFn = OrtStatus* (*)(OrtAllocator** out);
using ReleaseEnvFn = void (*)(OrtEnv*);
using ReleaseStatusFn = void (*)(OrtStatus*);
using ReleaseMemoryInfoFn = void (*)(OrtMemoryInfo*);
using ReleaseSessionFn = void (*)(OrtSession*);
using ReleaseValueFn = void (*)(OrtValue*);
using ReleaseTensorTypeAndShapeInfoFn = void (*)(OrtTensorTypeAndShapeInfo*);
using ReleaseSessionOptionsFn = void (*)(OrtSessionOptions*);

// The entry at `slot` of the API table, typed.
template <class Fn>
Fn entry(const OrtApi* api, Slot slot) {
    return reinterpret_cast<Fn>(reinterpret_cast<void* const*>(api)[static_cast<size_t>(slot)]);
}

}  // namespace kelvo_inference::ort
