// The plug-in registry and the registered description resources. The SDK's registration
// calls land here, and the SDK sources ask it for plug-ins through the seams in
// host_internal.h.
#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "description_reader.h"
#include "host_internal.h"
#include "kwhost/app/host.h"
#include "kwhost/falloff.h"
#include "kwhost/resource.h"

namespace {

using kwhost::PluginInfo;

/// A parsed description resource and the module that registered it.
struct DescriptionRecord {
  // The display name that was loading when the resource was registered; `ForgetModule` drops
  // records by it.
  String module;
  std::vector<Description::Entry> entries;
};

// The plug-ins are kept in registration order. `refused` holds IDs that no later registration may
// take. A description is stored twice, once under its ID and once under its name. `loadingModule`
// tags each registration with the module being initialised.
struct Registry {
  std::mutex mutex;
  std::vector<PluginInfo> plugins;
  std::set<LONG> refused;
  std::map<LONG, DescriptionRecord> byId;
  std::map<String, DescriptionRecord> byName;
  String loadingModule;
};

// Never destroyed: modules may still look plug-ins up while the process shuts down.
Registry& GetRegistry() {
  static Registry* registry = [] {
    auto* r = new Registry;
    // Pointers handed out by FindPlugin stay valid while a normal set of modules registers.
    r->plugins.reserve(256);
    return r;
  }();
  return *registry;
}

// Host object and tag types a plug-in must not take over.
bool IsHostType(LONG id) {
  // Besides the cases listed, any parametric spline type also counts as a host type.
  switch (id) {
    case Obase:
    case Opoint:
    case Opolygon:
    case Ospline:
    case Onull:
    case Ocube:
    case Osphere:
    case Oplane:
    case Ofalloff:
    case Ofalloffbase:
    case Oline:
    case Tpoint:
    case Tpolygon:
    case Tvertexmap:
    case Trestriction:
    case Tedgeselection:
    case Ttangent:
    case Tsegment:
      return true;
    default:
      return kwhost::internal::IsParametricSplineType(id);
  }
}

bool IsObjectKind(PluginKind kind) {
  return kind == PluginKind::Deformer || kind == PluginKind::Object;
}

/// What every registration records; the allocator and disk level are the caller's to add.
PluginInfo MakeInfo(PluginKind kind, LONG id, const String& name, LONG flags,
                    const String& description, const char* className) {
  PluginInfo info;
  info.kind = kind;
  info.id = id;
  // A null class name is recorded as an empty one.
  info.className = className ? className : "";
  info.name = name;
  info.description = description;
  info.flags = flags;
  return info;
}

bool Register(PluginInfo info, BaseBitmap* icon) {
  // Only the icon's file name is kept: "res/icons/twirl.tif" gives "twirl.tif", and "a\b.png"
  // gives "b.png". The bitmap is freed before any check, so a refused registration frees it too.
  if (icon) {
    const String& path = icon->GetFileName();
    const auto slash = path.find_last_of("/\\");
    info.icon = slash == String::npos ? path : path.substr(slash + 1);
    BaseBitmap::Free(icon);  // the host owns the icon from here on, registered or not
  }
  // A registration is refused for an ID of zero or less, a host type, no allocator of either kind,
  // an ID in the refused set, or an ID already taken. The first registration of an ID therefore
  // wins.
  if (info.id <= 0 || IsHostType(info.id)) return false;
  if (!info.allocator && !info.falloffAllocator) return false;
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.refused.count(info.id)) return false;
  for (const PluginInfo& existing : r.plugins)
    if (existing.id == info.id) return false;
  // The module is read under the same lock that `SetLoadingModule` takes.
  info.module = r.loadingModule;
  // If growing the vector fails to allocate, the throw becomes a false return.
  try {
    r.plugins.push_back(std::move(info));
  } catch (...) {
    return false;
  }
  return true;
}

/// The entries registered under `key` in `index` (by ID or by name), copied.
template <class Index, class Key>
Bool CopyRegistered(Index Registry::*index, const Key& key,
                    std::vector<Description::Entry>& entries) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // The pointer to a member picks `byId` or `byName`. The entries are copied while the lock is
  // held.
  auto found = (r.*index).find(key);
  if (found == (r.*index).end()) return false;
  entries = found->second.entries;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Registration

Bool RegisterDescription(LONG id, const String& name, GeResource* resource) {
  // The description is read from the resource's folder under "res/description" by `name`. A parse
  // that fails or throws reports false.
  if (!resource || !resource->IsLoaded()) return false;
  Description description;
  try {
    if (!kwhost::internal::ReadDescriptionResource(resource->GetFolder() + "/res/description", name,
                                                   description))
      return false;
  } catch (...) {
    return false;
  }
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // One record is stored under both keys. A later registration with the same ID or name replaces
  // the earlier record.
  DescriptionRecord record{r.loadingModule, description.Entries()};
  r.byName[name] = record;
  r.byId[id] = std::move(record);
  return true;
}

Bool RegisterObjectPlugin(LONG id, const String& name, LONG flags, DataAllocator allocator,
                          const String& description, BaseBitmap* icon, LONG diskLevel,
                          const char* className) {
  // The `OBJECT_MODIFIER` flag alone decides between Deformer and Object.
  const PluginKind kind = (flags & OBJECT_MODIFIER) ? PluginKind::Deformer : PluginKind::Object;
  PluginInfo info = MakeInfo(kind, id, name, flags, description, className);
  info.diskLevel = diskLevel;
  info.allocator = allocator;
  return Register(std::move(info), icon);
}

Bool RegisterTagPlugin(LONG id, const String& name, LONG flags, DataAllocator allocator,
                       const String& description, BaseBitmap* icon, LONG diskLevel,
                       const char* className) {
  PluginInfo info = MakeInfo(PluginKind::Tag, id, name, flags, description, className);
  info.diskLevel = diskLevel;
  info.allocator = allocator;
  return Register(std::move(info), icon);
}

Bool RegisterFalloffPlugin(LONG id, const String& name, LONG flags, FalloffAllocator allocator,
                           const String& description, const char* className) {
  // A falloff shape has no icon and no disk level; `Register` accepts it because
  // `falloffAllocator` is set.
  PluginInfo info = MakeInfo(PluginKind::FalloffShape, id, name, flags, description, className);
  info.falloffAllocator = allocator;
  return Register(std::move(info), nullptr);
}

// ---------------------------------------------------------------------------------------------
// The app layer

namespace kwhost {

const std::vector<PluginInfo>& RegisteredPlugins() {
  // Returns the registry's live vector, which `ClearRegistry` and `ForgetModule` change.
  return GetRegistry().plugins;
}

// The search is linear, and the first match is returned. The pointer is into `plugins`, so it
// lasts only until that vector is erased from or reallocated.
const PluginInfo* FindPlugin(LONG id) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (const PluginInfo& info : r.plugins)
    if (info.id == id) return &info;
  return nullptr;
}

const PluginInfo* FindPluginByName(const String& name) {
  // An empty name is answered with null, so "" never matches a plug-in whose name or class name is
  // empty.
  if (name.empty()) return nullptr;
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (const PluginInfo& info : r.plugins)
    if (info.name == name || info.className == name) return &info;
  return nullptr;
}

Bool IsDeformer(const BaseObject* op) {
  return internal::IsDeformer(op);
}

// Registrations of this ID fail from now on. A plug-in already registered under it is kept.
void RefuseRegistration(LONG id) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.refused.insert(id);
}

// The refused IDs go too. `loadingModule` is left as it is.
void ClearRegistry() {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.plugins.clear();
  r.refused.clear();
  r.byId.clear();
  r.byName.clear();
}

Bool GetNodeDescription(BaseList2D* node, Description& description) {
  if (!node) return false;
  // There are three sources, tried in order: a plug-in node's own `GetDescription`, a temporary
  // falloff for the falloff object, and then the description loaded by type.
  if (NodeData* data = node->GetNodeData()) {
    LONG flags = 0;
    return data->GetDescription(node, &description, flags);
  }
  if (node->GetType() == Ofalloff) {
    // The falloff object shows exactly the falloff's parameters.
    C4D_Falloff* falloff = C4D_Falloff::Alloc();
    if (!falloff) return false;
    const Bool ok = falloff->AddFalloffToDescription(&description, node->GetDataInstance());
    C4D_Falloff::Free(falloff);
    return ok;
  }
  return description.LoadDescription(node->GetType());
}

// ---------------------------------------------------------------------------------------------
// The seams

namespace internal {

namespace {

/// The allocator of the registered plug-in `id` when its kind passes `accept`, else null.
template <class Accept>
DataAllocator NodeAllocator(LONG id, Accept accept) {
  const PluginInfo* info = FindPlugin(id);
  // An unregistered ID, or one of the wrong kind (e.g. a tag plug-in asked for as an object),
  // gives null.
  return info && accept(info->kind) ? info->allocator : nullptr;
}

}  // namespace

DataAllocator ObjectPluginAllocator(LONG type) {
  return NodeAllocator(type, IsObjectKind);
}

DataAllocator TagPluginAllocator(LONG type) {
  return NodeAllocator(type, [](PluginKind kind) { return kind == PluginKind::Tag; });
}

FalloffAllocator FalloffShapeAllocator(LONG id) {
  const PluginInfo* info = FindPlugin(id);
  return info && info->kind == PluginKind::FalloffShape ? info->falloffAllocator : nullptr;
}

std::vector<std::pair<LONG, String>> FalloffShapeNames() {
  std::vector<std::pair<LONG, String>> shapes;
  for (const PluginInfo& info : RegisteredPlugins()) {
    if (info.kind != PluginKind::FalloffShape) continue;
    // Shapes are listed in registration order, and a shape without a display name is listed by its
    // class name.
    shapes.emplace_back(info.id, !info.name.empty() ? info.name : info.className);
  }
  return shapes;
}

Bool IsDeformer(const BaseObject* op) {
  // A null `op` and unregistered types give false. A registered object must also carry
  // `OBJECT_MODIFIER`.
  const PluginInfo* info = op ? FindPlugin(op->GetType()) : nullptr;
  return info && IsObjectKind(info->kind) && (info->flags & OBJECT_MODIFIER);
}

Bool RegisteredDescription(LONG id, std::vector<Description::Entry>& entries) {
  return CopyRegistered(&Registry::byId, id, entries);
}

Bool RegisteredDescription(const String& name, std::vector<Description::Entry>& entries) {
  return CopyRegistered(&Registry::byName, name, entries);
}

// The loader sets this before a module's init and clears it after start, so only registrations
// made in between are tagged.
void SetLoadingModule(const String& module) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.loadingModule = module;
}

void ForgetModule(const String& module) {
  // The early return keeps entries registered while no module was loading, since those carry an
  // empty module name.
  if (module.empty()) return;
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // The plug-ins and both description maps are purged, while refused IDs stay.
  std::erase_if(r.plugins, [&](const PluginInfo& info) { return info.module == module; });
  std::erase_if(r.byId, [&](const auto& item) { return item.second.module == module; });
  std::erase_if(r.byName, [&](const auto& item) { return item.second.module == module; });
}

}  // namespace internal
}  // namespace kwhost
