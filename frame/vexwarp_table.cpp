/*
 * Registration table of the Vexwarp module: four deformers, each with its icon. The module starts
 * as long as at least one of them registers, and it prints a framed banner.
 */
#include "deformers/vexwarp/kwexpand.h"
#include "deformers/vexwarp/kwmotionstretch.h"
#include "deformers/vexwarp/kwrebend.h"
#include "deformers/vexwarp/kwseam.h"
#include "frame/module_tables.h"

namespace kw::frame {

const ModuleSpec& VexwarpModule() {
  // Rows are registered in this order, not in the order of their name-string IDs. KWMotionStretch
  // alone uses disk level 3; the others use 1.
  static const PluginEntry plugins[] = {
      {PluginKind::Deformer, ID_KWREBEND, "KWRebend", 1, "orebenddeformer_kw", "kwrebend.tif",
       OBJECT_MODIFIER, 1, KWRebend::Alloc},
      {PluginKind::Deformer, ID_KWMOTIONSTRETCH, "KWMotionStretch", 3, "omotionstretchdeformer_kw",
       "kwmotionstretch.tif", OBJECT_MODIFIER, 3, KWMotionStretch::Alloc},
      {PluginKind::Deformer, ID_KWEXPAND, "KWExpand", 0, "oexpanddeformer_kw", "kwexpand.tif",
       OBJECT_MODIFIER, 1, KWExpand::Alloc},
      {PluginKind::Deformer, ID_KWSEAM, "KWSeam", 2, "oseamdeformer_kw", "kwseam.tif",
       OBJECT_MODIFIER, 1, KWSeam::Alloc},
  };
  static const ModuleSpec spec{
      "Vexwarp",          "v1.05", plugins, std::size(plugins), StartPolicy::FailWhenAllFail,
      BannerStyle::Framed};
  return spec;
}

}  // namespace kw::frame
