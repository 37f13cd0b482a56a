#include "falloff/triangletree.h"

#include <algorithm>
#include <cmath>

#include "falloff/lanes.h"

namespace {

// Triangles per leaf: a leaf is split while it holds more.
constexpr LONG kLeafSize = 4;
// Halvings of the triangles from the root to a leaf, at most (median splits need fewer than 32).
constexpr int kMaxDepth = 64;
// The rounding of a closest point grows with the coordinates involved and, on the face, with
// how thin the triangle is: its "quality" (the sum of the corner distances from the origin and
// the perimeter, over the smallest height) bounds the ratio. This many units in the last place
// per unit of quality is some sixteen times what the face projection can lose.
constexpr Real kErrorPerQuality = 256.0 * 0x1p-53;
// A triangle thinner than this (or with corners that are not finite) is measured for every
// position instead of being bounded in the tree.
constexpr Real kMaxQuality = 1e8;
// Relative shrink of every bound and relative growth of every radius, for the rounding of
// square roots and of the squared distances compared with them.
constexpr Real kShrink = 1.0 - 1e-12;
constexpr Real kGrow = 1.0 + 1e-12;
// kShrink for squared distances.
constexpr Real kShrinkSq = kShrink * kShrink;
constexpr Real kInfinity = std::numeric_limits<Real>::infinity();

/// The triangle's quality (see kErrorPerQuality): 0 when it has no face (two corners equal, or
/// all on one line), for its closest point then lies on its edges.
Real Quality(const Vector& p0, const Vector& p1, const Vector& p2) {
  if (p0 == p1 || p1 == p2 || p2 == p0) return 0.0;
  const Real doubleArea = Len(Cross(p1 - p0, p2 - p0));
  if (doubleArea == 0.0) return 0.0;
  const Real e0 = Len(p1 - p0), e1 = Len(p2 - p1), e2 = Len(p0 - p2);
  const Real smallestHeight = doubleArea / std::max({e0, e1, e2});
  return (Len(p0) + Len(p1) + Len(p2) + e0 + e1 + e2) / smallestHeight;
}

/// Two slots' values side by side, which the compiler keeps in one register where it can.
typedef Real Pair __attribute__((vector_size(2 * sizeof(Real))));

/// The gap between `v` and the interval [low, high] (0 within it), without a branch: the
/// larger of low − v and v − high when positive. Not a number for a coordinate that is not one,
/// which no comparison prunes on.
Real Gap(Real v, Real low, Real high) {
  const Real below = low - v, above = v - high;
  const Real larger = below < above ? above : below;
  return larger < 0.0 ? 0.0 : larger;
}

/// Whether `size` triangles `level` halvings below the root make a leaf.
Bool IsLeaf(LONG size, LONG level) {
  return size <= kLeafSize || level >= kMaxDepth;
}

/// The nodes TriangleTree::BuildNode makes over `size` triangles `level` halvings below the
/// root. The halves are the same sizes whatever the triangles, so the shape of the tree depends
/// on their number alone.
LONG NodeCount(LONG size, LONG level) {
  LONG nodes = 1;
  if (IsLeaf(size, level)) return nodes;
  for (const LONG half : {size / 2, size - size / 2}) {
    if (IsLeaf(half, level + 1)) continue;
    for (const LONG quarter : {half / 2, half - half / 2}) {
      if (!IsLeaf(quarter, level + 2)) nodes += NodeCount(quarter, level + 2);
    }
  }
  return nodes;
}

Vector Centre(const Vector& p0, const Vector& p1, const Vector& p2) {
  return (p0 + p1 + p2) / 3.0;
}

}  // namespace

TriangleTree::Prism TriangleTree::FitPrism(const Triangle& t) {
  Prism prism;
  const Vector corners[3] = {t.p0, t.p1, t.p2};
  const Vector normal = Cross(t.p1 - t.p0, t.p2 - t.p0);
  const Real length = Len(normal);
  if (!(length > 0.0)) return Prism();
  prism.normal = normal / length;
  const Real d0 = Dot(prism.normal, t.p0), d1 = Dot(prism.normal, t.p1);
  const Real d2 = Dot(prism.normal, t.p2);
  prism.planeLow = std::min({d0, d1, d2});
  prism.planeHigh = std::max({d0, d1, d2});
  for (int e = 0; e < 3; ++e) {
    const Vector& u = corners[e];
    const Vector& v = corners[(e + 1) % 3];
    const Vector& w = corners[(e + 2) % 3];
    // Square to the normal to rounding only when the edge is well away from the normal's
    // direction, as on any triangle with a face; corners (nearly) on one line, whose normal is
    // rounding noise, get no prism.
    Vector out = Cross(v - u, prism.normal);
    const Real outLength = Len(out);
    if (!(outLength > 0.5 * Len(v - u))) return Prism();
    out = out / outLength;
    if (Dot(out, w - u) > 0.0) out = -out;
    prism.edges[e] = out;
    prism.edgeHigh[e] = std::max({Dot(out, u), Dot(out, v), Dot(out, w)});
  }
  return prism;
}

Real TriangleTree::PrismDistanceSq(const Prism& prism, const Vector& local) {
  const Real plane = Gap(Dot(prism.normal, local), prism.planeLow, prism.planeHigh);
  const Real e0 = Dot(prism.edges[0], local) - prism.edgeHigh[0];
  const Real e1 = Dot(prism.edges[1], local) - prism.edgeHigh[1];
  const Real e2 = Dot(prism.edges[2], local) - prism.edgeHigh[2];
  const Real e01 = e0 < e1 ? e1 : e0;
  const Real e012 = e01 < e2 ? e2 : e01;
  const Real across = e012 < 0.0 ? 0.0 : e012;
  return plane * plane + across * across;
}

void TriangleTree::Clear() {
  GeFree(triangles_);
  GeFree(nodes_);
  GeFree(scratch_);
  GeFree(prisms_);
  treeCount_ = triangleCount_ = nodeCount_ = 0;
  scratchCount_ = 0;
  hint_ = -1;
}

Bool TriangleTree::Build(const Vector* points, LONG pointCount, const CPolygon* polygons,
                         LONG polygonCount, const char* sourceTag) {
  Clear();
  LLONG count = 0;
  for (LONG i = 0; i < polygonCount; ++i) {
    if (IsValidPolygon(polygons[i], pointCount)) count += polygons[i].c != polygons[i].d ? 2 : 1;
  }
  if (count == 0) return true;
  if (count > 0x7fffffff) return false;
  const LONG n = static_cast<LONG>(count);
  triangles_ = GeAllocArray<Triangle>(n, sourceTag, __LINE__);
  scratch_ = GeAllocArray<Candidate>(n, sourceTag, __LINE__);
  prisms_ = GeAllocArray<Prism>(n, sourceTag, __LINE__);
  if (!triangles_ || !scratch_ || !prisms_) {
    Clear();
    return false;
  }

  // Triangles the tree can bound from the front, the others from the back.
  LONG front = 0, back = n;
  auto add = [&](const Vector& p0, const Vector& p1, const Vector& p2, LONG polygon, LONG k) {
    const Real quality = Quality(p0, p1, p2);
    const Bool bounded = IsFinite(p0) && IsFinite(p1) && IsFinite(p2) && quality <= kMaxQuality;
    Triangle& t = triangles_[bounded ? front++ : --back];
    t.p0 = p0;
    t.p1 = p1;
    t.p2 = p2;
    t.order = 2 * static_cast<LLONG>(polygon) + k;
    t.polygon = polygon;
    t.nudge = Len(Cross(p1 - p0, p2 - p0) * kNormalNudge) * kGrow;
    t.errorScale = kErrorPerQuality * (quality + 1.0);
  };
  for (LONG i = 0; i < polygonCount; ++i) {
    const CPolygon& poly = polygons[i];
    if (!IsValidPolygon(poly, pointCount)) continue;
    add(points[poly.a], points[poly.b], points[poly.c], i, 0);
    if (poly.c != poly.d) add(points[poly.a], points[poly.c], points[poly.d], i, 1);
  }
  treeCount_ = front;
  triangleCount_ = n;
  smallestNudge_ = kInfinity;
  for (LONG i = 0; i < treeCount_; ++i)
    smallestNudge_ = std::min(smallestNudge_, triangles_[i].nudge);
  if (treeCount_ > 0) {
    nodes_ = GeAllocArray<Node>(NodeCount(treeCount_, 0), sourceTag, __LINE__);
    if (!nodes_) {
      Clear();
      return false;
    }
    BuildNode(0, treeCount_, 0, -1, 0);
  }
  for (LONG i = 0; i < treeCount_; ++i) prisms_[i] = FitPrism(triangles_[i]);
  return true;
}

LONG TriangleTree::Split(LONG begin, LONG end) {
  // At the median centre along the axis where the centres spread most.
  const Triangle* t = triangles_ + begin;
  Vector lo = Centre(t->p0, t->p1, t->p2), hi = lo;
  for (LONG i = begin; i < end; ++i) {
    const Vector c = Centre(triangles_[i].p0, triangles_[i].p1, triangles_[i].p2);
    lo = Vector(std::min(lo.x, c.x), std::min(lo.y, c.y), std::min(lo.z, c.z));
    hi = Vector(std::max(hi.x, c.x), std::max(hi.y, c.y), std::max(hi.z, c.z));
  }
  const Vector extent = hi - lo;
  const int axis = extent.x >= extent.y && extent.x >= extent.z ? 0 : extent.y >= extent.z ? 1 : 2;
  auto key = [axis](const Triangle& tri) {
    const Vector c = Centre(tri.p0, tri.p1, tri.p2);
    return axis == 0 ? c.x : axis == 1 ? c.y : c.z;
  };
  const LONG middle = begin + (end - begin) / 2;
  std::nth_element(triangles_ + begin, triangles_ + middle, triangles_ + end,
                   [&](const Triangle& a, const Triangle& b) { return key(a) < key(b); });
  return middle;
}

LONG TriangleTree::BuildNode(LONG begin, LONG end, LONG level, LONG parent, LONG parentSlot) {
  // The node's slots: the triangles halved, and each half halved again while it is too large
  // for a leaf; a range small enough (or deep enough) is a leaf.
  struct Part {
    LONG begin, end, level;
  };
  Part parts[kWidth];
  int partCount = 0;
  if (IsLeaf(end - begin, level)) {
    parts[partCount++] = {begin, end, level};
  } else {
    const LONG middle = Split(begin, end);
    for (const Part half : {Part{begin, middle, level + 1}, Part{middle, end, level + 1}}) {
      if (IsLeaf(half.end - half.begin, half.level)) {
        parts[partCount++] = half;
      } else {
        const LONG quarter = Split(half.begin, half.end);
        parts[partCount++] = {half.begin, quarter, half.level + 1};
        parts[partCount++] = {quarter, half.end, half.level + 1};
      }
    }
  }
  const LONG index = nodeCount_++;
  Node& node = nodes_[index];
  node = Node();
  node.parent = parent;
  node.parentSlot = parentSlot;
  for (int c = 0; c < kWidth; ++c) {
    // An unused slot is an empty leaf whose bounds hold nothing: every gap is infinite.
    for (int k = 0; k < 3; ++k) {
      node.low[k][c] = kInfinity;
      node.high[k][c] = -kInfinity;
      for (int j = 0; j < 3; ++j) node.axes[k][j][c] = 0.0;
    }
    for (int inside = 0; inside < 2; ++inside) {
      node.slackBase[inside][c] = node.slackPerLength[inside][c] = 0.0;
    }
    node.child[c] = -1;
    node.first[c] = node.count[c] = 0;
  }
  for (int c = 0; c < partCount; ++c) {
    const Part& part = parts[c];
    const Triangle* t = triangles_ + part.begin;
    SpatialBounds bounds;
    bounds.Fit(3 * (part.end - part.begin), [t](LONG i) {
      const Triangle& tri = t[i / 3];
      return i % 3 == 0 ? tri.p0 : i % 3 == 1 ? tri.p1 : tri.p2;
    });
    for (int k = 0; k < 3; ++k) {
      node.axes[k][0][c] = bounds.axes[k].x;
      node.axes[k][1][c] = bounds.axes[k].y;
      node.axes[k][2][c] = bounds.axes[k].z;
      node.low[k][c] = bounds.low[k];
      node.high[k][c] = bounds.high[k];
    }
    Real errorScale = 0.0, nudge = 0.0;
    for (LONG i = part.begin; i < part.end; ++i) {
      errorScale = std::max(errorScale, triangles_[i].errorScale);
      nudge = std::max(nudge, triangles_[i].nudge);
    }
    // The slack for a position at distance L from the origin is the rounding margin of the
    // closest points, errorScale · (L + radius), and under the inside test three times that
    // plus twice the nudge (see Collect); rounded up.
    node.slackBase[0][c] = errorScale * bounds.radius * kGrow;
    node.slackPerLength[0][c] = errorScale;
    node.slackBase[1][c] = (3.0 * errorScale * bounds.radius + 2.0 * nudge) * kGrow;
    node.slackPerLength[1][c] = 3.0 * errorScale * kGrow;
    if (IsLeaf(part.end - part.begin, part.level)) {
      node.first[c] = part.begin;
      node.count[c] = part.end - part.begin;
    } else {
      const LONG child = BuildNode(part.begin, part.end, part.level, index, c);
      nodes_[index].child[c] = child;
    }
  }
  return index;
}

void TriangleTree::Measure(const Triangle& t, const Vector& local, Bool insideTest) const {
  Candidate& c = scratch_[scratchCount_++];
  c.hit = MeasureTriangle(local, t.p0, t.p1, t.p2, insideTest);
  c.order = t.order;
  c.polygon = t.polygon;
  const Real distance = c.hit.distanceSq;
  const Real nudged = c.hit.nudged ? c.hit.nudgedSq : distance;
  // Comparisons with a value that is not a number fail: such a triangle never counts here.
  if (distance < kNoDistance && nudged < kNoDistance) {
    const Real both = distance > nudged ? distance : nudged;
    if (both < bestBoth_) bestBoth_ = both;
  }
}

Real TriangleTree::Collect(const Vector& local, Bool insideTest, Real radius) const {
  scratchCount_ = 0;
  bestBoth_ = kNoDistance;
  for (LONG i = treeCount_; i < triangleCount_; ++i) Measure(triangles_[i], local, insideTest);
  // The radius, worked out again only when the nearest triangles found so far change.
  const Bool shrinking = radius < 0.0;
  Real seenBoth = kNoDistance;
  Real r = shrinking ? kInfinity : radius;
  auto update = [&] {
    if (shrinking && bestBoth_ != seenBoth) {
      seenBoth = bestBoth_;
      r = std::sqrt(bestBoth_) * kGrow;
    }
  };
  if (treeCount_ == 0) {
    update();
    return r;
  }
  // A slot is passed over when everything in it lies beyond the radius, also after the nudge
  // that may bring a triangle nearer (twice over, so that the threshold may still rise by a
  // nudge without a new search), and after the rounding margin of its closest points (which
  // also covers the rounding of the bounds themselves, a few units in the last place):
  //   distance · kShrink − slack > r,
  // compared squared so that no square root is taken per slot. Both sides are non-negative, so
  // squaring keeps the comparison; the products round by a few units in the last place, far
  // below what kShrink takes off.
  const Real localLength = Len(local);
  const int inside = insideTest ? 1 : 0;
  auto slotSlack = [&](const Node& node, int c) {
    return node.slackBase[inside][c] + node.slackPerLength[inside][c] * localLength;
  };
  struct Pending {
    Real distanceSq;  ///< lower bound of the squared distance to the slot's triangles
    Real slack;
    LONG child;  ///< the slot's node, -1 for a leaf
    LONG node;   ///< slot `slot` of node `node`
    int slot;
  };
  auto beyond = [&](const Pending& p) {
    const Real limit = r + p.slack;
    return p.distanceSq * kShrinkSq > limit * limit;
  };
  LONG nearest = hint_;
  // A node puts at most kWidth slots on the stack and takes one off, and a path from the root
  // meets fewer than kMaxDepth nodes.
  Pending stack[kWidth * kMaxDepth];
  int top = 0;
  // Puts the slots of `index` but `skip` on the stack, nearest on top, all that are not beyond.
  auto push = [&](LONG index, int skip) {
    const Node& node = nodes_[index];
    Real distanceSq[kWidth], slack[kWidth];
    Bool beyondSlot[kWidth];
    const Pair x = {local.x, local.x}, y = {local.y, local.y}, z = {local.z, local.z};
    for (int c = 0; c < kWidth; c += 2) {
      // The oriented box: every point of it lies within [low, high] along each of the
      // orthonormal axes, so its squared distance is at least the sum of the three gaps squared
      // (before rounding, which the slack covers).
      Pair oriented = {0.0, 0.0};
      for (int k = 0; k < 3; ++k) {
        const Pair along = LoadLanes<Pair>(node.axes[k][0] + c) * x +
                           LoadLanes<Pair>(node.axes[k][1] + c) * y +
                           LoadLanes<Pair>(node.axes[k][2] + c) * z;
        const Pair g =
            GapLanes(along, LoadLanes<Pair>(node.low[k] + c), LoadLanes<Pair>(node.high[k] + c));
        oriented += g * g;
      }
      const Pair margin = LoadLanes<Pair>(node.slackBase[inside] + c) +
                          LoadLanes<Pair>(node.slackPerLength[inside] + c) * localLength;
      const Pair limit = r + margin;
      const auto far = oriented * kShrinkSq > limit * limit;
      distanceSq[c] = oriented[0];
      distanceSq[c + 1] = oriented[1];
      slack[c] = margin[0];
      slack[c + 1] = margin[1];
      beyondSlot[c] = far[0] != 0;
      beyondSlot[c + 1] = far[1] != 0;
    }
    // The slots left in, farthest first (an unused slot is beyond any finite radius; with none
    // yet it is an empty leaf).
    int order[kWidth];
    int count = 0;
    for (int c = 0; c < kWidth; ++c) {
      if (c == skip || beyondSlot[c]) continue;
      int at = count++;
      while (at > 0 && distanceSq[order[at - 1]] < distanceSq[c]) {
        order[at] = order[at - 1];
        --at;
      }
      order[at] = c;
    }
    for (int i = 0; i < count; ++i) {
      const int c = order[i];
      stack[top++] = Pending{distanceSq[c], slack[c], node.child[c], index, c};
    }
  };
  // Measures the triangles of a leaf, but those whose prism already lies beyond the radius.
  auto measureLeaf = [&](LONG index, int slot) {
    const Node& node = nodes_[index];
    const Real before = bestBoth_;
    const Real slack = slotSlack(node, slot);
    for (LONG i = node.first[slot]; i < node.first[slot] + node.count[slot]; ++i) {
      if (beyond(Pending{PrismDistanceSq(prisms_[i], local), slack, -1, index, slot})) continue;
      Measure(triangles_[i], local, insideTest);
    }
    if (bestBoth_ < before) nearest = index * kWidth + slot;
    update();
  };
  auto walk = [&] {
    while (top > 0) {
      const Pending p = stack[--top];
      // The radius may have shrunk since the slot was put on the stack.
      if (beyond(p)) continue;
      if (p.child >= 0) {
        push(p.child, -1);
      } else {
        measureLeaf(p.node, p.slot);
      }
    }
  };
  if (hint_ < 0) {
    push(0, -1);
    walk();
  } else {
    // The leaf of the last search's nearest triangle comes first: for a position next to the
    // last one it gives a small radius at once. The rest of the tree is then the other slots of
    // each node on the way up from that leaf to the root, walked in turn: every triangle is
    // measured once, and the nearest ones, around the leaf, early.
    LONG index = hint_ / kWidth;
    int slot = static_cast<int>(hint_ % kWidth);
    measureLeaf(index, slot);
    while (index >= 0) {
      push(index, slot);
      walk();
      slot = nodes_[index].parentSlot;
      index = nodes_[index].parent;
    }
  }
  hint_ = nearest;
  return r;
}

void TriangleTree::Search(const Vector& local, Bool insideTest, SurfaceSearch& search) const {
  search = SurfaceSearch();
  if (triangleCount_ == 0) return;
  Real covered = Collect(local, insideTest, -1.0);
  // No triangle at a usable distance: every triangle was measured; the scan over all of them
  // (in their order) is the answer.
  Real threshold = kInfinity;
  if (bestBoth_ < kNoDistance) {
    threshold = std::nextafter(bestBoth_, kInfinity);
    for (;;) {
      // A triangle at or beyond the threshold whose nudged distance falls below it would
      // decide differently depending on its place in the order: move the threshold past it.
      Real past = -1.0;
      for (LONG i = 0; i < scratchCount_; ++i) {
        const TriangleHit& hit = scratch_[i].hit;
        if (hit.nudged && hit.distanceSq >= threshold && hit.nudgedSq < threshold) {
          past = std::max(past, hit.distanceSq);
        }
      }
      if (past < 0.0) break;
      threshold = std::nextafter(past, kInfinity);
      const Real needed = std::sqrt(threshold) * kGrow;
      if (needed > covered + smallestNudge_) covered = Collect(local, insideTest, needed);
    }
  }
  Candidate* end =
      std::remove_if(scratch_, scratch_ + scratchCount_,
                     [threshold](const Candidate& c) { return !(c.hit.distanceSq < threshold); });
  std::sort(scratch_, end,
            [](const Candidate& a, const Candidate& b) { return a.order < b.order; });
  for (const Candidate* c = scratch_; c != end; ++c) OfferTriangle(search, c->hit, c->polygon);
}
