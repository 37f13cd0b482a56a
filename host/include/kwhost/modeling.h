// Modelling commands: operations the host runs on objects on a plug-in's request, with their
// input and their result objects handed over in a command record.
#pragma once

#include "kwhost/dynamicarray.h"
#include "kwhost/nodes.h"
#include "kwhost/types.h"

/// "Current state to object": a new point object holding what the object stands for now.
constexpr LONG MCOMMAND_CURRENTSTATETOOBJECT = 245;

/// The record of one modelling command: what it works on and, afterwards, what it made.
struct ModelingCommandData {
  ModelingCommandData() = default;
  /// Frees the `result` list (the result objects belong to the caller, who frees them).
  ~ModelingCommandData() { AtomArray::Free(result); }
  ModelingCommandData(const ModelingCommandData&) = delete;
  ModelingCommandData& operator=(const ModelingCommandData&) = delete;

  BaseDocument* doc = nullptr;  ///< the document the command runs in; may be null
  BaseObject* op = nullptr;     ///< the object to work on (when `arr` is not given)
  BaseContainer* bc = nullptr;  ///< the command's settings; none are read by the host's commands
  LONG mode = 0;                ///< accepted, not read
  LONG flags = 0;               ///< accepted, not read
  AtomArray* arr = nullptr;     ///< the objects to work on, in place of `op`; may be null
  AtomArray* result = nullptr;  ///< the objects the command made; created by the command
};

/// Runs modelling command `command` on `data.op`, or on every object of `data.arr`. The host
/// knows MCOMMAND_CURRENTSTATETOOBJECT: for each object it appends to `data.result` a new object
/// (no children, not in any document, named and placed like the object by its local matrix)
/// holding what the object shows now: its deformed points when a deformer changed them, else a
/// primitive's or spline generator's generated mesh or spline (built on the spot when the
/// object has no cache yet), else a copy of a point object's points. An object without a point
/// form (a null, a primitive type the host builds no mesh for) adds nothing to the result, so a
/// command on it alone succeeds with an empty result. False for any other command, for a
/// request without objects, and when memory is exhausted; `data.result` then gains nothing.
Bool SendModelingCommand(LONG command, ModelingCommandData& data);
