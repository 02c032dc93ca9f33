// The in-memory data source: a named, fixed list of ticks that answers every request with all of its ticks, in
// insertion order (the request selects nothing). Immutable after construction; safe to read from several threads.
#pragma once

#include "data/traits.hpp"

#include <string>
#include <vector>

namespace kelvo_data::sources {

class MockSource final : public DataSource {
public:
    MockSource(std::string name, std::vector<kelvo_core::Tick> ticks)
        : name_(std::move(name)), ticks_(std::move(ticks)) {}

    std::string_view name() const override { return name_; }
    std::span<const SchemaField> schema() const override { return {}; }
    rt::Task<Result<Dataset>> query(const DataRequest& request) const override;
    rt::Task<Result<StreamPtr>> stream(const DataRequest& request) const override;

    const std::string& name_text() const { return name_; }
    const std::vector<kelvo_core::Tick>& ticks() const { return ticks_; }

private:
    std::string name_;
    std::vector<kelvo_core::Tick> ticks_;
};

}  // namespace kelvo_data::sources
