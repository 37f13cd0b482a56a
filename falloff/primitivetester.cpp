#include "falloff/primitivetester.h"

PrimitiveTester* PrimitiveTester::Alloc() {
  return NewObj<PrimitiveTester>("fieldwise\\source\\primitivetester", __LINE__);
}

Bool PrimitiveTester::Convert(BaseObject* x, BaseObject** form) const {
  *form = nullptr;
  BaseObject* copy = x->GetClone(COPYFLAGS_NO_HIERARCHY);
  if (!copy) return false;
  // The copy is in no hierarchy: given x's global matrix it is placed where x is.
  copy->SetMl(x->GetMg());
  ModelingCommandData command;
  command.doc = document;
  command.op = copy;
  const Bool ok = SendModelingCommand(MCOMMAND_CURRENTSTATETOOBJECT, command);
  if (ok && command.result) {
    for (LONG i = 0; i < command.result->GetCount(); ++i) {
      auto* made = static_cast<BaseObject*>(command.result->GetIndex(i));
      if (i == 0) {
        *form = made;
      } else {
        BaseObject::Free(made);
      }
    }
  }
  BaseObject::Free(copy);
  return ok;
}

BaseObject* PrimitiveTester::Converted(const BaseObject* x, Bool* known) const {
  for (LONG i = 0; i < conversions_.GetCount(); ++i) {
    if (conversions_[i].primitive == x) {
      *known = true;
      return conversions_[i].copy;
    }
  }
  *known = false;
  return nullptr;
}

void PrimitiveTester::TestForm(const Vector& globalPos, BaseObject* x, BaseObject* form,
                               Bool converted) {
  GeometryTester::Test(globalPos, form);
  // A converted copy lives no longer than the preparation (or this test): the result names the
  // primitive instead.
  if (converted && bestObject == form) bestObject = x;
}

void PrimitiveTester::Test(const Vector& globalPos, BaseObject* x) {
  if (bestDistanceSq == 0.0 || !x->GetDeformMode()) return;
  if (BaseObject* cache = x->GetCache()) {
    if (cache->GetType() == Opolygon) TestForm(globalPos, x, cache, false);
    return;
  }
  Bool known = false;
  if (BaseObject* copy = Converted(x, &known); known) {
    if (copy) TestForm(globalPos, x, copy, true);
    return;
  }
  BaseObject* form = nullptr;
  Convert(x, &form);
  if (!form) return;
  TestForm(globalPos, x, form, true);
  BaseObject::Free(form);
}

Bool PrimitiveTester::Prepare(BaseObject* x) {
  if (!x || !x->GetDeformMode()) return true;
  if (BaseObject* cache = x->GetCache()) {
    return cache->GetType() != Opolygon || GeometryTester::Prepare(cache);
  }
  Bool known = false;
  Converted(x, &known);
  if (known) return true;
  if (!conversions_.Reserve(conversions_.GetCount() + 1)) return false;
  // A primitive that converts to nothing is remembered as such, so it is not converted again
  // for every position.
  BaseObject* copy = nullptr;
  if (!Convert(x, &copy)) return false;
  if (copy && !GeometryTester::Prepare(copy)) {
    BaseObject::Free(copy);
    return false;
  }
  conversions_.Push(Conversion{x, copy});
  return true;
}

void PrimitiveTester::ReleasePrepared() {
  GeometryTester::ReleasePrepared();
  for (LONG i = 0; i < conversions_.GetCount(); ++i) BaseObject::Free(conversions_[i].copy);
  conversions_.FreeArray();
}
