#include "deformers/quillform/kwscrollroll.h"

NodeData* KWScrollRoll::Alloc() {
  return NewObj<KWScrollRoll>("quillform\\source\\kwscrollroll", __LINE__);
}

void KWScrollRoll::GetDimension(BaseObject* op, Vector* centre, Vector* halfSize) {
  *centre = Vector();
  *halfSize = Vector();
}

// The Reduze Zivi deformation arrives later; until then the object keeps its shape.
Bool KWScrollRoll::Deform(DeformContext& context) {
  return true;
}
