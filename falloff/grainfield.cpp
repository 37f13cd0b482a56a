#include "falloff/grainfield.h"

#include <algorithm>

#include "deformers/common/kw_geometry.h"

namespace {

// What the shape hands the noise besides the type, position and octaves: a volume pattern, no
// time, no folding, the host's usual filter settings, no repetition.
constexpr Bool kTwoDimensional = false;
constexpr Bool kAbsolute = false;
constexpr Real kNoiseTime = 0.0;
constexpr Real kSampleRadius = 0.25;
constexpr Real kDetailAttenuation = 0.25;
constexpr LONG kNoiseRepeat = 0;
// The octave weights prepared for the fractal types: each octave twice the frequency of the
// one before, weighed by frequency^−0.5.
constexpr Real kFbmLacunarity = 2.0;
constexpr Real kFbmExponent = 0.5;
// The linked falloff is sampled as the host samples an owner's falloff: with its spline, no
// extra weight.
constexpr Bool kUseSpline = true;
constexpr Real kSampleWeight = 0.0;

/// The octave count `InitFbm` gets: `octaves` truncated, kept where a LONG can hold it.
LONG WholeOctaves(Real octaves) {
  if (!(octaves > 0.0)) return 0;
  return static_cast<LONG>(std::min(octaves, static_cast<Real>(NOISE_MAX_OCTAVES)));
}

}  // namespace

Grainfield::Grainfield() : KWPTFalloff("Grainfield"), falloff(C4D_Falloff::Alloc()) {}

Grainfield::~Grainfield() {
  C4DNoise::Free(noise);
  C4D_Falloff::Free(falloff);
}

Bool Grainfield::Init(FalloffDataData& data, BaseContainer* bc) {
  if (!KWPTFalloff::Init(data, bc)) return false;
  SetDefaultValue(*bc, GRAINFIELD_SOURCE, GeData(BaseLink()));
  SetDefaultValue(*bc, GRAINFIELD_NOISE_TYPE, GeData(LONG{GRAINFIELD_NOISE_TYPE_DEFAULT}));
  SetDefaultValue(*bc, GRAINFIELD_SCALE, GeData(GRAINFIELD_SCALE_DEFAULT));
  SetDefaultValue(*bc, GRAINFIELD_AMOUNT, GeData(GRAINFIELD_AMOUNT_DEFAULT));
  SetDefaultValue(*bc, GRAINFIELD_OCTAVES, GeData(GRAINFIELD_OCTAVES_DEFAULT));
  SetDefaultValue(*bc, GRAINFIELD_SPACE, GeData(LONG{GRAINFIELD_SPACE_LOCAL}));
  SetDefaultValue(*bc, GRAINFIELD_OFFSET, GeData(Vector()));
  SetDefaultValue(*bc, GRAINFIELD_RESERVED, GeData(Real{0.0}));
  noiseType = GrainfieldNoiseType(GRAINFIELD_NOISE_TYPE_DEFAULT);
  lastNoiseParam = bc->GetLong(GRAINFIELD_NOISE_TYPE);
  // The host initialises the shape before every preparation; what CheckDirty saw of the link
  // stays, or every preparation would make the next check report a change that did not happen.
  link = nullptr;
  bc->SetReal(FALLOFF_STRENGTH, 1.0);
  return true;
}

Bool Grainfield::InitFalloff(BaseContainer* bc, FalloffDataData& data) {
  if (!bc) return false;
  Bool ok = true;
  link = PrepareLinkedFalloff(*bc, GRAINFIELD_SOURCE, kPluginId, falloff, &ok);
  if (link) {
    linkMatrix = link->GetMg();
    inverseLinkMatrix = MatrixInvert(linkMatrix);
  }

  bc->SetReal(FALLOFF_STRENGTH, 1.0);
  octaves = bc->GetReal(GRAINFIELD_OCTAVES);
  scale = bc->GetReal(GRAINFIELD_SCALE);
  space = bc->GetLong(GRAINFIELD_SPACE);
  amount = bc->GetReal(GRAINFIELD_AMOUNT);
  offset = bc->GetVector(GRAINFIELD_OFFSET);

  C4DNoise::Free(noise);
  noise = C4DNoise::Alloc(kGrainfieldNoiseSeed);
  noiseType = GrainfieldNoiseType(bc->GetLong(GRAINFIELD_NOISE_TYPE));
  if (noise && GrainfieldPreparesFbm(noiseType)) {
    noise->InitFbm(WholeOctaves(octaves), kFbmLacunarity, kFbmExponent);
  }
  roughens = noise && amount != 0.0;
  edgesStay = std::isfinite(amount);
  return ok;
}

void Grainfield::Sample(const Vector& p, const FalloffDataData& data, Real* result) {
  if (!link) {
    *result = 0.0;
    return;
  }
  const Vector globalPos = FalloffToGlobal(p, data);
  Real w = 0.0;
  falloff->Sample(globalPos, &w, kUseSpline, kSampleWeight);
  // Where the noise term is exactly 0 the noise is not computed; the weight is w all the same.
  if (!roughens || (edgesStay && (w == 0.0 || w == 1.0))) {
    *result = w;
    return;
  }
  const Vector spacePos =
      space == GRAINFIELD_SPACE_LOCAL ? inverseLinkMatrix * globalPos : globalPos;
  const Real n =
      noise->Noise(noiseType, kTwoDimensional, GrainfieldNoisePosition(spacePos, offset, scale),
                   kNoiseTime, octaves, kAbsolute, kSampleRadius, kDetailAttenuation, kNoiseRepeat);
  *result = GrainfieldWeight(w, amount, n);
}

void Grainfield::FreeFalloff(FalloffDataData& data) {
  C4DNoise::Free(noise);
  roughens = false;
}

Bool Grainfield::CheckDirty(BaseContainer* bc) {
  if (!bc) return false;
  const Bool changed = LinkChanged(bc->GetLink(GRAINFIELD_SOURCE, nullptr), lastLink, lastDirty);
  const LONG noiseParam = bc->GetLong(GRAINFIELD_NOISE_TYPE);
  if (noiseParam != lastNoiseParam) {
    lastNoiseParam = noiseParam;
    return true;
  }
  return changed;
}

Bool Grainfield::GetDVisible(const DescID& id, BaseContainer* bc, BaseContainer* descbc) {
  const LONG first = id[0];
  if (IsUnusedHostFalloffParameter(first) || first == FALLOFF_STRENGTH) return false;
  if (first != GRAINFIELD_OCTAVES) return true;
  // The type the user has chosen, which the next preparation will use.
  const LONG type = bc ? GrainfieldNoiseType(bc->GetLong(GRAINFIELD_NOISE_TYPE)) : noiseType;
  return C4DNoise::HasOctaves(type);
}

Bool Grainfield::Message(LONG id, BaseContainer* bc, void* data) {
  if (id != MSG_DESCRIPTION_CHECKDRAGANDDROP || !data) return KWPTFalloff::Message(id, bc, data);
  auto* check = static_cast<DescriptionCheckDragAndDrop*>(data);
  if (check->id[0] != GRAINFIELD_SOURCE) return KWPTFalloff::Message(id, bc, data);
  const GeListNode* node = check->element;
  check->result =
      node && node->IsInstanceOf(Ofalloffbase) && Accepts(dynamic_cast<const BaseList2D*>(node));
  return true;
}

Bool Grainfield::Accepts(const BaseList2D* node) {
  return IsLinkableFalloffObject(node, kPluginId);
}

FalloffData* Grainfield::Alloc() {
  Grainfield* shape = NewObj<Grainfield>("grainfield\\source\\grainfield", __LINE__);
  if (shape && !shape->falloff) DeleteObj(shape);
  return shape;
}
