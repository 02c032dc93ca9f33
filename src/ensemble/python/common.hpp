// Shared pieces of the ensemble bindings: class cells, the one object of each enumeration member, and the
// conversions between Python objects and ensemble values that several classes use.
#pragma once

#include "ensemble/types.hpp"
#include "python/bind/args.hpp"
#include "python/bind/convert.hpp"
#include "python/bind/types.hpp"

#include <vector>

namespace kelvo_ensemble::python {

using kelvo_bind::Ref;

kelvo_bind::ClassCell& model_type_cell();
kelvo_bind::ClassCell& action_type_cell();
kelvo_bind::ClassCell& ensemble_strategy_cell();
kelvo_bind::ClassCell& action_probabilities_cell();
kelvo_bind::ClassCell& action_cell();
kelvo_bind::ClassCell& observation_cell();
kelvo_bind::ClassCell& model_weight_cell();
kelvo_bind::ClassCell& hard_vote_cell();
kelvo_bind::ClassCell& soft_vote_cell();
kelvo_bind::ClassCell& weighted_vote_cell();

// The one object of a member (new reference).
Ref member_object(ActionType t);
Ref member_object(ModelType t);

// New Python objects holding copies.
Ref action_object(const Action& a);
Ref model_weight_object(const ModelWeight& w);

// A `ModelType` argument.
ModelType model_type_arg(const kelvo_bind::Args& a, size_t i);

void register_error(PyObject* m);
void register_types(PyObject* m);
void register_voting(PyObject* m);
void register_manager(PyObject* m);
void register_stacking(PyObject* m);

}  // namespace kelvo_ensemble::python
