// Descriptions: the parameters a node shows, and the ones registered for its type.
#include "kwhost/description.h"

#include "host_internal.h"
#include "kwhost/ids.h"
#include "kwhost/plugin.h"

namespace {

/// Appends the entries the registry keeps under `key` (a plug-in ID or a resource name).
template <class Key>
Bool AppendRegistered(Description& description, const Key& key) {
  std::vector<Description::Entry> entries;
  if (!kwhost::internal::RegisteredDescription(key, entries)) return false;
  for (const Description::Entry& entry : entries) description.AddEntry(entry);
  return true;
}

}  // namespace

Bool Description::LoadDescription(LONG type) {
  return AppendRegistered(*this, type);
}

Bool Description::LoadDescription(const String& name) {
  return AppendRegistered(*this, name);
}

void Description::AddEntry(const Entry& entry) {
  for (Entry& existing : entries_) {
    if (existing.id.id == entry.id.id) {
      existing = entry;  // keeps its place: an include's layout is not reshuffled
      return;
    }
  }
  entries_.push_back(entry);
}

BaseContainer* Description::GetParameterI(const DescID& id) {
  for (Entry& entry : entries_)
    if (entry.id.id == id.id) return &entry.bc;
  return nullptr;
}

const Description::Entry* Description::Find(LONG id) const {
  for (const Entry& entry : entries_)
    if (entry.id.id == id) return &entry;
  return nullptr;
}

const Description::Entry* Description::FindByIdent(const String& ident) const {
  if (ident.empty()) return nullptr;
  for (const Entry& entry : entries_)
    if (entry.bc.GetString(DESC_IDENT) == ident) return &entry;
  return nullptr;
}

Bool NodeData::GetDescription(GeListNode* node, Description* description, LONG& flags) {
  if (!(flags & DESCFLAGS_DESC_LOADED) && node && description &&
      description->LoadDescription(node->GetType()))
    flags |= DESCFLAGS_DESC_LOADED;
  return true;
}
