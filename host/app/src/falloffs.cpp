// The app layer's questions about the live falloffs (the falloff service keeps them).
#include "host_internal.h"
#include "kwhost/app/host.h"

namespace kwhost {

Bool CheckFalloffDirty(BaseObject* owner) {
  return internal::CheckFalloffDirty(owner);
}

BaseObject* FalloffPlacedBy(const BaseObject* owner) {
  return internal::FalloffPlacedBy(owner);
}

}  // namespace kwhost
