// Seams between the host's own source files; nothing here is part of the SDK layer. The SDK
// sources (host/src) never include the app layer's headers: what they need of the registry
// and what the app layer (host/app/src) reads of their state passes through here.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kwhost/description.h"
#include "kwhost/plugin.h"
#include "kwhost/types.h"

class BaseObject;

namespace kwhost::internal {

// ---------------------------------------------------------------------------------------------
// The allocator's books (memory.cpp); the app layer's testing hooks read and steer them.

/// The live blocks of one source tag.
struct TagStats {
  std::string name;
  LLONG liveBlocks = 0;
};

/// What the host allocator has handed out, and which allocation is to fail.
struct AllocatorBooks {
  std::mutex mutex;
  LLONG allocations = 0;
  LLONG liveBlocks = 0;
  LLONG liveBytes = 0;
  LLONG failAt = 0;    ///< the allocation count at which one allocation fails (0: none)
  LLONG failFrom = 0;  ///< the allocation count from which every allocation fails (0: none)
  std::vector<TagStats> tags;
  std::unordered_map<std::string, std::uint32_t> tagIndex;
};

/// The one set of books; never destroyed (modules may free blocks during process exit).
AllocatorBooks& Books();

/// Counts one allocation for host storage that does not come from `GeAlloc` (point and
/// polygon arrays, tag values) so that failure injection reaches it too. False when this
/// allocation is to fail.
bool TakeAllocation();

// ---------------------------------------------------------------------------------------------
// What plug-ins show the user and the input state they read (gui.cpp); the app layer's
// recorders read the one and set the other.

struct Recorders {
  std::mutex mutex;
  std::vector<String> console;
  String status;
  LONG bar = 0;
  std::vector<String> dialogs;
  LLONG redraws = 0;
  std::function<void(const String&)> listener;
  std::function<void(const String&, LONG)> statusListener;
};

/// The recorders; never destroyed (modules may print while the process shuts down).
Recorders& GetRecorders();

struct InputState {
  std::atomic<LONG> qualifier{0};
  std::atomic<bool> escapePressed{false};
  /// Escape reads as down once `passes` reaches this count (-1: never).
  std::atomic<LLONG> escapeAtPass{-1};
  /// The evaluation passes begun (`ExecutePasses` calls), for `escapeAtPass`.
  std::atomic<LLONG> passes{0};
};

InputState& Input();

// ---------------------------------------------------------------------------------------------
// The registry (implemented by the app layer's registry): what the SDK sources ask of it.

/// The allocator of the registered object plug-in `type` (deformers included), or null.
DataAllocator ObjectPluginAllocator(LONG type);
/// The allocator of the registered tag plug-in `type`, or null.
DataAllocator TagPluginAllocator(LONG type);
/// The allocator of the registered falloff shape `id`, or null.
FalloffAllocator FalloffShapeAllocator(LONG id);
/// Every registered falloff shape in registration order: its ID and the name it is listed
/// under (the display name, else the class name; empty when it has neither).
std::vector<std::pair<LONG, String>> FalloffShapeNames();
/// Whether `op` is a deformer: a registered object plug-in with the modifier flag.
Bool IsDeformer(const BaseObject* op);
/// The entries of the description registered under the plug-in ID `id` (or the resource
/// name `name`), into `entries`. False when there is none.
Bool RegisteredDescription(LONG id, std::vector<Description::Entry>& entries);
Bool RegisteredDescription(const String& name, std::vector<Description::Entry>& entries);

/// One array of host storage and the size it is to have (see `ResizeTogether`).
template <class T>
struct ArrayResize {
  std::vector<T>& array;
  LONG size;
};
template <class T>
ArrayResize(std::vector<T>&, LONG) -> ArrayResize<T>;

/// Resizes all the arrays or none: each array that grows counts one allocation
/// (`TakeAllocation`), and every array gets its room before any of them changes. New elements
/// are value-initialised. False, with nothing changed, for a negative size or when memory is
/// exhausted.
template <class... T>
bool ResizeTogether(ArrayResize<T>... resizes) {
  if (((resizes.size < 0) || ...)) return false;
  if (!(((static_cast<LONG>(resizes.array.size()) >= resizes.size) || TakeAllocation()) && ...))
    return false;
  try {
    (resizes.array.reserve(static_cast<std::size_t>(resizes.size)), ...);
  } catch (...) {
    return false;
  }
  (resizes.array.resize(static_cast<std::size_t>(resizes.size)), ...);
  return true;
}

/// True for the parametric spline object types (5173, 5175 to 5189, 1018655, 1019396,
/// 440000054): objects the host creates, of which it generates the circle and the rectangle.
bool IsParametricSplineType(LONG type);

/// The module whose `c4d_main` is running (its registrations carry this name); empty outside
/// loading.
void SetLoadingModule(const String& module);
/// Forgets the plug-ins and descriptions a module registered (its code is about to go away).
void ForgetModule(const String& module);

// ---------------------------------------------------------------------------------------------
// The live falloffs (falloff.cpp).

/// Asks every live falloff last prepared with `owner`'s container whether its shape's result
/// changed; when one answers true, marks `owner`'s data dirty. True when one did.
Bool CheckFalloffDirty(BaseObject* owner);
/// The object the falloff last prepared with `owner`'s container was given, or null (see
/// kwhost::FalloffPlacedBy).
BaseObject* FalloffPlacedBy(const BaseObject* owner);

// ---------------------------------------------------------------------------------------------
// The noise (noise.cpp).

/// The feature point of the cellular noise in lattice cell (x, y, z) (see
/// kwhost::noise::FeatureOffset).
Vector NoiseFeatureOffset(LONG seed, LONG type, LLONG x, LLONG y, LLONG z);

}  // namespace kwhost::internal
