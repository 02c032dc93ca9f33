/*
 * Reads distributed-training settings from JSON or TOML through one set of section readers, checks
 * them, and formats component errors. Each section reader uses Fields to look values up by their
 * index in the section's key list. Absent optional keys take the defaults given here. from_toml
 * and from_toml_file read and validate, while from_json only reads. debug() writes the Kind name
 * and an escaped message in a quoted-call form.
 */
#include "distributed/config.hpp"

#include "core/json/float_writer.hpp"
#include "core/json/record_reader.hpp"
#include "core/text/float_text.hpp"
#include "core/toml/toml.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace kelvo_distributed {

using kelvo_core::json::Fields;
using kelvo_core::json::Value;

std::string DistributedError::debug() const {
    const char* name = "Config";
    switch (kind) {
        case Kind::Config: name = "Config"; break;
        case Kind::Validation: name = "Validation"; break;
        case Kind::Toml: name = "Toml"; break;
        case Kind::Io: name = "Io"; break;
        case Kind::Serialization: name = "Serialization"; break;
        case Kind::Cluster: name = "Cluster"; break;
        case Kind::Algorithm: name = "Algorithm"; break;
        case Kind::Checkpoint: name = "Checkpoint"; break;
        case Kind::ParamServer: name = "ParamServer"; break;
    }
    std::string out = std::string(name) + "(\"";
    for (unsigned char c : message) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += char(c);
                }
        }
    }
    return out + "\")";
}

// ---- checks ----

std::optional<std::string> ClusterConfig::validate() const {
    if (num_workers == 0) return "num_workers must be > 0";
    if (num_cpus_per_worker == 0) return "num_cpus_per_worker must be > 0";
    if (object_store_memory_gb <= 0.0) return "object_store_memory_gb must be > 0";  // NaN passes
    // Negative values, infinities and NaN all fail here, and the message shows the value as
    // display() writes it.
    if (num_gpus_per_worker < 0.0 || !std::isfinite(num_gpus_per_worker))
        return "num_gpus_per_worker (" + kelvo_core::text::display(num_gpus_per_worker) + ") must be >= 0";
    return std::nullopt;
}

std::optional<std::string> AlgorithmConfig::validate() const {
    static constexpr std::string_view kAlgorithms[] = {"PPO", "SAC", "DQN", "IMPALA", "APE_X"};
    bool known = false;
    // The comparison is exact and case-sensitive, so "ppo" is rejected.
    for (std::string_view a : kAlgorithms) known = known || a == algorithm;
    if (!known) return "algorithm (" + algorithm + R"() must be one of ["PPO", "SAC", "DQN", "IMPALA", "APE_X"])";
    if (framework != "torch" && framework != "tensorflow")
        return "framework (" + framework + ") must be 'torch' or 'tensorflow'";
    return std::nullopt;
}

std::optional<std::string> ResourceConfig::validate() const {
    if (num_envs_per_worker == 0) return "num_envs_per_worker must be > 0";
    if (rollout_fragment_length == 0) return "rollout_fragment_length must be > 0";
    if (train_batch_size == 0) return "train_batch_size must be > 0";
    // With train_batch_size 128, a minibatch of 128 gives 127 < 128 and passes, 129 gives 128 and
    // fails, and 0 wraps to 2^64-1 and fails.
    if (sgd_minibatch_size - 1 >= train_batch_size)  // wrapping: 0 becomes the largest value
        return "sgd_minibatch_size (" + std::to_string(sgd_minibatch_size) + ") must be in (0, train_batch_size=" +
               std::to_string(train_batch_size) + "]";
    if (num_sgd_iter == 0) return "num_sgd_iter must be > 0";
    return std::nullopt;
}

std::optional<std::string> DistributedConfig::validate() const {
    // Sections are checked in a fixed order, and only the first failure is returned.
    if (auto e = cluster.validate()) return e;
    if (auto e = algorithm.validate()) return e;
    if (auto e = resources.validate()) return e;
    if (fault_tolerance.checkpoint_interval_s == 0) return "checkpoint_interval_s must be > 0";
    if (fault_tolerance.checkpoint_dir.empty()) return "checkpoint_dir must not be empty";
    return std::nullopt;
}

// ---- reading (one set of readers for TOML and JSON) ----

namespace {

using AF = Fields::ArrayForm;

// Single-argument converters that match the function shape or_default takes for its optional keys.
uint64_t u64(const Value& v) { return v.as_u64(); }
double f64(const Value& v) { return v.as_f64(); }
std::string text(const Value& v) { return v.as_string(); }
bool flag(const Value& v) { return v.as_bool(); }

ClusterConfig read_cluster(const Value& v) {
    Fields f(v, "ClusterConfig",
             {"num_workers", "num_cpus_per_worker", "num_gpus_per_worker", "cluster_address", "object_store_memory_gb"},
             AF{5});
    ClusterConfig c;
    c.num_workers = f.required(0).as_u64();
    c.num_cpus_per_worker = f.required(1).as_u64();
    c.num_gpus_per_worker = f.or_default<double>(2, 0.0, f64);
    // A null cluster_address is treated like a missing one and leaves the optional empty.
    if (const Value* a = f.get(3); a && !a->is_null()) c.cluster_address = a->as_string();
    c.object_store_memory_gb = f.required(4).as_f64();
    return c;
}

AlgorithmConfig read_algorithm(const Value& v) {
    Fields f(v, "AlgorithmConfig", {"algorithm", "framework", "hparams"}, AF{1});
    AlgorithmConfig c;
    c.algorithm = f.required(0).as_string();
    c.framework = f.or_default<std::string>(1, "torch", text);
    if (const Value* h = f.get(2)) {
        for (const Value::Member& m : h->members())
            c.hparams[m.key] = kelvo_core::json::dump_compact(kelvo_core::json::to_json_value(m.value));
    }
    return c;
}

ResourceConfig read_resources(const Value& v) {
    Fields f(v, "ResourceConfig",
             {"num_envs_per_worker", "rollout_fragment_length", "train_batch_size", "sgd_minibatch_size", "num_sgd_iter",
              "lr_schedule"},
             AF{5});
    ResourceConfig c;
    c.num_envs_per_worker = f.required(0).as_u64();
    c.rollout_fragment_length = f.required(1).as_u64();
    c.train_batch_size = f.required(2).as_u64();
    c.sgd_minibatch_size = f.required(3).as_u64();
    c.num_sgd_iter = f.required(4).as_u64();
    // A null lr_schedule leaves the optional empty. Otherwise every entry must be a two-item array
    // of step and rate, such as [1000, 0.0003], and any other length is reported through fail.
    if (const Value* s = f.get(5); s && !s->is_null()) {
        std::vector<std::pair<uint64_t, double>> points;
        for (const Value& p : s->items()) {
            const std::vector<Value>& pair = p.items();
            // The message gives the actual length, such as "invalid length 3, expected a tuple of
            // size 2".
            if (pair.size() != 2) p.fail("invalid length " + std::to_string(pair.size()) + ", expected a tuple of size 2");
            points.emplace_back(pair[0].as_u64(), pair[1].as_f64());
        }
        c.lr_schedule = std::move(points);
    }
    return c;
}

FaultToleranceConfig read_fault_tolerance(const Value& v) {
    Fields f(v, "FaultToleranceConfig",
             {"max_retries", "checkpoint_interval_s", "checkpoint_dir", "checkpoint_at_end", "keep_checkpoints_num",
              "restore"},
             AF{5});
    FaultToleranceConfig c;
    c.max_retries = f.required(0).as_u64();
    c.checkpoint_interval_s = f.required(1).as_u64();
    c.checkpoint_dir = f.required(2).as_string();
    c.checkpoint_at_end = f.or_default<bool>(3, false, flag);
    c.keep_checkpoints_num = f.required(4).as_u64();
    c.restore = f.or_default<bool>(5, false, flag);
    return c;
}

DistributedConfig read_config(const Value& v) {
    Fields f(v, "DistributedConfig", {"cluster", "algorithm", "resources", "fault_tolerance"}, AF{4});
    DistributedConfig c;
    c.cluster = read_cluster(f.required(0));
    c.algorithm = read_algorithm(f.required(1));
    c.resources = read_resources(f.required(2));
    c.fault_tolerance = read_fault_tolerance(f.required(3));
    return c;
}

}  // namespace

// Only parse and shape errors come back, as the reader's text. Range checks such as num_workers >
// 0 are left to validate().
std::variant<DistributedConfig, std::string> DistributedConfig::from_json(std::string_view text) {
    auto r = kelvo_core::json::read_document<DistributedConfig>(text, read_config);
    if (auto* e = std::get_if<kelvo_core::json::ReadError>(&r)) return e->text();
    return std::get<DistributedConfig>(std::move(r));
}

std::variant<DistributedConfig, DistributedError> DistributedConfig::from_toml(std::string_view text) {
    auto r = kelvo_core::toml::read_document<DistributedConfig>(text, read_config);
    // A read failure becomes Kind::Toml and a failed check becomes Kind::Validation, so a caller
    // can tell the two apart.
    if (auto* e = std::get_if<std::string>(&r)) return DistributedError{DistributedError::Kind::Toml, *e};
    DistributedConfig c = std::get<DistributedConfig>(std::move(r));
    if (auto e = c.validate()) return DistributedError{DistributedError::Kind::Validation, *e};
    return c;
}

std::variant<DistributedConfig, DistributedError> DistributedConfig::from_toml_file(const std::string& path) {
    auto text = kelvo_core::toml::read_text_file(path);
    // Index 1 of the file reader's result holds its error text, which is reported as Kind::Io
    // before any parsing starts.
    if (text.index() == 1) return DistributedError{DistributedError::Kind::Io, std::get<1>(text)};
    return from_toml(std::get<0>(text));
}

}  // namespace kelvo_distributed
