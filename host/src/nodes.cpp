// The scene's nodes: the object tree, tags, dirty counters, clones and the document.
#include "kwhost/nodes.h"

#include <algorithm>
#include <new>

#include "animation_tracks.h"
#include "host_internal.h"
#include "kwhost/draw.h"
#include "kwhost/memory.h"
#include "kwhost/plugin.h"
#include "kwhost/spline.h"
#include "node_anchor.h"
#include "topology.h"

namespace {

constexpr LONG kDocumentType = 110059;
// Source tags under which the allocator's books count each kind of block this file makes; the tag
// of a block says which of these allocations it came from.
constexpr const char* kObjectTag = "host\\object";
constexpr const char* kTagTag = "host\\tag";
constexpr const char* kDocumentTag = "host\\document";
constexpr const char* kAtomArrayTag = "host\\atomarray";
constexpr const char* kVertexMapTag = "host\\calcvertexmap";
// The restriction tag keeps the name of the vertex map it applies at this ID.
constexpr LONG kRestrictionMapName = 1;

/// Runs `make` on a fresh host block of `size` bytes; a constructor that runs out of memory
/// gives the block back. Null when the block or the construction fails.
template <class Make>
auto Construct(const char* sourceTag, std::size_t size, Make make)
    -> decltype(make(static_cast<void*>(nullptr))) {
  // The block is sized for the most-derived type the caller names, so `make` must build exactly
  // that type in it.
  void* block = GeAlloc(static_cast<LLONG>(size), sourceTag, __LINE__);
  if (!block) return nullptr;
  try {
    // The return type follows `make`, so each caller gets its own pointer type back; a throwing
    // constructor leaves no object, which is why only the raw block is given back here.
    return make(block);
  } catch (...) {
    GeFreeRaw(block);
    return nullptr;
  }
}

/// Gives a plug-in's data back: its `Free`, then its destructor and block.
void ReleaseData(NodeData*& data, GeListNode* node) {
  // Null data is allowed: nodes without a plug-in, or whose allocator returned nothing, pass
  // through here on their way out.
  if (!data) return;
  data->Free(node);
  // The most-derived address is taken before the destructor runs, because that is where the
  // plug-in's block starts; the `NodeData` subobject may sit at another offset.
  void* whole = dynamic_cast<void*>(data);
  data->~NodeData();
  GeFreeRaw(whole);
  // Clearing the caller's pointer keeps a second release of the same node from reaching the
  // plug-in again.
  data = nullptr;
}

bool IsVariableTagType(LONG type) {
  // These three tag types keep a value array and are made through `VariableTag::Alloc`.
  return type == Tvertexmap || type == Tpoint || type == Tpolygon;
}

/// True when `node` is `ancestor` or lies below it.
bool IsAncestorOrSelf(const GeListNode* ancestor, const GeListNode* node) {
  // Walks up through `GetUp` only, so this checks the object tree and stops at a top-level node.
  for (; node; node = node->GetUp())
    if (node == ancestor) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// GeListNode

GeListNode::~GeListNode() = default;

GeListNode* GeListNode::GetDownLast() const {
  // Walks the sibling chain from the first child; null when there are no children.
  GeListNode* node = down_;
  while (node && node->next_) node = node->next_;
  return node;
}

void GeListNode::InsertUnder(GeListNode* parent) {
  // A null parent and the node itself are both ignored without error.
  if (!parent || parent == this) return;
  // A document as parent means the top level: the object goes to the front of the document's list,
  // and a non-object is dropped.
  if (auto* doc = dynamic_cast<BaseDocument*>(parent)) {
    if (auto* object = dynamic_cast<BaseObject*>(this)) doc->InsertObject(object, nullptr, nullptr);
    return;
  }
  // Only objects form the tree; inserting below itself would make a cycle.
  if (!dynamic_cast<BaseObject*>(this) || !dynamic_cast<BaseObject*>(parent)) return;
  // Here `parent` is tested as a descendant of `this`: for A with child B, `B->... InsertUnder` is
  // fine, but `A->InsertUnder(B)` stops here.
  if (IsAncestorOrSelf(this, parent)) return;
  // Unlinking first clears `pred_`, which the new first child must have; `topDocument_` stays
  // null, since a child's document comes from its root.
  Remove();
  up_ = parent;
  next_ = parent->down_;
  if (next_) next_->pred_ = this;
  parent->down_ = this;
  // The global matrix of this node now depends on a new parent, so its matrix counter moves.
  static_cast<BaseList2D*>(this)->SetDirty(DIRTYFLAGS_MATRIX);
}

void GeListNode::InsertUnderLast(GeListNode* parent) {
  if (!parent || parent == this) return;
  // For a document the end of the top-level list is found by walking from the first object; an
  // empty document gives null `last`, which `InsertObject` treats as the front.
  if (auto* doc = dynamic_cast<BaseDocument*>(parent)) {
    auto* object = dynamic_cast<BaseObject*>(this);
    if (!object) return;
    BaseObject* last = doc->GetFirstObject();
    while (last && last->GetNext()) last = last->GetNext();
    // Already last: nothing to move, and the matrix counter stays as it is.
    if (last == object) return;
    doc->InsertObject(object, nullptr, last);
    return;
  }
  GeListNode* last = parent->GetDownLast();
  // No children yet: being last is the same as being first.
  if (!last) {
    InsertUnder(parent);
  } else if (last != this) {
    InsertAfter(last);
  }
}

void GeListNode::InsertAfter(GeListNode* pred) {
  if (!pred || pred == this) return;
  // Tags are placed by the object that owns `pred`; a `pred` that is no tag or belongs to no
  // object leaves the tag where it was.
  if (auto* tag = dynamic_cast<BaseTag*>(this)) {
    auto* predTag = dynamic_cast<BaseTag*>(pred);
    if (predTag && predTag->GetObject()) predTag->GetObject()->InsertTag(tag, predTag);
    return;
  }
  if (!dynamic_cast<BaseObject*>(this) || !dynamic_cast<BaseObject*>(pred)) return;
  // Same cycle check as `InsertUnder`: the new sibling may not be inside this node's own subtree.
  if (IsAncestorOrSelf(this, pred)) return;
  Remove();
  up_ = pred->up_;
  // Taking over `pred`'s parent and document puts this node on `pred`'s level, at the top level of
  // a document when `pred` is there.
  topDocument_ = pred->topDocument_;
  pred_ = pred;
  next_ = pred->next_;
  if (next_) next_->pred_ = this;
  pred->next_ = this;
  static_cast<BaseList2D*>(this)->SetDirty(DIRTYFLAGS_MATRIX);
}

void GeListNode::Remove() {
  // A tag lives in its object's tag list, not in the node tree, so its object does the unlinking.
  if (auto* tag = dynamic_cast<BaseTag*>(this)) {
    if (tag->GetObject()) tag->GetObject()->RemoveTag(tag);
    return;
  }
  // An unattached node has nothing to unlink; returning keeps its matrix counter unchanged.
  if (!up_ && !pred_ && !next_ && !topDocument_) return;
  if (auto* object = dynamic_cast<BaseObject*>(this)) {
    // The matrix counter includes the parents'; leaving them must not make it smaller, or a
    // later parent could bring back a count someone already saw.
    object->dirtyMatrix_ = object->GetDirty(DIRTYFLAGS_MATRIX) + 1;
  }
  // Exactly one of these holds a pointer to this node: the previous sibling, the parent's
  // first-child slot, or the document's first-object slot.
  if (pred_) {
    pred_->next_ = next_;
  } else if (up_) {
    up_->down_ = next_;
  } else if (topDocument_ && topDocument_->firstObject_ == this) {
    topDocument_->firstObject_ = static_cast<BaseObject*>(next_);
  }
  if (next_) next_->pred_ = pred_;
  // After this the node is free-standing, so `GetDocument` on it gives null.
  up_ = pred_ = next_ = nullptr;
  topDocument_ = nullptr;
}

// The document is found at the root of the tree; only top-level nodes carry `topDocument_`.
BaseDocument* GeListNode::GetDocument() const {
  const GeListNode* node = this;
  while (node->up_) node = node->up_;
  return node->topDocument_;
}

Bool GeListNode::Message(LONG type, void* data) {
  // Points moved or the node changed: whoever compares its data counter must see it.
  if (type == MSG_UPDATE) {
    // The data counter moves before the plug-in sees the message, so a plug-in reading the counter
    // already sees the change.
    if (auto* list = dynamic_cast<BaseList2D*>(this)) list->SetDirty(DIRTYFLAGS_DATA);
  }
  // Without plug-in data the message counts as handled and the answer is true.
  const Bool answer = nodeData_ ? nodeData_->Message(this, type, data) : true;
  // Topology messages go on after the plug-in has answered; its answer is kept regardless of what
  // the passing does.
  if (IsTopologyMessage(type)) kwhost::internal::PassTopologyMessage(this, type, data);
  return answer;
}

void GeListNode::FreeChildren() {
  // Each pass frees or unlinks the current first child, which moves `down_` on, so the loop ends
  // when the list is empty.
  while (down_) {
    GeListNode* child = down_;
    if (auto* object = dynamic_cast<BaseObject*>(child)) {
      BaseObject::Free(object);
    } else {
      child->Remove();  // only objects are ever children; never loop on anything else
    }
  }
}

// ---------------------------------------------------------------------------------------------
// BaseList2D

BaseList2D::BaseList2D(LONG type) : GeListNode(type), anchor_(std::make_shared<NodeAnchor>()) {
  // The anchor points back at its node for as long as the node lives; `BaseLink` reads the node
  // from it.
  anchor_->node = this;
}

BaseList2D::~BaseList2D() {
  // Any link still holding the anchor now reads null instead of a destroyed node.
  if (anchor_) anchor_->node = nullptr;
}

// Flags can be combined; each set bit moves its own counter by one.
void BaseList2D::SetDirty(LONG flags) {
  if (flags & DIRTYFLAGS_MATRIX) ++dirtyMatrix_;
  if (flags & DIRTYFLAGS_DATA) ++dirtyData_;
  if (flags & DIRTYFLAGS_CACHE) ++dirtyCache_;
}

LLONG BaseList2D::GetDirty(LONG flags) const {
  LLONG sum = 0;
  if (flags & DIRTYFLAGS_MATRIX) sum += dirtyMatrix_;
  // The data counter also counts changes made to the node's container, so setting a parameter
  // makes a node dirty without `SetDirty`.
  if (flags & DIRTYFLAGS_DATA) sum += dirtyData_ + data_.GetChangeCount();
  if (flags & DIRTYFLAGS_CACHE) sum += dirtyCache_;
  return sum;
}

Bool BaseList2D::IsDirty(LONG flags) const {
  // Compares each asked counter with the value `Touch` saw last: for a matrix count of 8 and a
  // seen value of 7 this answers true.
  if ((flags & DIRTYFLAGS_MATRIX) && GetDirty(DIRTYFLAGS_MATRIX) != seenMatrix_) return true;
  if ((flags & DIRTYFLAGS_DATA) && GetDirty(DIRTYFLAGS_DATA) != seenData_) return true;
  if ((flags & DIRTYFLAGS_CACHE) && GetDirty(DIRTYFLAGS_CACHE) != seenCache_) return true;
  return false;
}

void BaseList2D::Touch() {
  // Records the current sums, so `IsDirty` answers false until one of them moves again.
  seenMatrix_ = GetDirty(DIRTYFLAGS_MATRIX);
  seenData_ = GetDirty(DIRTYFLAGS_DATA);
  seenCache_ = GetDirty(DIRTYFLAGS_CACHE);
  data_.ClearDirty();
}

// ---------------------------------------------------------------------------------------------
// Tags

BaseTag* BaseTag::Alloc(LONG type) {
  // Variable tags made this way start with no values; `MakeVariableTag` gives them a count.
  if (IsVariableTagType(type)) return VariableTag::Alloc(type, 0);
  if (type == Tedgeselection) return SelectionTag::Alloc(type);
  // The restriction tag is built in and needs no plug-in data.
  if (type == Trestriction) {
    return Construct(kTagTag, sizeof(BaseTag), [type](void* block) {
      return static_cast<BaseTag*>(new (block) BaseTag(type));
    });
  }
  // Any other type must be registered by a plug-in; an unknown type gives null.
  const DataAllocator allocator = kwhost::internal::TagPluginAllocator(type);
  if (!allocator) return nullptr;
  BaseTag* tag = Construct(kTagTag, sizeof(BaseTag), [type](void* block) {
    return static_cast<BaseTag*>(new (block) BaseTag(type));
  });
  if (!tag) return nullptr;
  tag->nodeData_ = allocator();
  // An allocator that returns null or an `Init` that fails undoes the whole tag; `Free` copes with
  // the null data.
  if (!tag->nodeData_ || !tag->nodeData_->Init(tag)) {
    Free(tag);
    return nullptr;
  }
  return tag;
}

void BaseTag::Free(BaseTag*& tag) {
  if (!tag) return;
  // The tag leaves its object before anything is released, so the object's tag list never holds a
  // dying tag.
  tag->Remove();
  // Links to the tag read null from here on, before its data is released.
  tag->anchor_->node = nullptr;
  ReleaseData(tag->nodeData_, tag);
  void* whole = dynamic_cast<void*>(tag);
  tag->~BaseTag();
  GeFreeRaw(whole);
  tag = nullptr;
}

BaseDocument* BaseTag::GetDocument() const {
  // A tag has no document of its own; it lies in the document of its object, or in none when
  // unattached.
  return object_ ? object_->GetDocument() : nullptr;
}

BaseTag* BaseTag::GetClone() const {
  // A fresh tag of the same type: plug-in tags get their own data and `Init` before the copy below
  // overwrites them.
  BaseTag* dest = Alloc(type_);
  if (!dest) return nullptr;
  try {
    dest->name_ = name_;
    dest->data_ = data_;
  } catch (...) {
    Free(dest);
    return nullptr;
  }
  if (nodeData_ &&
      !nodeData_->CopyTo(dest->nodeData_, const_cast<BaseTag*>(this), dest, 0, nullptr)) {
    Free(dest);
    return nullptr;
  }
  return dest;
}

VariableTag* VariableTag::Alloc(LONG type, LONG count) {
  if (!IsVariableTagType(type) || count < 0) return nullptr;
  // A non-empty tag takes a counted allocation from the allocator's books, where an injected
  // failure refuses it before anything is built.
  if (count > 0 && !kwhost::internal::TakeAllocation()) return nullptr;
  return Construct(kTagTag, sizeof(VariableTag),
                   [type, count](void* block) { return new (block) VariableTag(type, count); });
}

BaseTag* VariableTag::GetClone() const {
  // Made with the same count, so the copy below fits `dest`'s value array exactly.
  VariableTag* dest = Alloc(type_, GetDataCount());
  if (!dest) return nullptr;
  try {
    dest->name_ = name_;
    dest->data_ = data_;
  } catch (...) {
    // `Free` takes a `BaseTag*&`, hence the base-typed local.
    BaseTag* tag = dest;
    Free(tag);
    return nullptr;
  }
  std::copy(values_.begin(), values_.end(), dest->values_.begin());
  return dest;
}

SelectionTag* SelectionTag::Alloc(LONG type) {
  // Only edge selections are made here; any other type gives null.
  if (type != Tedgeselection) return nullptr;
  return Construct(kTagTag, sizeof(SelectionTag),
                   [type](void* block) { return new (block) SelectionTag(type); });
}

BaseTag* SelectionTag::GetClone() const {
  SelectionTag* dest = Alloc(type_);
  if (!dest) return nullptr;
  try {
    dest->name_ = name_;
    dest->data_ = data_;
    dest->select_ = select_;
  } catch (...) {
    BaseTag* tag = dest;
    Free(tag);
    return nullptr;
  }
  return dest;
}

// ---------------------------------------------------------------------------------------------
// Objects

BaseObject::BaseObject(LONG type) : BaseList2D(type) {}

BaseObject::~BaseObject() {
  // Free() releases all of this while the object is still whole; these only catch an object
  // destroyed some other way.
  FreeChildren();
  // Each `Free` unlinks the first tag, so `firstTag_` moves on until it is null.
  while (firstTag_) {
    BaseTag* tag = firstTag_;
    BaseTag::Free(tag);
  }
  // Caches are separate objects owned by this one; `Free` ignores a null cache.
  Free(cache_);
  Free(deformCache_);
}

BaseObject* BaseObject::Alloc(LONG type) {
  switch (type) {
    case Opolygon:
      // Point and spline types get their own class and size; the cases below share the plain
      // `BaseObject` layout.
      return Construct(kObjectTag, sizeof(PolygonObject), [](void* block) {
        return static_cast<BaseObject*>(new (block) PolygonObject());
      });
    case Ospline:
      return Construct(kObjectTag, sizeof(SplineObject), [](void* block) {
        return static_cast<BaseObject*>(new (block) SplineObject());
      });
    case Oline:
      return Construct(kObjectTag, sizeof(LineObject), [](void* block) {
        return static_cast<BaseObject*>(new (block) LineObject());
      });
    case Onull:
    case Ocube:
    case Osphere:
    case Oplatonic:
    case Ocone:
    case Otorus:
    case Odisc:
    case Otube:
    case Opyramid:
    case Oplane:
    case Ocylinder:
    case Ocapsule:
    case Ooiltank:
    case Ofalloff:
      return Construct(kObjectTag, sizeof(BaseObject),
                       [type](void* block) { return new (block) BaseObject(type); });
    default:
      break;
  }
  // Parametric splines also need no plug-in; the host builds their spline from the container.
  if (kwhost::internal::IsParametricSplineType(type)) {
    return Construct(kObjectTag, sizeof(BaseObject),
                     [type](void* block) { return new (block) BaseObject(type); });
  }
  // Anything else must come from a registered plug-in; an unknown type gives null.
  const DataAllocator allocator = kwhost::internal::ObjectPluginAllocator(type);
  if (!allocator) return nullptr;
  BaseObject* op = Construct(kObjectTag, sizeof(BaseObject),
                             [type](void* block) { return new (block) BaseObject(type); });
  if (!op) return nullptr;
  op->nodeData_ = allocator();
  // A plug-in that gives no data or fails `Init` leaves no half-made object behind.
  if (!op->nodeData_ || !op->nodeData_->Init(op)) {
    Free(op);
    return nullptr;
  }
  return op;
}

void BaseObject::Free(BaseObject*& object) {
  if (!object) return;
  // Leaving the tree first updates the parent's or document's links and keeps the matrix counter
  // from going back.
  object->Remove();
  // Links drop the object first, so nothing freed below can reach it through one.
  object->anchor_->node = nullptr;
  // Children are freed depth first; each `Free` removes the child, so `down_` moves to the next
  // one.
  while (object->down_) {
    auto* child = static_cast<BaseObject*>(object->down_);
    Free(child);
  }
  while (object->firstTag_) {
    BaseTag* tag = object->firstTag_;
    BaseTag::Free(tag);
  }
  Free(object->cache_);
  Free(object->deformCache_);
  // Plug-in data goes last, after the children, tags and caches it might have referred to.
  ReleaseData(object->nodeData_, object);
  void* whole = dynamic_cast<void*>(object);
  object->~BaseObject();
  GeFreeRaw(whole);
  // The destructor found nothing left to free, and the caller's pointer is null afterwards.
  object = nullptr;
}

Bool BaseObject::IsInstanceOf(LONG type) const {
  // `Obase` matches every object; apart from the falloff pair, a type matches only itself.
  if (type == type_ || type == Obase) return true;
  return type_ == Ofalloff && type == Ofalloffbase;
}

BaseDocument* BaseObject::GetDocument() const {
  const BaseObject* node = this;
  while (node->GetUp()) node = node->GetUp();
  if (node->topDocument_) return node->topDocument_;
  // A cache's root has no document of its own, so the document is the owner's; an unattached
  // object gives null.
  return node->cacheOwner_ ? node->cacheOwner_->GetDocument() : nullptr;
}

Matrix BaseObject::GetMg() const {
  // A cache takes its owner's global matrix and ignores its own local matrix.
  if (cacheOwner_) return cacheOwner_->GetMg();
  // Otherwise the parent chain is multiplied out, parent's global times own local.
  return GetUp() ? GetUp()->GetMg() * ml_ : ml_;
}

void BaseObject::SetMg(const Matrix& mg) {
  // The parent's inverse turns the global matrix into a local one; a top-level object's local
  // matrix is its global one.
  SetMl(GetUp() ? InvertMatrix(GetUp()->GetMg()) * mg : mg);
}

void BaseObject::SetMl(const Matrix& ml) {
  // An unchanged matrix leaves the counter alone, so observers see no false change.
  if (ml == ml_) return;
  ml_ = ml;
  SetDirty(DIRTYFLAGS_MATRIX);
}

LLONG BaseObject::GetDirty(LONG flags) const {
  LLONG sum = BaseList2D::GetDirty(flags);
  if (flags & DIRTYFLAGS_MATRIX) {
    const BaseObject* node = this;
    for (const BaseObject* up = GetUp(); up; up = up->GetUp()) {
      // Adding every ancestor's counter makes moving any parent show as a change here: own 3 and
      // parent 5 give 8.
      sum += up->dirtyMatrix_;
      node = up;
    }
    // A cache sits where its owner is.
    if (node->cacheOwner_) sum += node->cacheOwner_->GetDirty(DIRTYFLAGS_MATRIX);
  }
  return sum;
}

namespace {

/// The local bounding box of an object: its points, or its generator cache's.
bool PointBounds(const BaseObject* op, Vector& lo, Vector& hi) {
  // A generator's bounds are its cache's; objects with neither points nor a cache have none.
  if (op->GetCache()) return PointBounds(op->GetCache(), lo, hi);
  const auto* points = dynamic_cast<const PointObject*>(op);
  if (!points || points->GetPointCount() == 0) return false;
  const Vector* p = points->GetPointR();
  lo = hi = p[0];
  for (LONG i = 1; i < points->GetPointCount(); ++i) {
    lo = Vector(std::min(lo.x, p[i].x), std::min(lo.y, p[i].y), std::min(lo.z, p[i].z));
    hi = Vector(std::max(hi.x, p[i].x), std::max(hi.y, p[i].y), std::max(hi.z, p[i].z));
  }
  return true;
}

}  // namespace

Vector BaseObject::GetMp() const {
  Vector lo, hi;
  // The centre of the box: points at (0,0,0) and (2,4,−2) give (1,2,−1); no bounds give the zero
  // vector.
  return PointBounds(this, lo, hi) ? (lo + hi) * 0.5 : Vector();
}

Vector BaseObject::GetRad() const {
  Vector lo, hi;
  // Half the extent: the same two points give (1,2,1).
  return PointBounds(this, lo, hi) ? (hi - lo) * 0.5 : Vector();
}

BaseTag* BaseObject::GetTag(LONG type, LONG nr) const {
  for (BaseTag* tag = firstTag_; tag; tag = tag->GetNext()) {
    if (tag->GetType() != type) continue;
    // `nr` counts matches of `type` from zero, so 1 gives the second such tag.
    if (nr-- == 0) return tag;
  }
  return nullptr;
}

void BaseObject::InsertTag(BaseTag* tag, BaseTag* pred) {
  if (!tag || tag == pred) return;
  // Unlinking first lets a tag move within its own object or from another one.
  tag->Remove();
  // A `pred` on another object is ignored, and the tag goes first in this object's list.
  if (pred && pred->object_ != this) pred = nullptr;
  tag->object_ = this;
  if (!pred) {
    tag->pred_ = nullptr;
    tag->next_ = firstTag_;
    if (firstTag_) firstTag_->pred_ = tag;
    firstTag_ = tag;
  } else {
    BaseTag* next = pred->GetNext();
    tag->pred_ = pred;
    tag->next_ = next;
    if (next) next->pred_ = tag;
    pred->next_ = tag;
  }
}

BaseTag* BaseObject::MakeTag(LONG type, BaseTag* pred) {
  BaseTag* tag = BaseTag::Alloc(type);
  // A failed allocation returns null without touching the tag list.
  if (tag) InsertTag(tag, pred);
  return tag;
}

VariableTag* BaseObject::MakeVariableTag(LONG type, LONG count, BaseTag* pred) {
  VariableTag* tag = VariableTag::Alloc(type, count);
  if (tag) InsertTag(tag, pred);
  return tag;
}

void BaseObject::RemoveTag(BaseTag* tag) {
  // A tag on another object is left where it is.
  if (!tag || tag->object_ != this) return;
  BaseTag* pred = tag->GetPred();
  BaseTag* next = tag->GetNext();
  if (pred) {
    pred->next_ = next;
  } else {
    firstTag_ = next;
  }
  if (next) next->pred_ = pred;
  tag->pred_ = tag->next_ = nullptr;
  tag->object_ = nullptr;
}

LONG BaseObject::GetHighlightHandle(BaseDraw* bd) const {
  // Without a view there is no highlight, and the answer is −1.
  return bd ? bd->GetHighlightHandle(this) : -1;
}

Bool BaseObject::CopyStateTo(BaseObject* dest) const {
  // A plain object has no points or polygons; the point classes copy theirs in their own override.
  return true;
}

BaseObject* BaseObject::GetClone(LONG flags) const {
  // A fresh object of the same type, with its own plug-in data after `Init`.
  BaseObject* dest = Alloc(type_);
  if (!dest) return nullptr;
  bool ok = true;
  try {
    // After the plug-in's Init, so the copied values replace its defaults.
    dest->name_ = name_;
    dest->data_ = data_;
    dest->ml_ = ml_;
    dest->deformMode_ = deformMode_;
    ok = CopyStateTo(dest);
  } catch (...) {
    ok = false;
  }
  // The plug-in copies its state after the host's fields are in place.
  if (ok && nodeData_)
    ok = nodeData_->CopyTo(dest->nodeData_, const_cast<BaseObject*>(this), dest, flags, nullptr);
  BaseTag* lastTag = nullptr;
  // Tags are copied in order; each copy goes after the previous one, so the order stays the same.
  for (BaseTag* tag = firstTag_; ok && tag; tag = tag->GetNext()) {
    BaseTag* copy = tag->GetClone();
    if (!copy) {
      ok = false;
      break;
    }
    dest->InsertTag(copy, lastTag);
    lastTag = copy;
  }
  const BaseObject* firstChild = (flags & COPYFLAGS_NO_HIERARCHY) ? nullptr : GetDown();
  for (const BaseObject* child = firstChild; ok && child; child = child->GetNext()) {
    BaseObject* copy = child->GetClone(flags);
    if (!copy) {
      ok = false;
      break;
    }
    // Appending each child clone keeps the children in their order.
    copy->InsertUnderLast(dest);
  }
  // `Free` nulls `dest`, so a failure anywhere returns null and leaves no partial clone.
  if (!ok) Free(dest);
  return dest;
}

// ---------------------------------------------------------------------------------------------
// Point and polygon objects

Bool PointObject::ResizePoints(LONG count) {
  if (count < 0) return false;
  // Only growth takes a counted allocation; shrinking cannot be refused.
  if (count > GetPointCount() && !kwhost::internal::TakeAllocation()) return false;
  const LONG before = GetPointCount();
  try {
    points_.resize(static_cast<std::size_t>(count));
  } catch (...) {
    return false;
  }
  // Observers hear of a change only when the count differs.
  if (count != before) Message(MSG_POINTS_CHANGED);
  return true;
}

Bool PointObject::CopyStateTo(BaseObject* dest) const {
  if (!points_.empty() && !kwhost::internal::TakeAllocation()) return false;
  // A different type than `dest`'s would be outside this function's use: it casts without
  // checking.
  static_cast<PointObject*>(dest)->points_ = points_;
  return true;
}

SReal* PointObject::CalcVertexMap(BaseObject* modifier, Bool* allocationFailed) const {
  if (allocationFailed) *allocationFailed = false;
  const LONG count = GetPointCount();
  // No modifier or no points means no weights, with `allocationFailed` left false.
  if (!modifier || count == 0) return nullptr;
  for (BaseTag* restriction = modifier->GetFirstTag(); restriction;
       restriction = restriction->GetNext()) {
    if (restriction->GetType() != Trestriction) continue;
    const String name = restriction->GetDataInstance()->GetString(kRestrictionMapName);
    // A restriction without a map name restricts nothing here.
    if (name.empty()) continue;
    for (BaseTag* tag = GetFirstTag(); tag; tag = tag->GetNext()) {
      if (tag->GetType() != Tvertexmap || tag->GetName() != name) continue;
      const auto* map = static_cast<const VariableTag*>(tag);
      // A map of the wrong length is skipped; the search goes on to the next map with that name.
      if (map->GetDataCount() != count) continue;
      // The weights are a copy the caller frees with `GeFree`.
      SReal* weights = GeAllocArray<SReal>(count, kVertexMapTag, __LINE__);
      if (!weights) {
        // Null alone also means "no map"; the flag tells a failed allocation apart.
        if (allocationFailed) *allocationFailed = true;
        return nullptr;
      }
      std::copy(map->GetDataAddressR(), map->GetDataAddressR() + count, weights);
      return weights;
    }
  }
  // No matching map: null with the flag false, which callers can read as "unrestricted".
  return nullptr;
}

PolygonObject* PolygonObject::Alloc(LONG pointCount, LONG polygonCount) {
  BaseObject* op = BaseObject::Alloc(Opolygon);
  if (!op) return nullptr;
  auto* poly = static_cast<PolygonObject*>(op);
  // A refused resize frees the new object, so no empty polygon object leaks.
  if (!poly->ResizeObject(pointCount, polygonCount)) {
    BaseObject::Free(op);
    return nullptr;
  }
  return poly;
}

Bool PolygonObject::ResizeObject(LONG pointCount, LONG polygonCount) {
  // Negative counts are refused before anything changes.
  if (pointCount < 0 || polygonCount < 0) return false;
  // Both arrays get their room first, so a failure leaves the object as it was.
  if (pointCount > GetPointCount() && !kwhost::internal::TakeAllocation()) return false;
  if (polygonCount > GetPolygonCount() && !kwhost::internal::TakeAllocation()) return false;
  try {
    points_.reserve(static_cast<std::size_t>(pointCount));
    polygons_.reserve(static_cast<std::size_t>(polygonCount));
  } catch (...) {
    return false;
  }
  const LONG pointsBefore = GetPointCount(), polygonsBefore = GetPolygonCount();
  // With the room already reserved, these resizes do not reallocate.
  points_.resize(static_cast<std::size_t>(pointCount));
  polygons_.resize(static_cast<std::size_t>(polygonCount));
  // Each array sends its own message, and only when its count changes.
  if (pointCount != pointsBefore) Message(MSG_POINTS_CHANGED);
  if (polygonCount != polygonsBefore) Message(MSG_POLYGONS_CHANGED);
  return true;
}

Bool PolygonObject::CopyStateTo(BaseObject* dest) const {
  // Points first; a refused point copy stops before the polygons.
  if (!PointObject::CopyStateTo(dest)) return false;
  if (!polygons_.empty() && !kwhost::internal::TakeAllocation()) return false;
  static_cast<PolygonObject*>(dest)->polygons_ = polygons_;
  return true;
}

// ---------------------------------------------------------------------------------------------
// The document

BaseDocument::BaseDocument() : BaseList2D(kDocumentType) {}

BaseDocument::~BaseDocument() {
  // Each `Free` removes the first object through `Remove`, which moves `firstObject_` on.
  while (firstObject_) {
    BaseObject* object = firstObject_;
    BaseObject::Free(object);
  }
}

BaseDocument* BaseDocument::Alloc() {
  return Construct(kDocumentTag, sizeof(BaseDocument),
                   [](void* block) { return new (block) BaseDocument(); });
}

void BaseDocument::Free(BaseDocument*& doc) {
  if (!doc) return;
  // Links to the document read null before it is destroyed.
  doc->anchor_->node = nullptr;
  doc->~BaseDocument();
  GeFreeRaw(doc);
  doc = nullptr;
}

void BaseDocument::InsertObject(BaseObject* object, BaseObject* parent, BaseObject* pred) {
  if (!object) return;
  // `pred` takes priority over `parent`; with neither, the object goes to the front of the top
  // level.
  if (pred) {
    object->InsertAfter(pred);
    return;
  }
  if (parent) {
    object->InsertUnder(parent);
    return;
  }
  object->Remove();
  object->next_ = firstObject_;
  if (firstObject_) firstObject_->pred_ = object;
  firstObject_ = object;
  // Only top-level objects carry the document pointer; their children find it through their root.
  object->topDocument_ = this;
  object->SetDirty(DIRTYFLAGS_MATRIX);
}

BaseObject* BaseDocument::GetActiveObject() const {
  // Links whose object was freed, or now lies in another document, resolve to null and are
  // skipped.
  for (const BaseLink& link : active_) {
    if (auto* object = dynamic_cast<BaseObject*>(link.GetLink(this))) return object;
  }
  return nullptr;
}

std::vector<BaseObject*> BaseDocument::GetActiveObjects() const {
  std::vector<BaseObject*> objects;
  for (const BaseLink& link : active_) {
    if (auto* object = dynamic_cast<BaseObject*>(link.GetLink(this))) objects.push_back(object);
  }
  return objects;
}

void BaseDocument::SetActiveObject(BaseObject* object) {
  // A null object leaves the selection empty.
  active_.clear();
  AddActiveObject(object);
}

void BaseDocument::AddActiveObject(BaseObject* object) {
  if (!object) return;
  // An object already selected is not added twice.
  for (const BaseLink& link : active_)
    if (link.GetNode() == object) return;
  // Dead links go now, so selecting and freeing objects over a long session stays bounded.
  std::erase_if(active_, [](const BaseLink& link) { return !link.GetNode(); });
  active_.emplace_back(object);
}

Bool BaseDocument::GetActiveObjectsFilter(AtomArray& selection, Bool children, LONG type,
                                          LONG instanceOf) const {
  // The array is emptied first, so on failure it is empty rather than half filled.
  selection.Flush();
  const std::vector<BaseObject*> active = GetActiveObjects();
  const auto isActive = [&](const BaseObject* op) {
    return std::find(active.begin(), active.end(), op) != active.end();
  };
  for (BaseObject* op : active) {
    // NOTOK for `type` or `instanceOf` means no filter on that test.
    if (type != NOTOK && op->GetType() != type) continue;
    if (instanceOf != NOTOK && !op->IsInstanceOf(instanceOf)) continue;
    if (!children) {
      bool belowActive = false;
      for (const BaseObject* up = op->GetUp(); up && !belowActive; up = up->GetUp()) {
        belowActive = isActive(up);
      }
      // With `children` false, an object with any active ancestor drops out: for active A with
      // active child B, only A is kept.
      if (belowActive) continue;
    }
    if (!selection.Append(op)) {
      selection.Flush();
      return false;
    }
  }
  return true;
}

AtomArray* AtomArray::Alloc() {
  return NewObj<AtomArray>(kAtomArrayTag, __LINE__);
}

void AtomArray::Free(AtomArray*& array) {
  DeleteObj(array);
}

Bool AtomArray::Remove(GeListNode* node) {
  for (LONG i = 0; i < nodes_.GetCount(); ++i) {
    // Only the first occurrence of the node is removed.
    if (nodes_[i] == node) return nodes_.Remove(i);
  }
  return false;
}

Bool BaseDocument::StartUndo() {
  // Undo groups do not nest; a second `StartUndo` fails while one is open.
  if (undoOpen_) return false;
  undoOpen_ = true;
  openUndo_.clear();
  return true;
}

Bool BaseDocument::AddUndo(LONG type, BaseList2D* node) {
  if (!undoOpen_ || !node) return false;
  try {
    // The record holds a link, so a freed node reads as null later, and the name as it was when
    // recorded.
    openUndo_.push_back(UndoRecord{type, BaseLink(node), node->GetName()});
  } catch (...) {
    return false;
  }
  return true;
}

Bool BaseDocument::EndUndo() {
  if (!undoOpen_) return false;
  undoOpen_ = false;
  // An empty group closes without leaving a step.
  if (openUndo_.empty()) return true;
  try {
    undo_.push_back(std::move(openUndo_));
  } catch (...) {
    // A failed store drops the group, and the document is closed for undo either way.
    openUndo_.clear();
    return false;
  }
  openUndo_.clear();
  return true;
}
