/*
 * Registration table of the Quillform module: four deformers, each registered with an icon and
 * disk level 1. The module starts as long as at least one of them registers, and it prints a
 * framed banner.
 */
#include "deformers/quillform/kwimpact.h"
#include "deformers/quillform/kwscrollroll.h"
#include "deformers/quillform/kwspherewrap.h"
#include "deformers/quillform/kwtwirl.h"
#include "frame/module_tables.h"

namespace kw::frame {

const ModuleSpec& QuillformModule() {
  // The fourth field is the display name's ID in the string table. Rows are registered in the
  // order listed here, which matches those IDs.
  static const PluginEntry plugins[] = {
      {PluginKind::Deformer, ID_KWSPHEREWRAP, "KWSphereWrap", 0, "ospherewrapdeformer_kw",
       "kwspherewrap.tif", OBJECT_MODIFIER, 1, KWSphereWrap::Alloc},
      {PluginKind::Deformer, ID_KWTWIRL, "KWTwirl", 1, "otwirldeformer_kw", "kwtwirl.tif",
       OBJECT_MODIFIER, 1, KWTwirl::Alloc},
      {PluginKind::Deformer, ID_KWSCROLLROLL, "KWScrollRoll", 2, "oscrollrolldeformer_kw",
       "kwscrollroll.tif", OBJECT_MODIFIER, 1, KWScrollRoll::Alloc},
      {PluginKind::Deformer, ID_KWIMPACT, "KWImpact", 3, "oimpactdeformer_kw", "kwimpact.tif",
       OBJECT_MODIFIER, 1, KWImpact::Alloc},
  };
  static const ModuleSpec spec{
      "Quillform",        "v1.37", plugins, std::size(plugins), StartPolicy::FailWhenAllFail,
      BannerStyle::Framed};
  return spec;
}

}  // namespace kw::frame
