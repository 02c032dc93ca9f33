/*
 * Reads a hyperparameter-search configuration from JSON text into HPOConfig. read_hpo_config
 * passes read_document_root to read_document, which yields either the config or a ReadError. Each
 * section reader builds Fields over its object. Where a variant tag selects a type, a second
 * Fields over the same object reads that variant's fields. Directions are accepted as a string or
 * as a single-key map.
 */
#include "hpo/config.hpp"

namespace kelvo_hpo {

using kelvo_core::json::Fields;
using kelvo_core::json::read_variant;
using kelvo_core::json::Value;

// Any value other than Minimize yields "maximize".
const char* direction_text(StudyDirection d) { return d == StudyDirection::Minimize ? "minimize" : "maximize"; }

// Single gives a one-element list from direction; Multi returns its stored list as is, so an empty
// directions array stays empty.
std::vector<StudyDirection> ObjectiveDef::to_optuna_directions() const {
    if (type == Type::Single) return {direction};
    return directions;
}

namespace {

using AF = Fields::ArrayForm;

uint64_t u64(const Value& v) { return v.as_u64(); }
std::optional<uint64_t> opt_u64(const Value& v) { return kelvo_core::json::optional_of<uint64_t>(v, u64); }

// "minimize" / "maximize", or an object {"minimize": null} naming the direction as its only key.
StudyDirection read_direction(const Value& v) {
    // The variant index doubles as the enum value: minimize 0, maximize 1, in the order listed.
    if (v.is_string()) return (StudyDirection)read_variant(v, {{"minimize"}, {"maximize"}});
    if (v.is_object()) {
        const auto& members = v.members();
        // The map must have exactly one key, so {} is rejected, and so is a map naming both
        // directions.
        if (members.size() != 1) v.invalid_value("a map with a single key naming the direction");
        const Value::Member& m = members[0];
        std::vector<std::string_view> all{"minimize", "maximize"};
        size_t index;
        if (m.key == "minimize") {
            index = 0;
        } else if (m.key == "maximize") {
            index = 1;
        } else {
            // The error is placed at the end of the key, and its message lists both accepted
            // names.
            v.document().fail_at(m.key_end, kelvo_core::json::unknown_variant_message(m.key, all));
        }
        // The key's value must be null: {"maximize": null} is accepted, {"maximize": 1} is not.
        if (!m.value.is_null()) m.value.invalid_type("unit variant");
        return (StudyDirection)index;
    }
    v.invalid_type("enum StudyDirection");
}

SamplerConfig read_sampler(const Value& v) {
    Fields f(v, "SamplerConfig", {"sampler_type", "seed"});
    SamplerConfig s;
    if (const Value* seed = f.get(1)) s.seed = opt_u64(*seed);
    // The tag order fixes the enum values (tpe 0, random 1, cma_es 2, grid 3); only tpe reads more
    // fields.
    s.type = (SamplerConfig::Type)read_variant(f.required(0), {{"tpe"}, {"random"}, {"cma_es"}, {"grid"}});
    if (s.type == SamplerConfig::Type::Tpe) {
        Fields t(v, "Tpe", {"n_startup_trials", "n_warmup_steps"});
        // Read from the same flat object as the tag; {"sampler_type": "tpe"} alone gives 10
        // startup trials and 0 warmup steps.
        s.n_startup_trials = t.or_default<uint64_t>(0, 10, u64);
        s.n_warmup_steps = t.or_default<uint64_t>(1, 0, u64);
    }
    return s;
}

PrunerConfig read_pruner(const Value& v) {
    Fields f(v, "PrunerConfig", {"pruner_type"});
    PrunerConfig p;
    // Each inner list holds one variant's accepted spellings; "none", "nop" and "nop_pruner" all
    // select NopPruner.
    p.type = (PrunerConfig::Type)read_variant(f.required(0), {{"median", "median_pruner"},
                                                              {"hyperband", "hyperband_pruner"},
                                                              {"successive_halving", "successive_halving_pruner"},
                                                              {"none", "nop", "nop_pruner"}});
    auto f64 = [](const Value& x) { return x.as_f64(); };
    switch (p.type) {
        case PrunerConfig::Type::Median: {
            Fields s(v, "Median", {"n_startup_trials", "n_warmup_steps"});
            // Median defaults: 5 startup trials and 0 warmup steps.
            p.n_startup_trials = s.or_default<uint64_t>(0, 5, u64);
            p.n_warmup_steps = s.or_default<uint64_t>(1, 0, u64);
            break;
        }
        case PrunerConfig::Type::Hyperband: {
            Fields s(v, "Hyperband", {"reduction_factor"});
            // Hyperband reads only a reduction factor, with a default of 3.0.
            p.reduction_factor = s.or_default<double>(0, 3.0, f64);
            break;
        }
        case PrunerConfig::Type::SuccessiveHalving: {
            Fields s(v, "SuccessiveHalving", {"min_resource", "reduction_factor"});
            // Successive halving defaults to a minimum resource of 1 and a reduction factor of
            // 3.0.
            p.min_resource = s.or_default<uint64_t>(0, 1, u64);
            p.reduction_factor = s.or_default<double>(1, 3.0, f64);
            break;
        }
        case PrunerConfig::Type::NopPruner: break;
    }
    return p;
}

StudyConfig read_study(const Value& v) {
    Fields f(v, "StudyConfig", {"study_name", "direction", "sampler", "pruner", "storage", "load_if_exists"}, AF{5});
    StudyConfig s;
    s.study_name = f.required(0).as_string();
    // The study's own direction is required here even though the objective carries its direction
    // or directions separately.
    s.direction = read_direction(f.required(1));
    if (const Value* x = f.get(2)) s.sampler = read_sampler(*x);
    if (const Value* x = f.get(3)) s.pruner = read_pruner(*x);
    if (const Value* x = f.get(4))
        s.storage = kelvo_core::json::optional_of<std::string>(*x, [](const Value& y) { return y.as_string(); });
    // load_if_exists is false unless given.
    s.load_if_exists = f.or_default<bool>(5, false, [](const Value& x) { return x.as_bool(); });
    return s;
}

ObjectiveConfig read_objective(const Value& v) {
    Fields f(v, "ObjectiveConfig", {"type", "resource_name", "timeout_seconds"});
    ObjectiveConfig o;
    if (const Value* x = f.get(1)) o.resource_name = x->as_string();
    if (const Value* x = f.get(2)) o.timeout_seconds = opt_u64(*x);
    // A single objective reads one direction from the same object; a multi objective reads each
    // item of directions in order, so ["minimize", "maximize"] gives two entries.
    o.def.type = (ObjectiveDef::Type)read_variant(f.required(0), {{"single"}, {"multi"}});
    if (o.def.type == ObjectiveDef::Type::Single) {
        Fields s(v, "Single", {"direction"});
        o.def.direction = read_direction(s.required(0));
    } else {
        Fields s(v, "Multi", {"directions"});
        for (const Value& d : s.required(0).items()) o.def.directions.push_back(read_direction(d));
    }
    return o;
}

HPORunConfig read_run(const Value& v) {
    Fields f(v, "HPORunConfig", {"n_trials", "n_jobs", "timeout_seconds", "early_stopping"}, AF{0});
    HPORunConfig r;
    // Defaults: 50 trials, one job, no timeout and no early stopping.
    r.n_trials = f.or_default<uint64_t>(0, 50, u64);
    r.n_jobs = f.or_default<uint64_t>(1, 1, u64);
    if (const Value* x = f.get(2)) r.timeout_seconds = opt_u64(*x);
    r.early_stopping = f.or_default<bool>(3, false, [](const Value& x) { return x.as_bool(); });
    return r;
}

HPOConfig read_document_root(const Value& v) {
    Fields f(v, "HPOConfig", {"study", "search_space", "objective", "hpo"}, AF{3});
    HPOConfig c;
    // Study, search space and objective are required and read in this order, so a fault in study
    // is reported before any in the later sections.
    c.study = read_study(f.required(0));
    c.search_space = read_search_space(f.required(1));
    c.objective = read_objective(f.required(2));
    // The hpo block is optional; when it is absent, c.hpo keeps whatever HPOConfig starts with.
    if (const Value* x = f.get(3)) c.hpo = read_run(*x);
    return c;
}

}  // namespace

// The entry point: it returns the config, or the ReadError produced by read_document.
std::variant<HPOConfig, kelvo_core::json::ReadError> read_hpo_config(std::string_view json_text) {
    return kelvo_core::json::read_document<HPOConfig>(json_text, read_document_root);
}

}  // namespace kelvo_hpo
