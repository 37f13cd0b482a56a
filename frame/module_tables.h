// The registration tables of the six modules.
#pragma once

#include <iterator>

#include "frame/module_frame.h"

namespace kw::frame {

const ModuleSpec& VexwarpModule();
const ModuleSpec& QuillformModule();
const ModuleSpec& FieldwiseModule();
const ModuleSpec& GrainfieldModule();
const ModuleSpec& MergefieldModule();
const ModuleSpec& NullpinModule();

/// A module's table and the folder its build puts it in (build/plugins/<folder>).
struct ModuleTable {
  const ModuleSpec& (*spec)();
  const char* folder;
};

/// Every module, for registering all plug-ins in-process (tests, fuzz targets).
inline constexpr ModuleTable kAllModules[] = {
    {VexwarpModule, "vexwarp"},       {QuillformModule, "quillform"},
    {FieldwiseModule, "fieldwise"},   {GrainfieldModule, "grainfield"},
    {MergefieldModule, "mergefield"}, {NullpinModule, "nullpin"},
};

}  // namespace kw::frame
