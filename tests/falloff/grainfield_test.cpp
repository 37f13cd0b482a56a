#include "falloff/grainfield.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "deformers/quillform/kwtwirl.h"
#include "falloff/mergefield.h"
#include "kwtest_plugins.h"
#include "shape_fixture.h"

namespace {

using kwtest::DragCase;
using kwtest::ShapePtr;

struct FalloffDeleter {
  void operator()(C4D_Falloff* falloff) const { C4D_Falloff::Free(falloff); }
};
using FalloffPtr = std::unique_ptr<C4D_Falloff, FalloffDeleter>;

bool SameBits(Real a, Real b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

constexpr Real kRadius = 100.0;

/// A Grainfield owner linking a sphere falloff object (radius 100, ramping over the outer
/// half, so weights 1 inside 50, 0 outside 100, in between in the transition zone).
class GrainfieldTest : public kwtest::PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    falloff.reset(C4D_Falloff::Alloc());
    ASSERT_NE(falloff, nullptr);
    sphere = AddFalloffObject(FALLOFF_MODE_SPHERE);
    ASSERT_NE(sphere, nullptr);
    sphere->GetDataInstance()->SetVector(FALLOFF_SIZE, Vector(kRadius));
    sphere->GetDataInstance()->SetReal(FALLOFF_FALLOFF, 0.5);
    owner = AddOwner(sphere);
    ASSERT_NE(owner, nullptr);
  }
  void TearDown() override {
    falloff.reset();
    PluginTest::TearDown();
  }

  BaseObject* AddFalloffObject(LONG mode, const Vector& position = {}) {
    return kwtest::AddFalloffObject(doc, mode, position);
  }

  /// A falloff object whose shape is Grainfield, linking `source` (may be null).
  BaseObject* AddOwner(BaseList2D* source) {
    BaseObject* op = AddFalloffObject(Grainfield::kPluginId);
    if (op && source) op->GetDataInstance()->SetLink(GRAINFIELD_SOURCE, source);
    return op;
  }

  BaseContainer& Params() { return *owner->GetDataInstance(); }

  /// The owner's raw shape results at the global positions, after a fresh preparation.
  std::vector<Real> Weights(const std::vector<Vector>& at) {
    EXPECT_TRUE(falloff->InitFalloff(owner->GetDataInstance(), doc, owner));
    std::vector<Real> w;
    for (const Vector& p : at) w.push_back(falloff->SampleRaw(p));
    return w;
  }

  /// The sphere's own weights at the positions: what the linked falloff gives.
  std::vector<Real> SphereWeights(const std::vector<Vector>& at) {
    FalloffPtr plain(C4D_Falloff::Alloc());
    EXPECT_TRUE(plain && plain->InitFalloff(sphere->GetDataInstance(), doc, sphere));
    std::vector<Real> w;
    for (const Vector& p : at) {
      Real v = -1.0;
      plain->Sample(p, &v);
      w.push_back(v);
    }
    return w;
  }

  /// Positions from the sphere's centre outwards past its surface, in several directions,
  /// around `centre`.
  static std::vector<Vector> Ray(const Vector& centre = {}) {
    std::vector<Vector> at;
    const Vector directions[] = {{1, 0, 0}, {0, 0.6, 0.8}, {-0.48, 0.6, -0.64}};
    for (const Vector& d : directions) {
      for (Real r = 0.0; r <= 1.3 * kRadius; r += 2.5) at.push_back(centre + d * r);
    }
    return at;
  }

  FalloffPtr falloff;
  BaseObject* sphere = nullptr;
  BaseObject* owner = nullptr;
};

// ---- The weight rule -----------------------------------------------------------------------

TEST(GrainfieldKernels, WeightRule) {
  // Worked examples: the noise pushes most at 0.5, less towards the ends.
  EXPECT_DOUBLE_EQ(GrainfieldWeight(0.5, 0.5, 1.0), 0.75);
  EXPECT_DOUBLE_EQ(GrainfieldWeight(0.25, 0.5, 1.0), 0.3125);
  for (Real amount : {0.5, 3.0, -2.0, 1e300}) {
    for (Real n : {0.0, 0.37, 1.0}) {
      EXPECT_TRUE(SameBits(GrainfieldWeight(0.0, amount, n), 0.0)) << amount << " " << n;
      EXPECT_TRUE(SameBits(GrainfieldWeight(1.0, amount, n), 1.0)) << amount << " " << n;
    }
  }
  for (Real w : {0.1, 0.5, 0.83}) EXPECT_EQ(GrainfieldWeight(w, 0.0, 0.9), w);
}

TEST(GrainfieldKernels, NoiseTypeAndPosition) {
  struct Case {
    LONG stored;
    LONG type;
  };
  for (const Case c :
       {Case{101013, 13}, Case{101002, 2}, Case{101033, 33}, Case{101001, 1}, Case{101000, 1},
        Case{101034, 1}, Case{0, 1}, Case{13, 1}, Case{-2147483647 - 1, 1}, Case{2147483647, 1}}) {
    EXPECT_EQ(GrainfieldNoiseType(c.stored), c.type) << c.stored;
  }
  EXPECT_EQ(GrainfieldNoisePosition(Vector(10, -4, 6), Vector(2, 0, -2), 4.0), Vector(3, -1, 1));
  EXPECT_EQ(GrainfieldNoisePosition(Vector(10, -4, 6), Vector(2, 0, -2), 0.0), Vector());
}

// Weights 0 and 1 of the linked falloff stay exactly 0 and 1 for every noise type and any
// amount; the transition zone moves.
TEST_F(GrainfieldTest, EndsOfTheLinkedFalloffStay) {
  const std::vector<Vector> at = Ray();
  const std::vector<Real> linked = SphereWeights(at);
  for (LONG type = 1; type <= 33; ++type) {
    for (Real amount : {0.5, 4.0, -1.5}) {
      Params().SetLong(GRAINFIELD_NOISE_TYPE, GRAINFIELD_NOISE_TYPE_BASE + type);
      Params().SetReal(GRAINFIELD_AMOUNT, amount);
      Params().SetReal(GRAINFIELD_SCALE, 7.0);
      const std::vector<Real> w = Weights(at);
      int moved = 0;
      for (size_t i = 0; i < at.size(); ++i) {
        if (linked[i] == 0.0 || linked[i] == 1.0) {
          EXPECT_TRUE(SameBits(w[i], linked[i])) << type << " at " << i;
        } else if (w[i] != linked[i]) {
          ++moved;
        }
      }
      EXPECT_GT(moved, 10) << "type " << type << ", amount " << amount;
    }
  }
}

// The noise term scales with the amount: amount 0 gives the linked weight exactly, twice
// the amount twice the departure from it.
TEST_F(GrainfieldTest, DepartureIsLinearInTheAmount) {
  const std::vector<Vector> at = Ray();
  const std::vector<Real> linked = SphereWeights(at);
  Params().SetLong(GRAINFIELD_NOISE_TYPE, GRAINFIELD_NOISE_TYPE_BASE + 8);
  Params().SetReal(GRAINFIELD_SCALE, 20.0);
  Params().SetReal(GRAINFIELD_AMOUNT, 0.0);
  const std::vector<Real> none = Weights(at);
  for (size_t i = 0; i < at.size(); ++i) EXPECT_TRUE(SameBits(none[i], linked[i])) << i;

  Params().SetReal(GRAINFIELD_AMOUNT, 0.3);
  const std::vector<Real> single = Weights(at);
  Params().SetReal(GRAINFIELD_AMOUNT, 0.6);
  const std::vector<Real> twice = Weights(at);
  Params().SetReal(GRAINFIELD_AMOUNT, -0.3);
  const std::vector<Real> negative = Weights(at);
  for (size_t i = 0; i < at.size(); ++i) {
    EXPECT_NEAR(twice[i] - linked[i], 2.0 * (single[i] - linked[i]), 1e-14) << i;
    EXPECT_NEAR(negative[i] - linked[i], -(single[i] - linked[i]), 1e-14) << i;
  }
}

// Scale 0 collapses the pattern to one value: positions with the same linked weight get the
// same result whatever their direction; with a scale they do not.
TEST_F(GrainfieldTest, ScaleZeroGivesConstantNoise) {
  const Vector directions[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {0.6, -0.8, 0}};
  std::vector<Vector> at;
  for (const Vector& d : directions) at.push_back(d * 71.0);
  auto spread = [](const std::vector<Real>& w) {
    return *std::max_element(w.begin(), w.end()) - *std::min_element(w.begin(), w.end());
  };
  Params().SetReal(GRAINFIELD_SCALE, 0.0);
  std::vector<Real> w = Weights(at);
  EXPECT_LT(spread(w), 1e-12);
  EXPECT_GT(std::abs(w[0] - SphereWeights(at)[0]), 1e-3) << "the constant noise still roughens";

  Params().SetReal(GRAINFIELD_SCALE, 10.0);
  EXPECT_GT(spread(Weights(at)), 1e-3);
}

// Local space: the pattern travels with the linked object (moved and turned, the weights
// follow it). Global space: the pattern stays in the world; moving the object and shifting
// the offset back gives the old weights.
TEST_F(GrainfieldTest, SpaceDecidesWhetherThePatternTravels) {
  // Only the transition zone, where the noise shows.
  std::vector<Vector> at;
  for (const Vector& p : Ray()) {
    if (Len(p) > 0.5 * kRadius && Len(p) < kRadius) at.push_back(p);
  }
  Params().SetReal(GRAINFIELD_SCALE, 15.0);
  const Vector move(37.5, -12.25, 80.0);
  // A quarter turn about Y and the move.
  const Matrix placed(move, Vector(0, 0, -1), Vector(0, 1, 0), Vector(1, 0, 0));
  std::vector<Vector> carried;
  for (const Vector& p : at) carried.push_back(placed * p);

  for (LONG space : {GRAINFIELD_SPACE_LOCAL, GRAINFIELD_SPACE_GLOBAL}) {
    SCOPED_TRACE(space);
    sphere->SetMg(Matrix());
    Params().SetLong(GRAINFIELD_SPACE, space);
    Params().SetVector(GRAINFIELD_OFFSET, Vector());
    const std::vector<Real> before = Weights(at);
    sphere->SetMg(placed);
    const std::vector<Real> after = Weights(carried);
    int same = 0;
    for (size_t i = 0; i < at.size(); ++i) same += std::abs(after[i] - before[i]) < 1e-12;
    if (space == GRAINFIELD_SPACE_LOCAL) {
      EXPECT_EQ(same, static_cast<int>(at.size()));
    } else {
      EXPECT_LT(same, static_cast<int>(at.size()) / 4);
    }
  }

  // Global space, moved without turning, with the offset taking the move back.
  sphere->SetMg(Matrix());
  Params().SetLong(GRAINFIELD_SPACE, GRAINFIELD_SPACE_GLOBAL);
  Params().SetVector(GRAINFIELD_OFFSET, Vector());
  const std::vector<Real> before = Weights(at);
  sphere->SetMg(Matrix(move, Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)));
  Params().SetVector(GRAINFIELD_OFFSET, -move);
  std::vector<Vector> shifted;
  for (const Vector& p : at) shifted.push_back(p + move);
  const std::vector<Real> after = Weights(shifted);
  for (size_t i = 0; i < at.size(); ++i) EXPECT_NEAR(after[i], before[i], 1e-12) << i;
}

// The scale divides the coordinates: a sphere twice the size sampled at twice the distance,
// with twice the scale, gives the same weights (local space, sphere at the origin).
TEST_F(GrainfieldTest, ScaleSizesThePattern) {
  const std::vector<Vector> at = Ray();
  Params().SetReal(GRAINFIELD_SCALE, 12.0);
  const std::vector<Real> small = Weights(at);
  sphere->GetDataInstance()->SetVector(FALLOFF_SIZE, Vector(2 * kRadius));
  Params().SetReal(GRAINFIELD_SCALE, 24.0);
  std::vector<Vector> doubled;
  for (const Vector& p : at) doubled.push_back(p * 2.0);
  const std::vector<Real> large = Weights(doubled);
  for (size_t i = 0; i < at.size(); ++i) EXPECT_NEAR(large[i], small[i], 1e-12) << i;
}

// Each weight is the plain rule applied to the linked weight and the noise at the noise
// position, bit for bit, including where Sample skips the noise (weights 0 and 1); and the
// same scene gives the same bits run after run.
TEST_F(GrainfieldTest, WeightsAreThePlainRuleAndRepeatable) {
  const Vector move(10, 20, -5);
  sphere->SetMg(Matrix(move, Vector(0.8, 0, -0.6), Vector(0, 1, 0), Vector(0.6, 0, 0.8)));
  Params().SetLong(GRAINFIELD_NOISE_TYPE, GRAINFIELD_NOISE_TYPE_BASE + 3);
  Params().SetReal(GRAINFIELD_SCALE, 9.0);
  Params().SetReal(GRAINFIELD_OCTAVES, 3.0);
  Params().SetReal(GRAINFIELD_AMOUNT, 0.8);
  Params().SetVector(GRAINFIELD_OFFSET, Vector(1.5, -3, 0.25));
  const std::vector<Vector> at = Ray(move);
  const std::vector<Real> linked = SphereWeights(at);
  const std::vector<Real> w = Weights(at);

  C4DNoise* noise = C4DNoise::Alloc(kGrainfieldNoiseSeed);
  ASSERT_NE(noise, nullptr);
  ASSERT_TRUE(noise->InitFbm(3, 2.0, 0.5));
  const Matrix toLocal = InvertMatrix(sphere->GetMg());
  for (size_t i = 0; i < at.size(); ++i) {
    const Real n =
        noise->Noise(3, false, GrainfieldNoisePosition(toLocal * at[i], Vector(1.5, -3, 0.25), 9.0),
                     0.0, 3.0, false, 0.25, 0.25, 0);
    EXPECT_TRUE(SameBits(w[i], GrainfieldWeight(linked[i], 0.8, n))) << i;
  }
  C4DNoise::Free(noise);

  // Again with a new falloff service, and once more with the first one prepared again.
  FalloffPtr again(C4D_Falloff::Alloc());
  ASSERT_TRUE(again && again->InitFalloff(owner->GetDataInstance(), doc, owner));
  for (size_t i = 0; i < at.size(); ++i) EXPECT_TRUE(SameBits(again->SampleRaw(at[i]), w[i]));
  EXPECT_EQ(Weights(at), w);
}

// The fractal types whose octave weights the shape prepares use only whole octaves; the other
// fractal types blend in a fraction of the next octave.
TEST_F(GrainfieldTest, PreparedTypesUseWholeOctaves) {
  const std::vector<Vector> at = Ray();
  Params().SetReal(GRAINFIELD_SCALE, 30.0);
  for (LONG type : {3, 8, 9, 21}) {
    Params().SetLong(GRAINFIELD_NOISE_TYPE, GRAINFIELD_NOISE_TYPE_BASE + type);
    Params().SetReal(GRAINFIELD_OCTAVES, 4.0);
    const std::vector<Real> whole = Weights(at);
    Params().SetReal(GRAINFIELD_OCTAVES, 4.6);
    const std::vector<Real> fraction = Weights(at);
    EXPECT_EQ(whole == fraction, GrainfieldPreparesFbm(type)) << type;
  }
  // Octave counts that are not numbers, or huge, still prepare and sample.
  Params().SetLong(GRAINFIELD_NOISE_TYPE, GRAINFIELD_NOISE_TYPE_BASE + 8);
  for (Real octaves : {std::numeric_limits<Real>::quiet_NaN(), -3.0, 1e300}) {
    for (Real v : Weights(at)) EXPECT_TRUE(v >= 0.0 && v <= 1.0) << octaves;
  }
}

// ---- Links ---------------------------------------------------------------------------------

// Any object with a falloff may be linked by a stored link: a falloff object, or a deformer,
// whose own falloff settings then apply.
TEST_F(GrainfieldTest, LinksADeformersFalloff) {
  BaseObject* twirl = BaseObject::Alloc(ID_KWTWIRL);
  ASSERT_NE(twirl, nullptr);
  doc->InsertObject(twirl, nullptr, nullptr);
  BaseContainer* tc = twirl->GetDataInstance();
  tc->SetLong(FALLOFF_MODE, FALLOFF_MODE_SPHERE);
  tc->SetVector(FALLOFF_SIZE, Vector(kRadius));
  tc->SetReal(FALLOFF_FALLOFF, 0.5);
  const std::vector<Real> throughSphere = Weights(Ray());
  Params().SetLink(GRAINFIELD_SOURCE, twirl);
  EXPECT_EQ(Weights(Ray()), throughSphere);
  EXPECT_EQ(Params().GetLink(GRAINFIELD_SOURCE, nullptr), twirl);
}

// A link the drag check would refuse can still arrive (a scene file, a script): preparing
// removes it, and every weight is 0.
TEST_F(GrainfieldTest, PreparingRemovesRefusedLinks) {
  const std::vector<Vector> at = Ray();
  BaseObject* otherGrainfield = AddOwner(sphere);
  ASSERT_NE(otherGrainfield, nullptr);
  BaseTag* tag = sphere->MakeTag(Tvertexmap);
  ASSERT_NE(tag, nullptr);
  for (BaseList2D* refused : {static_cast<BaseList2D*>(otherGrainfield),
                              static_cast<BaseList2D*>(owner), static_cast<BaseList2D*>(tag)}) {
    Params().SetLink(GRAINFIELD_SOURCE, refused);
    for (Real v : Weights(at)) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(Params().GetLink(GRAINFIELD_SOURCE, nullptr), nullptr);
    EXPECT_EQ(Params().GetType(GRAINFIELD_SOURCE), DataType::Link);
  }
  // Nothing linked at all: 0 as well, and the empty link stays.
  for (Real v : Weights(at)) EXPECT_EQ(v, 0.0);
  // A link to a freed object reads as none.
  Params().SetLink(GRAINFIELD_SOURCE, sphere);
  BaseObject::Free(sphere);
  for (Real v : Weights(at)) EXPECT_EQ(v, 0.0);
}

// A Grainfield linking a Mergefield whose link leads back to the Grainfield's owner: the
// preparation ends, and sampling gives a weight.
TEST_F(GrainfieldTest, LinkCycleThroughMergefieldEnds) {
  BaseObject* merge = AddFalloffObject(Mergefield::kPluginId);
  ASSERT_NE(merge, nullptr);
  merge->GetDataInstance()->SetLink(MERGEFIELD_LINK_A, owner);
  merge->GetDataInstance()->SetLink(MERGEFIELD_LINK_B, sphere);
  merge->GetDataInstance()->SetLong(MERGEFIELD_OPERATION, MERGEFIELD_OPERATION_ADD);
  Params().SetLink(GRAINFIELD_SOURCE, merge);
  for (Real v : Weights(Ray())) EXPECT_TRUE(v >= 0.0 && v <= 1.0);
  EXPECT_EQ(Params().GetLink(GRAINFIELD_SOURCE, nullptr), merge);
}

class GrainfieldDrag : public GrainfieldTest, public ::testing::WithParamInterface<DragCase> {};

TEST_P(GrainfieldDrag, ChecksTypeAndOwnShape) {
  kwtest::ExpectDragResult(Grainfield::Alloc, doc, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Table, GrainfieldDrag,
    ::testing::Values(
        DragCase{"SphereFalloffObject", Ofalloff, FALLOFF_MODE_SPHERE, GRAINFIELD_SOURCE, true},
        DragCase{"MergefieldObject", Ofalloff, Mergefield::kPluginId, GRAINFIELD_SOURCE, true},
        DragCase{"GrainfieldObject", Ofalloff, Grainfield::kPluginId, GRAINFIELD_SOURCE, false},
        DragCase{"NotAFalloffObject", Onull, FALLOFF_MODE_SPHERE, GRAINFIELD_SOURCE, false},
        DragCase{"Deformer", ID_KWTWIRL, FALLOFF_MODE_SPHERE, GRAINFIELD_SOURCE, false},
        DragCase{"NoNode", 0, 0, GRAINFIELD_SOURCE, false},
        // Not the link field: the host's default answer stays.
        DragCase{"OtherField", Onull, 0, GRAINFIELD_SCALE, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Parameters, dirty checks, description ---------------------------------------------------

TEST_F(GrainfieldTest, InitWritesOnlyMissingDefaults) {
  ShapePtr shape(Grainfield::Alloc());
  ASSERT_NE(shape, nullptr);
  FalloffDataData data;
  EXPECT_FALSE(shape->Init(data, nullptr));
  EXPECT_FALSE(shape->InitFalloff(nullptr, data));

  BaseContainer empty;
  ASSERT_TRUE(shape->Init(data, &empty));
  EXPECT_EQ(empty.GetType(GRAINFIELD_SOURCE), DataType::Link);
  EXPECT_EQ(empty.GetLink(GRAINFIELD_SOURCE, nullptr), nullptr);
  EXPECT_EQ(empty.GetLong(GRAINFIELD_NOISE_TYPE), 101013);
  EXPECT_EQ(empty.GetReal(GRAINFIELD_SCALE), 1.0);
  EXPECT_EQ(empty.GetReal(GRAINFIELD_AMOUNT), 0.5);
  EXPECT_EQ(empty.GetReal(GRAINFIELD_OCTAVES), 5.0);
  EXPECT_EQ(empty.GetType(GRAINFIELD_SPACE), DataType::Long);
  EXPECT_EQ(empty.GetLong(GRAINFIELD_SPACE), 0);
  EXPECT_EQ(empty.GetType(GRAINFIELD_OFFSET), DataType::Vector);
  EXPECT_EQ(empty.GetVector(GRAINFIELD_OFFSET), Vector());
  EXPECT_EQ(empty.GetType(GRAINFIELD_RESERVED), DataType::Real);
  EXPECT_EQ(empty.GetReal(FALLOFF_STRENGTH), 1.0);

  BaseContainer user;
  user.SetLink(GRAINFIELD_SOURCE, sphere);
  user.SetLong(GRAINFIELD_NOISE_TYPE, 101027);
  user.SetReal(GRAINFIELD_SCALE, 4.0);
  user.SetReal(GRAINFIELD_AMOUNT, 0.1);
  user.SetReal(GRAINFIELD_OCTAVES, 2.0);
  user.SetLong(GRAINFIELD_SPACE, 1);
  user.SetVector(GRAINFIELD_OFFSET, Vector(1, 2, 3));
  user.SetReal(GRAINFIELD_RESERVED, 7.0);
  user.SetReal(FALLOFF_STRENGTH, 0.3);  // the shape's strength is fixed at 1 every time
  const BaseContainer kept = user;
  ASSERT_TRUE(shape->Init(data, &user));
  for (LONG id : {GRAINFIELD_NOISE_TYPE, GRAINFIELD_SPACE}) {
    EXPECT_EQ(user.GetLong(id), kept.GetLong(id)) << id;
  }
  for (LONG id : {GRAINFIELD_SCALE, GRAINFIELD_AMOUNT, GRAINFIELD_OCTAVES, GRAINFIELD_RESERVED}) {
    EXPECT_EQ(user.GetReal(id), kept.GetReal(id)) << id;
  }
  EXPECT_EQ(user.GetVector(GRAINFIELD_OFFSET), Vector(1, 2, 3));
  EXPECT_EQ(user.GetLink(GRAINFIELD_SOURCE, nullptr), sphere);
  EXPECT_EQ(user.GetReal(FALLOFF_STRENGTH), 1.0);
}

TEST_F(GrainfieldTest, CheckDirtySeesTheLinkAndTheNoiseType) {
  ShapePtr shape(Grainfield::Alloc());
  ASSERT_NE(shape, nullptr);
  FalloffDataData data;
  BaseContainer bc;
  ASSERT_TRUE(shape->Init(data, &bc));
  EXPECT_FALSE(shape->CheckDirty(&bc)) << "nothing linked, nothing changed";
  EXPECT_FALSE(shape->CheckDirty(nullptr));

  bc.SetLink(GRAINFIELD_SOURCE, sphere);
  EXPECT_TRUE(shape->CheckDirty(&bc)) << "link set";
  EXPECT_FALSE(shape->CheckDirty(&bc));

  sphere->SetMg(Matrix(Vector(5, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)));
  EXPECT_TRUE(shape->CheckDirty(&bc)) << "linked object moved";
  EXPECT_FALSE(shape->CheckDirty(&bc));

  sphere->GetDataInstance()->SetReal(FALLOFF_FALLOFF, 0.2);
  EXPECT_TRUE(shape->CheckDirty(&bc)) << "linked falloff changed";
  EXPECT_FALSE(shape->CheckDirty(&bc));

  bc.SetLong(GRAINFIELD_NOISE_TYPE, 101021);
  EXPECT_TRUE(shape->CheckDirty(&bc)) << "noise type changed";
  EXPECT_FALSE(shape->CheckDirty(&bc));

  bc.SetReal(GRAINFIELD_AMOUNT, 0.9);
  EXPECT_FALSE(shape->CheckDirty(&bc)) << "the owner's own parameters are the host's to see";

  // The host initialises and prepares the shape before every evaluation; that alone is no
  // change, or every evaluation would make the next one necessary.
  ASSERT_TRUE(shape->Init(data, &bc));
  ASSERT_TRUE(shape->InitFalloff(&bc, data));
  shape->FreeFalloff(data);
  EXPECT_FALSE(shape->CheckDirty(&bc));

  BaseObject::Free(sphere);
  EXPECT_TRUE(shape->CheckDirty(&bc)) << "linked object freed";
  EXPECT_FALSE(shape->CheckDirty(&bc));
}

TEST_F(GrainfieldTest, DescriptionShowsOnlyWhatIsUsed) {
  ShapePtr shape(Grainfield::Alloc());
  ASSERT_NE(shape, nullptr);
  BaseContainer bc;
  kwtest::ExpectUnusedHostParametersHidden(
      *shape, bc,
      {GRAINFIELD_SOURCE, GRAINFIELD_NOISE_TYPE, GRAINFIELD_SCALE, GRAINFIELD_AMOUNT,
       GRAINFIELD_SPACE, GRAINFIELD_OFFSET, GRAINFIELD_RESERVED});
  // The octaves follow the chosen type: shown for the fractal sums only.
  for (LONG type = 1; type <= 33; ++type) {
    bc.SetLong(GRAINFIELD_NOISE_TYPE, GRAINFIELD_NOISE_TYPE_BASE + type);
    EXPECT_EQ(shape->GetDVisible(DescID(GRAINFIELD_OCTAVES), &bc, nullptr),
              C4DNoise::HasOctaves(type))
        << type;
  }
  // Without a container, the type of the last preparation decides.
  FalloffDataData data;
  bc.SetLong(GRAINFIELD_NOISE_TYPE, GRAINFIELD_NOISE_TYPE_BASE + 13);
  ASSERT_TRUE(shape->Init(data, &bc) && shape->InitFalloff(&bc, data));
  EXPECT_FALSE(shape->GetDVisible(DescID(GRAINFIELD_OCTAVES), nullptr, nullptr));
  bc.SetLong(GRAINFIELD_NOISE_TYPE, GRAINFIELD_NOISE_TYPE_BASE + 8);
  ASSERT_TRUE(shape->InitFalloff(&bc, data));
  EXPECT_TRUE(shape->GetDVisible(DescID(GRAINFIELD_OCTAVES), nullptr, nullptr));
  shape->FreeFalloff(data);

  // Through the host: the owner's description marks the hidden entries.
  Description description;
  ASSERT_TRUE(falloff->AddFalloffToDescription(&description, &Params()));
  const Description::Entry* octaves = description.Find(GRAINFIELD_OCTAVES);
  ASSERT_NE(octaves, nullptr);
  EXPECT_TRUE(octaves->bc.GetBool(DESC_HIDE));  // the default type 13 has no octaves
  ASSERT_NE(description.Find(GRAINFIELD_RESERVED), nullptr);
  EXPECT_TRUE(description.Find(GRAINFIELD_RESERVED)->bc.GetBool(DESC_HIDE));
  EXPECT_FALSE(description.Find(GRAINFIELD_AMOUNT)->bc.GetBool(DESC_HIDE));
}

// ---- Memory exhausted ----------------------------------------------------------------------

TEST_F(GrainfieldTest, AllocatorFailsCleanly) {
  // The instance and its falloff service each come from the host allocator.
  EXPECT_GE(kwtest::CountAllocatorFailures(Grainfield::Alloc), 2);
}

// Every allocation of a preparation may fail: the shape and its falloff service, the linked
// object's shape, the noise generator. The preparation then reports false, or succeeds with
// the linked weight unroughened when only the generator is missing; the link stays; nothing
// leaks.
TEST_F(GrainfieldTest, PreparationFailsCleanly) {
  // The linked object is itself a Mergefield, so preparing it allocates too.
  BaseObject* merge = AddFalloffObject(Mergefield::kPluginId);
  ASSERT_NE(merge, nullptr);
  merge->GetDataInstance()->SetLink(MERGEFIELD_LINK_A, sphere);
  merge->GetDataInstance()->SetLong(MERGEFIELD_OPERATION, MERGEFIELD_OPERATION_ADD);
  Params().SetLink(GRAINFIELD_SOURCE, merge);
  const std::vector<Vector> at = Ray();
  const std::vector<Real> linked = SphereWeights(at);
  const std::vector<Real> full = Weights(at);
  ASSERT_NE(full, linked);

  int failures = 0;
  int unroughened = 0;
  for (LLONG n = 1;; ++n) {
    const LLONG liveBefore = kwhost::memory::LiveBlocks();
    FalloffPtr fresh(C4D_Falloff::Alloc());
    ASSERT_NE(fresh, nullptr);
    kwhost::memory::FailAllocation(n);
    const Bool prepared = fresh->InitFalloff(owner->GetDataInstance(), doc, owner);
    kwhost::memory::FailAllocation(0);
    EXPECT_EQ(Params().GetLink(GRAINFIELD_SOURCE, nullptr), merge) << n;
    std::vector<Real> w;
    for (const Vector& p : at) w.push_back(fresh->SampleRaw(p));
    if (!prepared) {
      ++failures;
      for (Real v : w) EXPECT_EQ(v, 0.0) << n;
    } else if (w != full) {
      ++unroughened;
      EXPECT_EQ(w, linked) << n;
    }
    fresh.reset();
    EXPECT_EQ(kwhost::memory::LiveBlocks(), liveBefore) << n;
    if (prepared && w == full) break;
    ASSERT_LT(n, 50);
  }
  EXPECT_GE(failures, 3);
  EXPECT_EQ(unroughened, 1) << "the noise generator is the last allocation";
}

TEST_F(GrainfieldTest, NoiseGeneratorLivesForOnePreparation) {
  const LLONG before = kwhost::memory::LiveBlocks("host\\noise");
  ASSERT_TRUE(falloff->InitFalloff(owner->GetDataInstance(), doc, owner));
  EXPECT_EQ(kwhost::memory::LiveBlocks("host\\noise"), before + 1);
  ASSERT_TRUE(falloff->InitFalloff(owner->GetDataInstance(), doc, owner));
  EXPECT_EQ(kwhost::memory::LiveBlocks("host\\noise"), before + 1) << "the old one released";
  falloff.reset();
  EXPECT_EQ(kwhost::memory::LiveBlocks("host\\noise"), before);
}

}  // namespace
