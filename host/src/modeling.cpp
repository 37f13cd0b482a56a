// Modelling commands: current state to object.
#include "kwhost/modeling.h"

#include <vector>

#include "kwhost/memory.h"
#include "node_access.h"

namespace {

/// True when `op` has a form of its own for the command: points, or a generator's mesh or spline.
Bool HasPointForm(const BaseObject* op) {
  const BaseObject* source = op->GetCache() ? op->GetCache() : op;
  return source->IsInstanceOf(Opoint) || kwhost::internal::IsGenerator(op->GetType());
}

/// What `op` (which has a point form) shows now as a new object of its own (no children, in no
/// document, named and placed like `op`); the caller frees it. Null when memory runs out.
BaseObject* CurrentState(const BaseObject* op) {
  const BaseObject* source = op->GetCache() ? op->GetCache() : op;
  if (source->GetDeformCache()) source = source->GetDeformCache();
  BaseObject* state = nullptr;
  if (source->IsInstanceOf(Opoint)) {
    state = source->GetClone(COPYFLAGS_NO_HIERARCHY);
  } else {
    state = kwhost::internal::BuildGeneratorCache(op);
  }
  if (!state) return nullptr;
  try {
    state->SetName(op->GetName());
  } catch (...) {
    BaseObject::Free(state);
    return nullptr;
  }
  state->SetMl(op->GetMl());
  return state;
}

}  // namespace

Bool SendModelingCommand(LONG command, ModelingCommandData& data) {
  if (command != MCOMMAND_CURRENTSTATETOOBJECT) return false;
  std::vector<const BaseObject*> inputs;
  try {
    if (data.arr) {
      for (LONG i = 0; i < data.arr->GetCount(); ++i) {
        const auto* op = dynamic_cast<const BaseObject*>(data.arr->GetIndex(i));
        if (!op) return false;
        inputs.push_back(op);
      }
    } else if (data.op) {
      inputs.push_back(data.op);
    }
  } catch (...) {
    return false;
  }
  if (inputs.empty()) return false;

  // Every result and the room to list them come first, so a failure hands back nothing.
  AtomArray* created = data.result ? nullptr : AtomArray::Alloc();
  AtomArray* result = data.result ? data.result : created;
  std::vector<BaseObject*> states;
  Bool ok = result && result->Reserve(result->GetCount() + static_cast<LONG>(inputs.size()));
  try {
    states.reserve(inputs.size());  // so that keeping a result cannot throw and lose it
    for (size_t i = 0; ok && i < inputs.size(); ++i) {
      if (!HasPointForm(inputs[i])) continue;  // nothing to show: no result for it
      BaseObject* state = CurrentState(inputs[i]);
      if (state) states.push_back(state);
      ok = state != nullptr;
    }
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    for (BaseObject* state : states) BaseObject::Free(state);
    AtomArray::Free(created);
    return false;
  }
  for (BaseObject* state : states) result->Append(state);
  data.result = result;
  return true;
}
