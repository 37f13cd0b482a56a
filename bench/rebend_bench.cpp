// Rebend's cases: ModifyObject on the plane against the bare Rebend kernel. The plane lies
// along the source bend's start, so its half towards −Z is on the bend or beyond its end and
// the other half before its start: all three regions, the twist on the first two.
#include <numbers>

#include "bench_cases.h"
#include "deformers/vexwarp/kwrebend.h"

namespace kwbench {
namespace {

/// An eighth of a circle over 200 units (radius about 255, so the plane reaches past its end)
/// re-bent into a half circle of 300 with a twist.
RebendSettings BenchSettings() {
  RebendSettings s;
  s.sourceAngle = std::numbers::pi / 4.0;
  s.targetAngle = std::numbers::pi;
  s.targetLength = 300.0;
  s.twist = 0.5;
  s.mix = 1.0;
  return s;
}

void Configure(BaseContainer& bc) {
  const RebendSettings s = BenchSettings();
  bc.SetReal(REBEND_SOURCEANGLE, s.sourceAngle);
  bc.SetReal(REBEND_TARGETANGLE, s.targetAngle);
  bc.SetReal(REBEND_TARGETLENGTH, s.targetLength);
  bc.SetReal(REBEND_TWIST, s.twist);
  bc.SetReal(REBEND_MIX, s.mix);
}

/// The kernel at full weight over the points, with the frame prepared once, as the deformer
/// prepares it.
void BareRebend(std::vector<Vector>& points) {
  const RebendFrame frame = RebendFrame::Prepare(BenchSettings());
  for (Vector& p : points) p = RebendPoint(p, 1.0, frame).position;
}

void RegisterRebend(const Size& size) {
  Register("Bare/Rebend", size,
           [](benchmark::State& s, const Size& z) { BareFloor(s, z, BareRebend); });
  const DeformerSetup setup{ID_KWREBEND, -1, Configure};
  Register("ModifyObject/Rebend/Infinite", size, [setup](benchmark::State& s, const Size& z) {
    ModifyCase(s, z, setup, Weighting::kInfinite);
  });
  Register("ModifyObject/Rebend/SphereMaps", size, [setup](benchmark::State& s, const Size& z) {
    ModifyCase(s, z, setup, Weighting::kSphereMaps);
  });
}

std::vector<CaseInfo> RebendCases() {
  return {{"Bare/Rebend", ""},
          {"ModifyObject/Rebend/Infinite", "Bare/Rebend", 1.5},
          {"ModifyObject/Rebend/SphereMaps", "Bare/Rebend", 2.5}};
}

const bool kAdded = AddCaseSet({RegisterRebend, RebendCases});

}  // namespace
}  // namespace kwbench
