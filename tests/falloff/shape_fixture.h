// What the tests of the falloff shapes share: ownership of a shape instance, falloff objects in
// a document, the drag-and-drop check and the allocator's failure loop.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

#include "kwtest.h"

namespace kwtest {

struct ShapeDeleter {
  void operator()(FalloffData* shape) const { DeleteObj(shape); }
};
/// A shape instance made by its allocator, released with `DeleteObj`.
using ShapePtr = std::unique_ptr<FalloffData, ShapeDeleter>;

/// A host falloff object at the top of `doc`, at `position`, with the shape `mode`; null (a
/// test failure) when it cannot be made.
inline BaseObject* AddFalloffObject(BaseDocument* doc, LONG mode, const Vector& position = {}) {
  BaseObject* op = BaseObject::Alloc(Ofalloff);
  EXPECT_NE(op, nullptr);
  if (!op) return nullptr;
  doc->InsertObject(op, nullptr, nullptr);
  op->SetMg(Matrix(position, Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)));
  op->GetDataInstance()->SetLong(FALLOFF_MODE, mode);
  return op;
}

/// One drop onto a shape's field, for the drag-and-drop check.
struct DragCase {
  const char* name;
  LONG type;         // type of the dragged object; 0: no node at all
  LONG falloffMode;  // its own FALLOFF_MODE
  LONG field;        // the field it is dropped onto
  Bool expected;
};

/// Drops a new object of `c.type` (in `doc`) onto `c.field` of a fresh instance of the shape
/// `alloc`, and checks the shape's answer and its result flag.
inline void ExpectDragResult(FalloffAllocator alloc, BaseDocument* doc, const DragCase& c) {
  ShapePtr shape(alloc());
  ASSERT_NE(shape, nullptr);
  BaseObject* node = nullptr;
  if (c.type != 0) {
    node = BaseObject::Alloc(c.type);
    ASSERT_NE(node, nullptr);
    doc->InsertObject(node, nullptr, nullptr);
    node->GetDataInstance()->SetLong(FALLOFF_MODE, c.falloffMode);
  }
  DescriptionCheckDragAndDrop check;
  check.id = DescID(c.field);
  check.element = node;
  BaseContainer bc;
  EXPECT_TRUE(shape->Message(MSG_DESCRIPTION_CHECKDRAGANDDROP, &bc, &check));
  EXPECT_EQ(check.result, c.expected);
}

/// Checks that `shape` hides the host falloff parameters a shape that samples linked objects
/// does not use (size, strength, falloff, 5120 to 5127 but 5122; by the first level of the
/// ID) and shows the mode, the invert switch, 5122 and its own parameters `shown`.
inline void ExpectUnusedHostParametersHidden(FalloffData& shape, BaseContainer& bc,
                                             std::initializer_list<LONG> shown) {
  for (LONG id : {5101, 5102, 5103, 5120, 5121, 5123, 5124, 5125, 5126, 5127}) {
    EXPECT_FALSE(shape.GetDVisible(DescID(id), &bc, nullptr)) << id;
  }
  EXPECT_FALSE(shape.GetDVisible(DescID(FALLOFF_SIZE, 2), &bc, nullptr));
  for (LONG id : {FALLOFF_MODE, FALLOFF_INVERT, 5122}) {
    EXPECT_TRUE(shape.GetDVisible(DescID(id), &bc, nullptr)) << id;
  }
  for (LONG id : shown) EXPECT_TRUE(shape.GetDVisible(DescID(id), &bc, nullptr)) << id;
}

/// Makes the allocator `alloc` meet an allocation failure at every step it takes until it
/// succeeds; each failure must leave no block behind. Returns the number of failures.
inline int CountAllocatorFailures(FalloffAllocator alloc) {
  int failures = 0;
  for (LLONG n = 1;; ++n) {
    const LLONG liveBefore = kwhost::memory::LiveBlocks();
    kwhost::memory::FailAllocation(n);
    ShapePtr shape(alloc());
    kwhost::memory::FailAllocation(0);
    if (shape) break;
    ++failures;
    EXPECT_EQ(kwhost::memory::LiveBlocks(), liveBefore) << "allocation " << n;
    if (n >= 50) {
      ADD_FAILURE() << "the allocator never succeeds";
      break;
    }
  }
  return failures;
}

}  // namespace kwtest
