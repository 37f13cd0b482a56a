/*
 * Builds the `params` listing by making a fresh node of each plug-in and reading two things from
 * it: its description, and the container its Init filled. Every entry that is not a separator
 * becomes a ParameterInfo. ListParameters chooses the plug-ins, and ParametersOf fills one
 * PluginParameters through Describe, TypeWord, RangeOf and Meaning. ParametersToJson or
 * ParametersToText then renders the result, and the text form shows ranges through RangeText and
 * lays them out with FormatTable.
 */
#include "params.h"

#include <algorithm>

#include "cli_error.h"
#include "output.h"
#include "scene.h"
#include "scene_loader.h"

namespace kwcli {

namespace {

const char* TypeWord(const Description::Entry& entry) {
  switch (entry.type) {
    case DescType::Long:
      // An integer entry with a cycle (a list of labelled values) is reported as a choice.
      return entry.bc.GetString(DESC_CYCLE).empty() ? "integer" : "choice";
    case DescType::Real:
      return "real";
    case DescType::Bool:
      return "boolean";
    case DescType::String:
      return "string";
    case DescType::Vector:
      return "vector";
    case DescType::Matrix:
      return "matrix";
    case DescType::Time:
      return "time";
    case DescType::Link:
      return "link";
    case DescType::Spline:
      return "curve";
    case DescType::Button:
      return "button";
    case DescType::Separator:
      // A separator breaks out to the return below. That return also covers any value outside the
      // listed cases.
      break;
  }
  return "separator";
}

Json RangeOf(const Description::Entry& entry) {
  const String cycle = entry.bc.GetString(DESC_CYCLE);
  // A cycle takes precedence over DESC_MIN and DESC_MAX, so a choice shows only its [value, label]
  // pairs.
  if (!cycle.empty()) {
    Json choices = Json::array();
    for (const auto& [value, label] : ParseCycle(cycle)) {
      choices.push_back(Json::array({value, label}));
    }
    Json range = Json::object();
    range["choices"] = std::move(choices);
    return range;
  }
  const GeData* low = entry.bc.GetData(DESC_MIN);
  const GeData* high = entry.bc.GetData(DESC_MAX);
  // With neither bound the range is JSON null, which RangeText shows as "-". With one bound, the
  // missing side is stored as null.
  if (!low && !high) return nullptr;
  Json range = Json::object();
  range["min"] = low ? Json(low->GetReal()) : Json(nullptr);
  range["max"] = high ? Json(high->GetReal()) : Json(nullptr);
  return range;
}

String Meaning(const Description::Entry& entry) {
  // Example: name "Radius", unit "cm", group "Twirl" and a hidden entry give "Radius (cm), Twirl
  // group; hidden with the current settings".
  String meaning = entry.bc.GetString(DESC_NAME);
  const String unit = entry.bc.GetString(DESC_UNIT);
  const String group = entry.bc.GetString(DESC_GROUP);
  if (!unit.empty()) meaning += " (" + unit + ")";
  if (!group.empty()) meaning += ", " + group + " group";
  if (entry.bc.GetBool(DESC_HIDE)) meaning += "; hidden with the current settings";
  return meaning;
}

/// The description of a new node of `plugin` and the container its `Init` wrote.
struct Described {
  Description description;
  BaseContainer values;
};

Described Describe(const kwhost::PluginInfo& plugin) {
  Described d;
  // Used by every case whose node or falloff mode cannot be made, and gives the host exit code.
  auto cannot = [&] {
    throw CliError(kExitHost, "the host could not make " + Quoted(plugin.name));
  };
  switch (plugin.kind) {
    case PluginKind::Deformer:
    case PluginKind::Object: {
      OwnedObject op(BaseObject::Alloc(plugin.id));
      if (!op) cannot();
      DescribeNode(op.get(), d.description);
      // The container is copied so that d keeps the values after op leaves this case.
      d.values = *op->GetDataInstance();
      break;
    }
    case PluginKind::Tag: {
      OwnedTag tag(BaseTag::Alloc(plugin.id));
      if (!tag) cannot();
      DescribeNode(tag.get(), d.description);
      d.values = *tag->GetDataInstance();
      break;
    }
    case PluginKind::FalloffShape: {
      // A shape's values live in its owner's container; choosing the shape writes them.
      OwnedFalloff falloff(C4D_Falloff::Alloc());
      if (!falloff || !falloff->SetMode(plugin.id, &d.values)) cannot();
      // The description is loaded by plug-in ID, because there is no node of the shape to
      // describe.
      d.description.LoadDescription(plugin.id);
      break;
    }
  }
  return d;
}

PluginParameters ParametersOf(const kwhost::PluginInfo& plugin) {
  PluginParameters result;
  result.plugin = &plugin;
  const Described d = Describe(plugin);
  for (const Description::Entry& entry : d.description.Entries()) {
    // Separators carry no value and are skipped, so no listed parameter has the type "separator".
    if (entry.type == DescType::Separator) continue;
    ParameterInfo p;
    p.id = entry.id.id;
    p.name = entry.bc.GetString(DESC_IDENT);
    // An entry without a DESC_IDENT is named by its numeric ID, for example "1002".
    if (p.name.empty()) p.name = std::to_string(p.id);
    p.type = TypeWord(entry);
    // The default comes from the container that Init (or SetMode, for a falloff) wrote, through
    // ValueOrDefault.
    p.value = ValueToJson(ValueOrDefault(d.values, entry));
    p.range = RangeOf(entry);
    p.meaning = Meaning(entry);
    result.parameters.push_back(std::move(p));
  }
  return result;
}

// Examples: choices give "0 Off, 1 On", both bounds give "0 to 100", a minimum alone gives ">= 0",
// a maximum alone gives "<= 1", and null gives "-".
String RangeText(const Json& range) {
  if (range.is_null()) return "-";
  if (range.contains("choices")) {
    String text;
    for (const Json& choice : range["choices"]) {
      text += (text.empty() ? "" : ", ") + std::to_string(choice[0].get<LONG>()) + " " +
              choice[1].get<String>();
    }
    return text;
  }
  const Json& low = range["min"];
  const Json& high = range["max"];
  if (!low.is_null() && !high.is_null()) {
    return NumberText(low.get<Real>()) + " to " + NumberText(high.get<Real>());
  }
  // RangeOf never makes an object with both bounds null, so when low is null, high holds a number.
  return !low.is_null() ? ">= " + NumberText(low.get<Real>())
                        : "<= " + NumberText(high.get<Real>());
}

}  // namespace

const char* KindName(PluginKind kind) {
  switch (kind) {
    case PluginKind::Deformer:
      return "deformer";
    case PluginKind::FalloffShape:
      return "falloff";
    case PluginKind::Tag:
      return "tag";
    case PluginKind::Object:
      return "object";
  }
  // Reached only for a value outside the four enumerators.
  return "object";
}

std::vector<PluginParameters> ListParameters(const String& name) {
  std::vector<PluginParameters> list;
  // An empty name lists every registered plug-in, each made and described in turn.
  if (!name.empty()) {
    // The name is wrapped as a JSON string for FindPluginFromJson, which resolves a display name,
    // class name or ID.
    const kwhost::PluginInfo* plugin = FindPluginFromJson(Json(name));
    if (!plugin) {
      throw CliError(kExitInput, "params " + Quoted(name) + ": no plug-in is registered under " +
                                     "that name, class or ID (" +
                                     PluginNames(PluginKind::Deformer) + ", " +
                                     PluginNames(PluginKind::FalloffShape) + ", " +
                                     PluginNames(PluginKind::Tag) + ")");
    }
    list.push_back(ParametersOf(*plugin));
    return list;
  }
  for (const kwhost::PluginInfo& plugin : kwhost::RegisteredPlugins()) {
    list.push_back(ParametersOf(plugin));
  }
  return list;
}

Json ParametersToJson(const std::vector<PluginParameters>& list) {
  Json plugins = Json::array();
  for (const PluginParameters& entry : list) {
    Json j = Json::object();
    j["plugin"] = entry.plugin->name;
    j["module"] = entry.plugin->module;
    j["kind"] = KindName(entry.plugin->kind);
    j["id"] = entry.plugin->id;
    Json parameters = Json::array();
    for (const ParameterInfo& p : entry.parameters) {
      Json parameter = Json::object();
      parameter["id"] = p.id;
      parameter["name"] = p.name;
      parameter["type"] = p.type;
      parameter["default"] = p.value;
      parameter["range"] = p.range;
      parameter["meaning"] = p.meaning;
      parameters.push_back(std::move(parameter));
    }
    j["parameters"] = std::move(parameters);
    plugins.push_back(std::move(j));
  }
  return plugins;
}

String ParametersToText(const std::vector<PluginParameters>& list) {
  String text;
  for (const PluginParameters& entry : list) {
    // A blank line separates each plug-in's block from the one before it.
    if (!text.empty()) text += "\n";
    text += entry.plugin->name + " (" + KindName(entry.plugin->kind) + ", module " +
            entry.plugin->module + ", ID " + std::to_string(entry.plugin->id) + ")\n";
    // The heading row is the first table row, so column widths also fit the heading words.
    std::vector<std::vector<String>> rows = {{"ID", "NAME", "TYPE", "DEFAULT", "RANGE", "MEANING"}};
    for (const ParameterInfo& p : entry.parameters) {
      rows.push_back({std::to_string(p.id), p.name, p.type,
                      p.value.is_null() ? "-" : p.value.dump(), RangeText(p.range), p.meaning});
    }
    text += FormatTable(rows);
  }
  return text;
}

}  // namespace kwcli
