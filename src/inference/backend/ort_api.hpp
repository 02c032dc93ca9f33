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
namespace slot {
inline constexpr size_t CreateStatus = 0;
inline constexpr size_t GetErrorCode = 1;
inline constexpr size_t GetErrorMessage = 2;
inline constexpr size_t CreateEnv = 3;
inline constexpr size_t CreateSession = 7;
inline constexpr size_t Run = 9;
inline constexpr size_t CreateSessionOptions = 10;
inline constexpr size_t SetSessionGraphOptimizationLevel = 23;
inline constexpr size_t SetIntraOpNumThreads = 24;
inline constexpr size_t SessionGetInputCount = 30;
inline constexpr size_t SessionGetOutputCount = 31;
inline constexpr size_t SessionGetInputName = 36;
inline constexpr size_t SessionGetOutputName = 37;
inline constexpr size_t CreateTensorWithDataAsOrtValue = 49;
inline constexpr size_t GetTensorMutableData = 51;
inline constexpr size_t GetTensorElementType = 60;
inline constexpr size_t GetTensorShapeElementCount = 64;
inline constexpr size_t GetTensorTypeAndShape = 65;
inline constexpr size_t GetValueType = 67;
inline constexpr size_t CreateCpuMemoryInfo = 69;
inline constexpr size_t AllocatorFree = 76;
inline constexpr size_t GetAllocatorWithDefaultOptions = 78;
inline constexpr size_t ReleaseEnv = 92;
inline constexpr size_t ReleaseStatus = 93;
inline constexpr size_t ReleaseMemoryInfo = 94;
inline constexpr size_t ReleaseSession = 95;
inline constexpr size_t ReleaseValue = 96;
inline constexpr size_t ReleaseTensorTypeAndShapeInfo = 99;
inline constexpr size_t ReleaseSessionOptions = 100;
}  // namespace slot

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

// The entry at `index` of the API table, typed.
template <class Fn>
Fn entry(const OrtApi* api, size_t index) {
    return reinterpret_cast<Fn>(reinterpret_cast<void* const*>(api)[index]);
}

}  // namespace kelvo_inference::ort
