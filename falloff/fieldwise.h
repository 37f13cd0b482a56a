// Fieldwise: a falloff shape whose weight comes from distances to scene objects the user links.
//
// Inner sources have weight 1 on them, outer sources weight 0. Between an inner and an outer
// source the weight falls from 1 to 0 with the ratio of the two distances; with sources of one
// kind only, a distance sets the length of a linear ramp. Polygon objects are measured to their
// surface or vertices, splines to their curve, primitives through their polygon form, every
// other object by its origin (the testers, falloff/*tester.h). In the outer-object mode polygon
// objects and primitives also decide inside and outside: the inner objects fill with full
// weight and the outer object encloses the region outside of which the weight is 0.
#pragma once

#include <array>

#include "falloff/defaulttester.h"
#include "falloff/geometrytester.h"
#include "falloff/kwptfalloff.h"
#include "falloff/primitivetester.h"
#include "falloff/splinetester.h"

// Parameters in the owner's container.
constexpr LONG FIELDWISE_INITIALISED = 10001;       ///< Bool, hidden: first-time defaults written
constexpr LONG FIELDWISE_MODE = 14000;              ///< Long 0: see FieldwiseMode
constexpr LONG FIELDWISE_DISTANCE = 14100;          ///< Real 1000: ramp length with one kind
constexpr LONG FIELDWISE_SPLINE_SAMPLING = 15002;   ///< Real 0.98: coarse step = 1 − value
constexpr LONG FIELDWISE_SPLINE_PRECISION = 15003;  ///< Real 0.998: finest step = 1 − value
constexpr LONG FIELDWISE_BOUNDS_CHECK = 15101;      ///< Bool true, hidden; stored, no effect
constexpr LONG FIELDWISE_USE_POLYGONS = 15102;      ///< Bool true: to polygons, else vertices
constexpr LONG FIELDWISE_ALL_POLYGONS = 15103;      ///< Bool false: every polygon, else nearby
constexpr LONG FIELDWISE_INNER = 20000;             ///< Links 20000 + i, i < 40: inner sources
constexpr LONG FIELDWISE_OUTER_OBJECT = 29999;      ///< Link: the outer object (outer object mode)
constexpr LONG FIELDWISE_OUTER = 30000;             ///< Links 30000 + i, i < 40: outer sources
// Description elements without a value: the spline group (always hidden) and the outer list's
// heading (shown with the outer list).
constexpr LONG FIELDWISE_SPLINE_SEPARATOR = 15001;
constexpr LONG FIELDWISE_OUTER_SEPARATOR = 19999;

/// The stored values of FIELDWISE_MODE.
enum FieldwiseMode : LONG {
  FIELDWISE_MODE_OUTER_OBJECT = 0,  ///< one outer object, with inside and outside tests
  FIELDWISE_MODE_OUTER_LIST = 1,    ///< up to 40 outer sources, no inside and outside tests
};

/// Slots in each source list.
inline constexpr LONG kFieldwiseSlots = 40;

/// The weight from the distance d1 (`inner`) to the nearest inner source and d2 (`outer`) to the
/// nearest outer source (kNoDistance: none of that kind measured), with the ramp length R
/// (`ramp`): 1 − d1 / (d1 + d2) with both; with inner sources only 1 − d1 / (d1 + g), with outer
/// sources only 1 − g / (d2 + g), where g = max(R − d, 0) of the one distance (for R > 0 the
/// ramps 1 − d1/R down to 0 and d2/R up to 1); 0 with neither, and wherever the fraction's
/// denominator is 0.
Real FieldwiseWeight(Real inner, Real outer, Real ramp);

/// Host object types that are measured as splines although they are no spline objects
/// (parametric spline generators).
Bool IsSplineLike(LONG type);
/// Host object types that are measured through their polygon form (parametric primitives).
Bool IsPrimitive(LONG type);

/// The object-source falloff shape.
class Fieldwise : public KWPTFalloff {
 public:
  static constexpr LONG kPluginId = 1029531;

  /// A new instance; null when memory is exhausted.
  static FalloffData* Alloc();

  Fieldwise() : KWPTFalloff("Fieldwise") {}
  ~Fieldwise() override { FreeTesters(); }
  Fieldwise(const Fieldwise&) = delete;
  Fieldwise& operator=(const Fieldwise&) = delete;

  /// Creates the four testers (anew when it holds them) and writes the defaults: mode, ramp
  /// length and spline steps when absent, the rest once, the first time the shape initialises
  /// an owner. False for a null container and when a tester cannot be created.
  Bool Init(FalloffDataData& data, BaseContainer* bc) override;
  /// Reads the sources and parameters (rewriting the lists without rejected sources) and
  /// prepares the testers: spline evaluators and samples, and the copies and indexes of every
  /// polygon object and primitive source. False for a null container and when memory is
  /// exhausted.
  Bool InitFalloff(BaseContainer* bc, FalloffDataData& data) override;
  /// The weight at the falloff-local position `p`; 0 without testers.
  void Sample(const Vector& p, const FalloffDataData& data, Real* result) override;
  /// Releases the spline evaluators, the prepared sources and the testers.
  void FreeFalloff(FalloffDataData& data) override;
  /// True when a parameter, a source link or a source itself (or an object next to it in the
  /// tree) changed since the last call.
  Bool CheckDirty(BaseContainer* bc) override;
  /// Hides the unused host parameters, the unused source slots and the elements of the other
  /// mode.
  Bool GetDVisible(const DescID& id, BaseContainer* bc, BaseContainer* descbc) override;

  /// The nearest distance over the sources handed to the testers since their reset, or
  /// kNoDistance when none was measured. A spline that wins is refined first.
  Real GroupDistance(const Vector& globalPos);
  /// Hands `x` to the tester of its type.
  void Dispatch(const Vector& globalPos, BaseObject* x);

  /// The normalised parameters of the last `ReadParameters`.
  struct Parameters {
    LONG mode = FIELDWISE_MODE_OUTER_OBJECT;
    Real coarseStep = 0.0;
    Real fineStep = 0.0;
    Real distance = 0.0;
    Bool usePolygons = false;
    Bool allPolygons = false;
    constexpr bool operator==(const Parameters&) const = default;
  };
  const Parameters& GetParameters() const { return parameters; }
  /// The sources as the last `ReadLinks` accepted them (null: empty slot, or the object is gone).
  BaseObject* InnerLink(LONG i) const { return static_cast<BaseObject*>(innerLinks[i].GetNode()); }
  BaseObject* OuterLink(LONG i) const { return static_cast<BaseObject*>(outerLinks[i].GetNode()); }
  BaseObject* OuterObject() const { return static_cast<BaseObject*>(outerObject.GetNode()); }
  LONG LastInner() const { return lastInner; }
  LONG LastOuter() const { return lastOuter; }

 private:
  // The lists are kept as links, which resolve to nothing once their object is freed: a new
  // object made where a freed one was is never mistaken for it.
  using Links = std::array<BaseLink, kFieldwiseSlots>;

  /// Reads and normalises the parameters and writes the spline settings back.
  void ReadParameters(BaseContainer& bc);
  /// Reads the source lists, refusing an object that is already in use (with a notice; the
  /// slot keeps what it held), and writes the lists back.
  void ReadLinks(BaseContainer& bc);
  /// Shows the notice that `x` is used already.
  void RefuseDuplicate(const BaseObject* x) const;
  /// Prepares the testers' copies and indexes of the polygon and primitive sources.
  Bool PrepareSources();
  /// The outer object's distance in the outer object mode (kNoDistance when it has none).
  Real OuterObjectDistance(const Vector& globalPos);
  Bool HasTesters() const {
    return defaultTester && geometryTester && splineTester && primitiveTester;
  }
  void FreeTesters();

  Links innerLinks{};
  Links outerLinks{};
  BaseLink outerObject;
  LONG lastInner = 0;
  LONG lastOuter = 0;
  Parameters parameters;
  // What `CheckDirty` saw last.
  Links innerSnapshot{};
  Links outerSnapshot{};
  BaseLink outerObjectSnapshot;
  Parameters parameterSnapshot;

  DefaultTester* defaultTester = nullptr;
  GeometryTester* geometryTester = nullptr;
  SplineTester* splineTester = nullptr;
  PrimitiveTester* primitiveTester = nullptr;
};
