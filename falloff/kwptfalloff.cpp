/*
 * Implements the shared shape base and the helpers the shapes call. PrepareLinkedFalloff refuses
 * through IsLinkableFalloffObject and clears a link before preparing the falloff service, and
 * LinkChanged brings both of its records up to date on every call.
 */
#include "falloff/kwptfalloff.h"

#include <algorithm>
#include <iterator>

Bool KWPTFalloff::Init(FalloffDataData& data, BaseContainer* bc) {
  return bc != nullptr;
}

void KWPTFalloff::ShowNotice(const String& text) const {
  const String line = title + ": " + text;
  StatusClear();
  GePrint(line);
  StatusSetText(line);
}

void SetDefaultValue(BaseContainer& bc, LONG id, const GeData& value) {
  if (bc.GetType(id) == DataType::None) bc.SetData(id, value);
}

Bool IsUnusedHostFalloffParameter(LONG id) {
  static constexpr LONG kUnused[] = {5101, 5103, 5120, 5121, 5123, 5124, 5125, 5126, 5127};
  return std::find(std::begin(kUnused), std::end(kUnused), id) != std::end(kUnused);
}

Bool IsLinkableFalloffObject(const BaseList2D* node, LONG shapeId) {
  // A non-object fails here, so the FALLOFF_MODE lookup below only ever reads an object's
  // container.
  if (!dynamic_cast<const BaseObject*>(node)) return false;
  return node->GetDataInstance()->GetLong(FALLOFF_MODE) != shapeId;
}

BaseObject* PrepareLinkedFalloff(BaseContainer& bc, LONG linkId, LONG shapeId, C4D_Falloff* falloff,
                                 Bool* ok) {
  BaseList2D* node = bc.GetLink(linkId, nullptr);
  if (!node) return nullptr;
  if (!IsLinkableFalloffObject(node, shapeId)) {
    bc.SetLink(linkId, nullptr);
    return nullptr;
  }
  auto* object = static_cast<BaseObject*>(node);
  // Only an accepted link reaches this preparation; when it fails, the link stays in the container
  // and only `*ok` records the failure.
  if (!falloff->InitFalloff(object->GetDataInstance(), object->GetDocument(), object)) {
    *ok = false;
    return nullptr;
  }
  return object;
}

Bool LinkChanged(const BaseList2D* link, const BaseList2D*& lastLink, LLONG& lastDirty) {
  Bool changed = false;
  if (link) {
    const LLONG dirty = link->GetDirty(DIRTYFLAGS_MATRIX | DIRTYFLAGS_DATA);
    if (dirty != lastDirty) {
      lastDirty = dirty;
      changed = true;
    }
  }
  // Checked even when the dirty count already changed, so `lastLink` is recorded on every call; a
  // set link becoming null reports a change once.
  if (link != lastLink) {
    lastLink = link;
    changed = true;
  }
  return changed;
}
