/*
 * Converts one model's version list to and from the index JSON. Writing builds each entry with
 * version_json, in ordered_json so keys keep their insertion order, and dumps the array with
 * dump_pretty. Reading parses without exceptions, bounds the nesting, then walks each entry with
 * helpers that throw Bad carrying a dotted path such as "entry 2.metadata.tags.x". parse_index
 * catches Bad in one place and turns it into an IndexCorrupted error prefixed by `where`. Beyond
 * shape, reading requires the model's own name, the key artifact_key gives, a 64-digit lower-case
 * hash, unique versions and at most one production version.
 */
#include "registry/index.hpp"

#include "core/json/float_writer.hpp"

#include <cmath>
#include <limits>

namespace kelvo_registry {

using nlohmann::ordered_json;
using Kind = RegistryError::Kind;

// For name "m" and version 1.0.3 this gives "m/1.0.3/model.bin"; version_of compares each read
// entry's storage_uri against it.
std::string artifact_key(const std::string& name, const SemVer& v) { return name + "/" + v.to_string() + "/model.bin"; }

namespace {

// An absent optional is written as JSON null, which opt_text_of reads back as nullopt.
ordered_json opt_text(const std::optional<std::string>& s) { return s ? ordered_json(*s) : ordered_json(nullptr); }

ordered_json field_json(const SignatureField& f) {
    ordered_json o = ordered_json::object();
    o["name"] = f.name;
    o["dtype"] = dtype_text(f.dtype);
    o["shape"] = ordered_json::array();
    for (uint64_t d : f.shape) o["shape"].push_back(d);
    o["description"] = opt_text(f.description);
    return o;
}

ordered_json fields_json(const std::vector<SignatureField>& fields) {
    ordered_json a = ordered_json::array();
    for (const auto& f : fields) a.push_back(field_json(f));
    return a;
}

Result<ordered_json> version_json(const ModelVersion& v) {
    const ModelMetadata& m = v.metadata;
    // The time is written as two unsigned fields, so a negative count of nanoseconds cannot be
    // stored and is refused before any output.
    if (m.created_at.ns < 0)
        return RegistryError::of(Kind::Serialization, "SystemTime must be later than UNIX_EPOCH");
    ordered_json meta = ordered_json::object();
    meta["description"] = m.description;
    meta["hyperparameters"] = ordered_json::object();
    for (const auto& [k, val] : m.hyperparameters) meta["hyperparameters"][k] = val;
    meta["metrics"] = ordered_json::object();
    for (const auto& [k, val] : m.metrics) meta["metrics"][k] = val;
    meta["dataset_hash"] = opt_text(m.dataset_hash);
    meta["git_commit"] = opt_text(m.git_commit);
    meta["training_duration_secs"] = m.training_duration_secs ? ordered_json(*m.training_duration_secs) : nullptr;
    meta["created_at"] = ordered_json::object();
    // Splits nanoseconds into whole seconds and remainder: 1500000000 ns gives secs 1 and nanos
    // 500000000.
    meta["created_at"]["secs_since_epoch"] = (uint64_t)(m.created_at.ns / 1000000000);
    meta["created_at"]["nanos_since_epoch"] = (uint64_t)(m.created_at.ns % 1000000000);
    meta["author"] = opt_text(m.author);
    meta["tags"] = ordered_json::object();
    for (const auto& [k, val] : m.tags) meta["tags"][k] = val;

    ordered_json o = ordered_json::object();
    o["name"] = v.name;
    o["version"] = ordered_json::object();
    o["version"]["major"] = v.version.major;
    o["version"]["minor"] = v.version.minor;
    o["version"]["patch"] = v.version.patch;
    o["stage"] = stage_text(v.stage);
    o["metadata"] = std::move(meta);
    if (v.signature) {
        o["signature"] = ordered_json::object();
        o["signature"]["inputs"] = fields_json(v.signature->inputs);
        o["signature"]["outputs"] = fields_json(v.signature->outputs);
    } else {
        // The key is always present; null marks a version without a signature, and version_of
        // checks for that null.
        o["signature"] = nullptr;
    }
    o["storage_uri"] = v.storage_uri;
    o["artifact_size_bytes"] = v.artifact_size_bytes;
    o["artifact_hash"] = v.artifact_hash;
    return o;
}

// ---- Reading ----

struct Bad {
    std::string what;
};

// Every required key goes through here, so a missing field or a non-object fails with the path
// built so far.
const ordered_json& member(const ordered_json& o, const char* key, const std::string& at) {
    if (!o.is_object()) throw Bad{at + " is not an object"};
    auto it = o.find(key);
    if (it == o.end()) throw Bad{at + ": missing field `" + key + "`"};
    return *it;
}

std::string text_of(const ordered_json& v, const std::string& at) {
    if (!v.is_string()) throw Bad{at + " is not a string"};
    return v.get<std::string>();
}

std::optional<std::string> opt_text_of(const ordered_json& v, const std::string& at) {
    if (v.is_null()) return std::nullopt;
    return text_of(v, at);
}

uint64_t unsigned_of(const ordered_json& v, const std::string& at, uint64_t max) {
    // Accepts an unsigned value or a signed one that is not negative; -1 or 2.5 fails here before
    // the range check.
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0))
        throw Bad{at + " is not a non-negative integer"};
    uint64_t n = v.get<uint64_t>();
    // Callers pass the limit of the target type, so the narrowing casts after this call cannot
    // lose bits.
    if (n > max) throw Bad{at + " is out of range"};
    return n;
}

// A number, or null for a value that was not finite when written.
double number_of(const ordered_json& v, const std::string& at) {
    // Null becomes NaN, matching the comment above the function.
    if (v.is_null()) return std::numeric_limits<double>::quiet_NaN();
    if (!v.is_number()) throw Bad{at + " is not a number"};
    return v.get<double>();
}

std::vector<SignatureField> fields_of(const ordered_json& a, const std::string& at) {
    if (!a.is_array()) throw Bad{at + " is not an array"};
    std::vector<SignatureField> out;
    for (size_t i = 0; i < a.size(); ++i) {
        // Gives paths such as "entry 0.signature.inputs[2]", so an error names the exact field.
        std::string fat = at + "[" + std::to_string(i) + "]";
        const ordered_json& f = a[i];
        SignatureField sf;
        sf.name = text_of(member(f, "name", fat), fat + ".name");
        auto dt = dtype_from_text(text_of(member(f, "dtype", fat), fat + ".dtype"));
        // An unknown dtype name is refused rather than mapped to a default.
        if (!dt) throw Bad{fat + ".dtype is not a known element type"};
        sf.dtype = *dt;
        const ordered_json& shape = member(f, "shape", fat);
        if (!shape.is_array()) throw Bad{fat + ".shape is not an array"};
        for (const auto& d : shape) sf.shape.push_back(unsigned_of(d, fat + ".shape", UINT64_MAX));
        sf.description = opt_text_of(member(f, "description", fat), fat + ".description");
        out.push_back(std::move(sf));
    }
    return out;
}

ModelVersion version_of(const ordered_json& o, const std::string& name, const std::string& at) {
    ModelVersion v;
    v.name = text_of(member(o, "name", at), at + ".name");
    // An index file read for model `name` must not carry entries of another model.
    if (v.name != name) throw Bad{at + ".name is not the model's name"};
    const ordered_json& ver = member(o, "version", at);
    v.version.major = (uint32_t)unsigned_of(member(ver, "major", at + ".version"), at + ".version.major", UINT32_MAX);
    v.version.minor = (uint32_t)unsigned_of(member(ver, "minor", at + ".version"), at + ".version.minor", UINT32_MAX);
    v.version.patch = (uint32_t)unsigned_of(member(ver, "patch", at + ".version"), at + ".version.patch", UINT32_MAX);
    auto stage = stage_from_text(text_of(member(o, "stage", at), at + ".stage"));
    if (!stage) throw Bad{at + ".stage is not a known stage"};
    v.stage = *stage;

    std::string mat = at + ".metadata";
    const ordered_json& m = member(o, "metadata", at);
    v.metadata.description = text_of(member(m, "description", mat), mat + ".description");
    const ordered_json& hp = member(m, "hyperparameters", mat);
    if (!hp.is_object()) throw Bad{mat + ".hyperparameters is not an object"};
    // Hyperparameter values are copied as raw JSON of any type; metrics and tags below are checked
    // per value.
    for (auto it = hp.begin(); it != hp.end(); ++it) v.metadata.hyperparameters[it.key()] = it.value();
    const ordered_json& metrics = member(m, "metrics", mat);
    if (!metrics.is_object()) throw Bad{mat + ".metrics is not an object"};
    for (auto it = metrics.begin(); it != metrics.end(); ++it)
        v.metadata.metrics[it.key()] = number_of(it.value(), mat + ".metrics." + it.key());
    v.metadata.dataset_hash = opt_text_of(member(m, "dataset_hash", mat), mat + ".dataset_hash");
    v.metadata.git_commit = opt_text_of(member(m, "git_commit", mat), mat + ".git_commit");
    const ordered_json& dur = member(m, "training_duration_secs", mat);
    // A null duration leaves the optional unset; a present one must be a number.
    if (!dur.is_null()) v.metadata.training_duration_secs = number_of(dur, mat + ".training_duration_secs");
    const ordered_json& ca = member(m, "created_at", mat);
    uint64_t secs = unsigned_of(member(ca, "secs_since_epoch", mat + ".created_at"), mat + ".created_at.secs_since_epoch",
                                (uint64_t)INT64_MAX / 1000000000 - 1);
    uint64_t nanos = unsigned_of(member(ca, "nanos_since_epoch", mat + ".created_at"),
                                 mat + ".created_at.nanos_since_epoch", 999999999);
    v.metadata.created_at = kelvo_core::UtcTime{(int64_t)(secs * 1000000000 + nanos)};
    v.metadata.author = opt_text_of(member(m, "author", mat), mat + ".author");
    const ordered_json& tags = member(m, "tags", mat);
    if (!tags.is_object()) throw Bad{mat + ".tags is not an object"};
    for (auto it = tags.begin(); it != tags.end(); ++it)
        v.metadata.tags[it.key()] = text_of(it.value(), mat + ".tags." + it.key());

    const ordered_json& sig = member(o, "signature", at);
    if (!sig.is_null()) {
        ModelSignature s;
        s.inputs = fields_of(member(sig, "inputs", at + ".signature"), at + ".signature.inputs");
        s.outputs = fields_of(member(sig, "outputs", at + ".signature"), at + ".signature.outputs");
        v.signature = std::move(s);
    }
    v.storage_uri = text_of(member(o, "storage_uri", at), at + ".storage_uri");
    // The storage key is not taken from the file: it must equal the key derived from the name and
    // version, so an entry cannot point elsewhere.
    if (v.storage_uri != artifact_key(name, v.version))
        throw Bad{at + ".storage_uri is not the storage key of version " + v.version.to_string()};
    v.artifact_size_bytes = unsigned_of(member(o, "artifact_size_bytes", at), at + ".artifact_size_bytes", UINT64_MAX);
    v.artifact_hash = text_of(member(o, "artifact_hash", at), at + ".artifact_hash");
    bool hex = v.artifact_hash.size() == 64;
    // The flag starts false for any length other than 64 and then stays false, so upper-case
    // digits or any other character fail too.
    for (char c : v.artifact_hash) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (!hex) throw Bad{at + ".artifact_hash is not 64 lower-case hexadecimal digits"};
    return v;
}

// Whether nesting stays within `limit` levels (the check itself stops at the limit, so it cannot run deep).
bool nesting_within(const ordered_json& v, int limit) {
    // Scalars add no level. A container needs limit ≥ 1, so 64 admits up to 64 levels of nested
    // arrays or objects.
    if (!v.is_structured()) return true;
    if (limit == 0) return false;
    for (const auto& e : v)
        if (!nesting_within(e, limit - 1)) return false;
    return true;
}

}  // namespace

Result<std::string> index_text(const std::vector<ModelVersion>& versions) {
    ordered_json arr = ordered_json::array();
    for (const auto& v : versions) {
        auto o = version_json(v);
        // The first version with a creation time before the epoch ends the whole write, and no
        // text is produced.
        if (!o) return o.error();
        arr.push_back(std::move(*o));
    }
    return kelvo_core::json::dump_pretty(arr);
}

Result<std::vector<ModelVersion>> parse_index(const std::string& name, const std::string& text, const std::string& where) {
    // With exceptions off, invalid JSON yields a discarded value rather than a throw; that value
    // is tested on the next line.
    ordered_json doc = ordered_json::parse(text, nullptr, false);
    if (doc.is_discarded()) return RegistryError::of(Kind::IndexCorrupted, where + ": not valid JSON");
    if (!doc.is_array()) return RegistryError::of(Kind::IndexCorrupted, where + ": not a JSON array");
    // This runs before version_of, so the recursive readers below only ever see a bounded depth.
    if (!nesting_within(doc, 64)) return RegistryError::of(Kind::IndexCorrupted, where + ": nested too deeply");
    std::vector<ModelVersion> out;
    try {
        int production = 0;
        for (size_t i = 0; i < doc.size(); ++i) {
            ModelVersion v = version_of(doc[i], name, "entry " + std::to_string(i));
            // Each entry is compared with all earlier ones, so the second copy of a version fails
            // and its message names that version.
            for (const auto& earlier : out)
                if (earlier.version == v.version) throw Bad{"version " + v.version.to_string() + " appears twice"};
            // The counter only rises for production entries; the second one ends the parse.
            if (v.stage == ModelStage::Production && ++production > 1) throw Bad{"more than one production version"};
            out.push_back(std::move(v));
        }
    } catch (const Bad& b) {
        // Nothing from a partly read index is returned: any Bad discards all entries read so far.
        return RegistryError::of(Kind::IndexCorrupted, where + ": " + b.what);
    }
    return out;
}

}  // namespace kelvo_registry
