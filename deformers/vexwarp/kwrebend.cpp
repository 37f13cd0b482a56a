#include "deformers/vexwarp/kwrebend.h"

NodeData* KWRebend::Alloc() {
  return NewObj<KWRebend>("vexwarp\\source\\kwrebend", __LINE__);
}

void KWRebend::GetDimension(BaseObject* op, Vector* centre, Vector* halfSize) {
  *centre = Vector();
  *halfSize = Vector();
}

// The Rebend deformation arrives later; until then the object keeps its shape.
Bool KWRebend::Deform(DeformContext& context) {
  return true;
}
