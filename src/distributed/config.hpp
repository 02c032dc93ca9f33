// The settings of a distributed reinforcement-learning training run, as read from TOML or JSON and checked. A
// configuration is a value: nothing here starts processes, contacts a cluster or creates directories.
#pragma once

#include "distributed/error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kelvo_distributed {

struct ClusterConfig {
    uint64_t num_workers = 0;
    uint64_t num_cpus_per_worker = 0;
    double num_gpus_per_worker = 0.0;
    std::optional<std::string> cluster_address;
    double object_store_memory_gb = 0.0;

    std::optional<std::string> validate() const;
};

struct AlgorithmConfig {
    std::string algorithm;
    std::string framework = "torch";
    std::map<std::string, std::string> hparams;  // key -> the value's compact JSON text

    std::optional<std::string> validate() const;
};

struct ResourceConfig {
    uint64_t num_envs_per_worker = 0;
    uint64_t rollout_fragment_length = 0;
    uint64_t train_batch_size = 0;
    uint64_t sgd_minibatch_size = 0;
    uint64_t num_sgd_iter = 0;
    std::optional<std::vector<std::pair<uint64_t, double>>> lr_schedule;

    std::optional<std::string> validate() const;
};

struct FaultToleranceConfig {
    uint64_t max_retries = 0;
    uint64_t checkpoint_interval_s = 0;
    std::string checkpoint_dir;
    bool checkpoint_at_end = false;
    uint64_t keep_checkpoints_num = 0;
    bool restore = false;
};

struct DistributedConfig {
    ClusterConfig cluster;
    AlgorithmConfig algorithm;
    ResourceConfig resources;
    FaultToleranceConfig fault_tolerance;

    // The first failed check's message; sections in the order cluster, algorithm, resources, fault tolerance.
    std::optional<std::string> validate() const;

    // TOML text: read (Toml) and checked (Validation).
    static std::variant<DistributedConfig, DistributedError> from_toml(std::string_view text);
    // A TOML file: read as UTF-8 (Io), then as from_toml.
    static std::variant<DistributedConfig, DistributedError> from_toml_file(const std::string& path);
    // JSON text, read only (the caller validates); a failure is the reader's message.
    static std::variant<DistributedConfig, std::string> from_json(std::string_view text);
};

}  // namespace kelvo_distributed
