// The optional description of a model's inputs and outputs kept with a registered version.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo_registry {

enum class SignatureDtype { Float32, Float64, Int32, Int64, Bool, String };

// "float32", "float64", "int32", "int64", "bool", "string".
const char* dtype_text(SignatureDtype d);
std::optional<SignatureDtype> dtype_from_text(std::string_view text);

struct SignatureField {
    std::string name;
    SignatureDtype dtype = SignatureDtype::Float32;
    std::vector<uint64_t> shape;
    std::optional<std::string> description;
};

struct ModelSignature {
    std::vector<SignatureField> inputs;
    std::vector<SignatureField> outputs;
};

}  // namespace kelvo_registry
