#include "falloff/triangletree.h"

#include <algorithm>
#include <cmath>

namespace {

// Triangles per leaf: a leaf is split while it holds more.
constexpr LONG kLeafSize = 4;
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

Bool IsFinite(const Vector& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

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

/// The gap between `v` and the interval [low, high] (0 within it), without a branch: the
/// larger of low − v and v − high when positive. Not a number for a coordinate that is not one,
/// which no comparison prunes on.
Real Gap(Real v, Real low, Real high) {
  return std::max(std::max(low - v, v - high), 0.0);
}

/// A lower bound of DistanceSq(p, local) for every point p in the box of `bounds`: each gap is
/// the difference of the same two numbers a point's DistanceSq subtracts, or smaller, so rounding
/// keeps it the smaller.
Real BoxDistanceSq(const SpatialBounds& bounds, const Vector& local) {
  const Real gx = Gap(local.x, bounds.lo.x, bounds.hi.x);
  const Real gy = Gap(local.y, bounds.lo.y, bounds.hi.y);
  const Real gz = Gap(local.z, bounds.lo.z, bounds.hi.z);
  return gx * gx + gy * gy + gz * gz;
}

/// How far `local` lies outside the oriented box of `bounds`, squared (0 inside). Every point of
/// the box lies within [low, high] along each of the orthonormal axes, so its distance from
/// `local`, squared, is at least the sum of the three gaps squared; before rounding, for which
/// the callers leave a margin.
Real OrientedDistanceSq(const SpatialBounds& bounds, const Vector& local) {
  const Real g0 = Gap(Dot(bounds.axes[0], local), bounds.low[0], bounds.high[0]);
  const Real g1 = Gap(Dot(bounds.axes[1], local), bounds.low[1], bounds.high[1]);
  const Real g2 = Gap(Dot(bounds.axes[2], local), bounds.low[2], bounds.high[2]);
  return g0 * g0 + g1 * g1 + g2 * g2;
}

Vector Centre(const Vector& p0, const Vector& p1, const Vector& p2) {
  return (p0 + p1 + p2) / 3.0;
}

}  // namespace

void TriangleTree::Clear() {
  GeFree(triangles_);
  GeFree(nodes_);
  GeFree(scratch_);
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
  // Median splits leave at least (kLeafSize + 1) / 2 triangles in every leaf.
  nodes_ = GeAllocArray<Node>(n / ((kLeafSize + 1) / 2) * 2 + 2, sourceTag, __LINE__);
  if (!triangles_ || !scratch_ || !nodes_) {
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
  if (treeCount_ > 0) BuildNode(0, treeCount_, 1, -1);
  return true;
}

LONG TriangleTree::BuildNode(LONG begin, LONG end, LONG level, LONG parent) {
  const LONG index = nodeCount_++;
  Node node;
  node.parent = parent;
  const Triangle* t = triangles_ + begin;
  node.bounds.Fit(3 * (end - begin), [t](LONG i) {
    const Triangle& tri = t[i / 3];
    return i % 3 == 0 ? tri.p0 : i % 3 == 1 ? tri.p1 : tri.p2;
  });
  for (LONG i = begin; i < end; ++i) {
    node.errorScale = std::max(node.errorScale, triangles_[i].errorScale);
    node.nudge = std::max(node.nudge, triangles_[i].nudge);
  }
  if (end - begin <= kLeafSize || level >= kMaxDepth) {
    node.first = begin;
    node.count = end - begin;
    nodes_[index] = node;
    return index;
  }
  // Split at the median centre along the axis where the centres spread most.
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
  node.first = -1;
  nodes_[index] = node;
  BuildNode(begin, middle, level + 1, index);
  nodes_[index].second = BuildNode(middle, end, level + 1, index);
  return index;
}

Real TriangleTree::Slack(const Node& node, Real localLength, Bool insideTest) {
  const Real error = node.errorScale * (localLength + node.bounds.radius);
  return insideTest ? 3.0 * error + 2.0 * node.nudge : error;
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
  // A node is passed over when everything in it lies beyond the radius, also after the nudge
  // that may bring a triangle nearer (twice over, so that the threshold may still rise by a
  // nudge without a new search), and after the rounding margin of its closest points:
  //   distance · kShrink − Slack > r,
  // compared squared so that no square root is taken per node. Both sides are non-negative, so
  // squaring keeps the comparison; the products round by a few units in the last place, far
  // below what kShrink takes off.
  const Real localLength = Len(local);
  auto beyond = [&](const Node& node, Real distanceSq) {
    const Real limit = r + Slack(node, localLength, insideTest);
    return distanceSq * kShrinkSq > limit * limit;
  };
  LONG nearestLeaf = hint_;
  auto measureLeaf = [&](LONG leaf) {
    const Node& node = nodes_[leaf];
    const Real before = bestBoth_;
    for (LONG i = node.first; i < node.first + node.count; ++i) {
      Measure(triangles_[i], local, insideTest);
    }
    if (bestBoth_ < before) nearestLeaf = leaf;
    update();
  };
  // Measures every triangle below `root` that may lie within the radius, nearer children first.
  struct Pending {
    LONG node;
    Real boxSq;
  };
  Pending stack[kMaxDepth + 1];
  auto walk = [&](LONG root) {
    int top = 0;
    stack[top++] = {root, BoxDistanceSq(nodes_[root].bounds, local)};
    while (top > 0) {
      const Pending pending = stack[--top];
      const Node& node = nodes_[pending.node];
      // The radius may have shrunk since the node was put on the stack; the box bound is
      // cheaper than the oriented one, which is worked out only when the box does not decide.
      if (beyond(node, pending.boxSq) || beyond(node, OrientedDistanceSq(node.bounds, local))) {
        continue;
      }
      if (node.first >= 0) {
        measureLeaf(pending.node);
        continue;
      }
      const LONG first = pending.node + 1, second = node.second;
      const Pending a{first, BoxDistanceSq(nodes_[first].bounds, local)};
      const Pending b{second, BoxDistanceSq(nodes_[second].bounds, local)};
      // The nearer child goes on top, to be searched first.
      const Bool firstNearer = a.boxSq <= b.boxSq;
      const Pending& near = firstNearer ? a : b;
      const Pending& far = firstNearer ? b : a;
      if (!beyond(nodes_[far.node], far.boxSq)) stack[top++] = far;
      if (!beyond(nodes_[near.node], near.boxSq)) stack[top++] = near;
    }
  };
  // The leaf of the last search's nearest triangle comes first: for a position next to the last
  // one it gives a small radius at once. The rest of the tree is then the sibling of each node
  // on the way up from that leaf to the root, each walked in turn: every triangle is measured
  // once, and the nearest ones, around the leaf, early.
  const LONG hint = hint_;
  if (hint < 0) {
    walk(0);
  } else {
    measureLeaf(hint);
    for (LONG child = hint, up = nodes_[hint].parent; up >= 0; child = up, up = nodes_[up].parent) {
      walk(child == up + 1 ? nodes_[up].second : up + 1);
    }
  }
  hint_ = nearestLeaf;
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
