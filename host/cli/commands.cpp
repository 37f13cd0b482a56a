/*
 * Builds the kwhost command line with CLI11 and runs the one command it names: plugins, params,
 * eval, bake, render or sample. RunKwhost declares the global and per-command options into option
 * structs and rejects an unknown command word before parsing. After parsing it records which
 * options were given and checks option values, then loads the plug-in modules and dispatches to a
 * Run function. eval, bake and render share PrepareScene, which loads the scene, applies --fps,
 * presses buttons and picks the time. Failures travel as CliError, whose status becomes the exit
 * code.
 */
#include "commands.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iomanip>
#include <ostream>

#include "bake.h"
#include "cli_error.h"
#include "output.h"
#include "params.h"
#include "render.h"
#include "report.h"
#include "sample.h"
#include "scene.h"
#include "scene_reader.h"

namespace kwcli {

namespace {

/// What `eval` and `render` do before they evaluate: the scene, its frame rate, the buttons
/// to press and the time.
struct SceneOptions {
  String scene;
  int frame = 0;
  // The *Given flags come from the CLI::Option pointers in Parsed(), because the value alone
  // cannot tell a default 0 from a 0 the user typed.
  bool frameGiven = false;
  double time = 0.0;
  bool timeGiven = false;
  int fps = 0;
  bool fpsGiven = false;
  std::vector<String> press;
  // These are set by AddTo, and Parsed() dereferences them, so AddTo must run before Parsed. bake
  // fills only fpsOption and never calls Parsed.
  CLI::Option* frameOption = nullptr;
  CLI::Option* timeOption = nullptr;
  CLI::Option* fpsOption = nullptr;

  /// Adds SCENE, --frame, --time, --fps and --press to `command`.
  void AddTo(CLI::App* command) {
    command->add_option("SCENE", scene, "Scene file: JSON or saved (.kws)")
        ->required()
        ->type_name("");
    frameOption = command->add_option("--frame", frame, "Frame to evaluate (default: the scene's)")
                      ->type_name("N");
    timeOption = command->add_option("--time", time, "Time to evaluate, in seconds")
                     ->type_name("SECONDS")
                     ->excludes(frameOption)
                     ->check(CLI::Range(-1e9, 1e9).description(""));
    fpsOption =
        command->add_option("--fps", fps, "Frame rate of the document (1 to 100000), after loading")
            ->type_name("N")
            ->check(CLI::Range(1, 100000).description(""));
    command
        ->add_option("--press", press,
                     "Press a button first: OBJECT:BUTTON, the button by name or ID (repeatable)")
        ->type_name("OBJECT:BUTTON")
        ->allow_extra_args(false);
  }
  /// Notes which options the command line gave.
  void Parsed() {
    frameGiven = frameOption->count() > 0;
    timeGiven = timeOption->count() > 0;
    fpsGiven = fpsOption->count() > 0;
  }
};

struct EvalOptions {
  SceneOptions scene;
  String outFolder;
  String jsonFile;
  // With a repeat of 1 no timing is reported and no progress bar is shown.
  int repeat = 1;
  String save;
};

struct RenderCommand {
  SceneOptions scene;
  String out;
  String size = "800x600";
  bool wireframe = false;
  bool legend = false;
};

struct SampleOptions {
  String scene;
  String object;
  std::vector<String> at;
  int frame = 0;
  bool frameGiven = false;
  bool json = false;
};

struct BakeOptions {
  SceneOptions scene;  // SCENE, --fps and --press; the range replaces --frame and --time
  int from = 0, to = 0;
  bool fromGiven = false, toGiven = false;
  int step = 1;
  String outFolder;
};

void LoadModules(kwhost::ModuleLoader& loader, const String& folder) {
  // An empty folder means DefaultPluginFolder found none and --plugins named none.
  if (folder.empty()) {
    throw CliError(kExitPlugins,
                   "no plug-in folder next to the program; name one with --plugins DIR");
  }
  if (!loader.LoadFolder(folder)) {
    // The loader's own reason is appended only when it gave one.
    const String reason = loader.LastError().empty() ? "" : ": " + loader.LastError();
    throw CliError(kExitPlugins, folder + ": cannot read the plug-in folder" + reason);
  }
}

// plugins ----------------------------------------------------------------------------------

void RunPlugins(const kwhost::ModuleLoader& loader, bool json, std::ostream& out) {
  const auto& plugins = kwhost::RegisteredPlugins();
  if (json) {
    Json j = Json::object();
    j["console"] = kwhost::ConsoleLines();
    Json modules = Json::array();
    for (const kwhost::ModuleInfo& m : loader.Modules()) {
      Json entry = Json::object();
      entry["name"] = m.name;
      entry["file"] = m.file;
      entry["started"] = m.started;
      modules.push_back(std::move(entry));
    }
    j["modules"] = std::move(modules);
    Json list = Json::array();
    for (const kwhost::PluginInfo& p : plugins) {
      Json entry = Json::object();
      entry["module"] = p.module;
      entry["kind"] = KindName(p.kind);
      entry["id"] = p.id;
      entry["class"] = p.className;
      entry["name"] = p.name;
      entry["description"] = p.description;
      // An empty icon becomes JSON null here and '-' in the table; falloff shapes have no disk
      // level in either form.
      entry["icon"] = p.icon.empty() ? Json(nullptr) : Json(p.icon);
      entry["flags"] = p.flags;
      entry["diskLevel"] = p.kind == PluginKind::FalloffShape ? Json(nullptr) : Json(p.diskLevel);
      list.push_back(std::move(entry));
    }
    j["plugins"] = std::move(list);
    out << FormatJson(j);
    return;
  }
  for (const String& line : kwhost::ConsoleLines()) out << line << "\n";
  out << "\nmodules:\n";
  for (const kwhost::ModuleInfo& m : loader.Modules()) {
    // std::left persists, but each setw applies only to the next field: the name is padded to 12
    // characters, the status to 13, and the file is not padded.
    out << "  " << std::left << std::setw(12) << m.name << std::setw(13)
        << (m.started ? "started" : "not started") << m.file << "\n";
  }
  std::vector<std::vector<String>> rows = {
      {"MODULE", "KIND", "ID", "CLASS", "NAME", "DESCRIPTION", "ICON", "FLAGS", "DISK LEVEL"}};
  for (const kwhost::PluginInfo& p : plugins) {
    rows.push_back({p.module, KindName(p.kind), std::to_string(p.id), p.className, p.name,
                    p.description, p.icon.empty() ? "-" : p.icon, std::to_string(p.flags),
                    p.kind == PluginKind::FalloffShape ? "-" : std::to_string(p.diskLevel)});
  }
  out << "\nplug-ins:\n" << FormatTable(rows);
}

/// Loads the scene and prints its warnings to `err`; with `strict` the first warning is the
/// command's error instead.
std::unique_ptr<Scene> LoadWithWarnings(const String& path, bool strict, std::ostream& err) {
  std::unique_ptr<Scene> scene = LoadScene(path);
  // With --strict only the first warning is reported, as the error, and none are printed.
  if (strict && !scene->Warnings().empty()) {
    throw CliError(kExitInput, scene->Warnings().front() + " (--strict)");
  }
  for (const String& warning : scene->Warnings()) err << warning << "\n";
  return scene;
}

/// Makes the folder `folder` (and its parents) when it is missing.
void MakeFolder(const std::filesystem::path& folder) {
  // An empty path, such as the parent of a bare file name, is the current folder and needs no
  // making.
  if (folder.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // create_directories reports no error when the folder already exists.
  if (ec) throw CliError(kExitOutput, folder.string() + ": cannot create: " + ec.message());
}

/// Prints the dialogs plug-ins showed since the first `*shown` to standard error.
void PrintDialogs(std::ostream& err, size_t* shown) {
  const std::vector<String>& dialogs = kwhost::Dialogs();
  // *shown persists across calls, so each dialog is printed once and later calls print only the
  // new ones.
  for (; *shown < dialogs.size(); ++*shown) err << "dialog: " << dialogs[*shown] << "\n";
}

/// A loaded scene with the frame rate the command line gives and its buttons pressed, and the
/// time to evaluate it at: --time, --frame, or the time the scene sets.
struct PreparedScene {
  std::unique_ptr<Scene> scene;
  BaseTime time;
  // The frame follows the document's current fps, so a --fps value changes which frame a time maps
  // to.
  LONG Frame() const { return time.GetFrame(scene->Document()->GetFps()); }
};

PreparedScene PrepareScene(const SceneOptions& options, bool strict, std::ostream& err,
                           bool showProgress) {
  PreparedScene prepared{LoadWithWarnings(options.scene, strict, err), BaseTime()};
  BaseDocument* doc = prepared.scene->Document();
  // The times the scene set (its frame, its range, its keys) stay where they are in seconds.
  if (options.fpsGiven) doc->SetFps(options.fps);
  // The time comes from --time in seconds if given, otherwise from --frame at the document's fps,
  // otherwise from the document's current time.
  prepared.time = options.timeGiven    ? BaseTime::FromSeconds(options.time)
                  : options.frameGiven ? BaseTime::FromFrame(options.frame, doc->GetFps())
                                       : doc->GetTime();
  size_t dialogsShown = 0;
  {
    // The status line is scoped to the button presses and ends before the scene is returned.
    StatusLine status(err, showProgress);
    for (const String& press : options.press) {
      PressButton(*prepared.scene, press);
      PrintDialogs(err, &dialogsShown);
    }
  }
  return prepared;
}

/// A failed evaluation of `options` at `time`, as one message.
CliError EvaluationFailed(const SceneOptions& options, const PreparedScene& prepared,
                          const String& reason) {
  // The message names the time in seconds when --time was given, otherwise the frame derived from
  // the prepared time.
  const String when = options.timeGiven ? "time " + NumberText(prepared.time.Get()) + " s"
                                        : "frame " + std::to_string(prepared.Frame());
  return CliError(kExitHost, options.scene + ": evaluation failed at " + when + reason);
}

// eval -------------------------------------------------------------------------------------

void RunEval(const EvalOptions& options, bool strict, std::ostream& out, std::ostream& err) {
  // Progress is shown only when err is the process's real standard error and that stream is a
  // terminal.
  const bool showProgress = &err == &std::cerr && StderrIsTerminal();
  PreparedScene prepared = PrepareScene(options.scene, strict, err, showProgress);
  Scene* scene = prepared.scene.get();
  const LONG frame = prepared.Frame();
  // Every check of the scene comes before the work.
  if (!options.outFolder.empty()) CheckObjFileNames(*scene);

  std::vector<double> passMs;
  {
    // A progress bar appears only when more than one pass runs.
    Progress progress(err, showProgress && options.repeat > 1, "evaluating", options.repeat);
    for (int i = 0; i < options.repeat; ++i) {
      BaseThread thread;
      // The timing spans only the Evaluate call, not the thread setup or the progress update.
      const auto start = std::chrono::steady_clock::now();
      const Bool ok = Evaluate(*scene, prepared.time, &thread);
      const auto end = std::chrono::steady_clock::now();
      if (!ok) {
        throw EvaluationFailed(options.scene, prepared,
                               " (a deformer reported failure or the pass was stopped)");
      }
      passMs.push_back(std::chrono::duration<double, std::milli>(end - start).count());
      progress.Update(i + 1);
    }
  }

  // The report is built after the last pass, from the scene's final state at `frame`.
  Json report = BuildReport(*scene, frame);
  if (options.repeat > 1) {
    std::vector<double> sorted = passMs;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    // This is the median of the sorted pass times: with 4 passes [2, 3, 5, 9] it is (3 + 5) / 2 =
    // 4, and with 3 passes [2, 3, 5] it is 3. There are always at least 2 passes here.
    const double median = n % 2 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
    Json timing = Json::object();
    timing["passes"] = options.repeat;
    timing["medianMs"] = median;
    timing["minMs"] = sorted.front();
    report["timing"] = timing;
    err << "timing: " << options.repeat << " passes, median " << NumberText(median) << " ms, min "
        << NumberText(sorted.front()) << " ms\n";
  }

  // The OBJ files, JSON report and saved scene are all staged here and committed together, only
  // after all of them were produced.
  OutputFiles files;
  if (!options.outFolder.empty()) {
    MakeFolder(options.outFolder);
    StageObjFiles(*scene, options.outFolder, files, err, showProgress);
  }
  // A value of '-' prints the report to standard output instead of a file, and the usual text
  // summary is then skipped.
  const bool reportToStdout = options.jsonFile == "-";
  if (!options.jsonFile.empty() && !reportToStdout) {
    files.Write(options.jsonFile, FormatJson(report));
  }
  if (!options.save.empty()) {
    // SaveScene writes to the temporary path OutputFiles hands it and also receives the target's
    // name.
    files.WriteWith(options.save,
                    [&](const String& temporary) { SaveScene(*scene, temporary, options.save); });
  }
  // The target list is copied before Commit, so the 'wrote' lines can list it afterwards.
  const std::vector<String> written = files.Targets();
  files.Commit();

  if (reportToStdout) {
    out << FormatJson(report);
    return;
  }
  for (const String& line : kwhost::ConsoleLines()) out << line << "\n";
  if (!kwhost::StatusText().empty()) out << "status: " << kwhost::StatusText() << "\n";
  out << "evaluated " << options.scene.scene << " at frame " << frame;
  if (options.scene.timeGiven) out << " (" << NumberText(prepared.time.Get()) << " s)";
  out << "\n";
  for (const String& path : written) out << "wrote " << path << "\n";
}

// bake -------------------------------------------------------------------------------------

void RunBake(const BakeOptions& options, bool strict, std::ostream& out, std::ostream& err) {
  const bool showProgress = &err == &std::cerr && StderrIsTerminal();
  const PreparedScene prepared = PrepareScene(options.scene, strict, err, showProgress);
  Scene& scene = *prepared.scene;
  CheckObjFileNames(scene);  // before any work
  const BaseDocument* doc = scene.Document();
  BakeRange range;
  // A missing bound defaults to the document's min or max time, converted to a frame at the fps in
  // effect after --fps.
  range.first = options.fromGiven ? options.from : doc->GetMinTime().GetFrame(doc->GetFps());
  range.last = options.toGiven ? options.to : doc->GetMaxTime().GetFrame(doc->GetFps());
  range.step = options.step;
  // Equal first and last frames are allowed and bake a single frame.
  if (range.last < range.first) {
    throw CliError(kExitUsage, "the last frame (" + std::to_string(range.last) +
                                   ") comes before the first (" + std::to_string(range.first) +
                                   "); see --from and --to");
  }
  std::error_code ec;
  // created is true only when this call made the folder, so the cleanup below never removes a
  // folder that was already there. remove leaves a non-empty folder in place, and the error in ec
  // is ignored.
  const bool created = std::filesystem::create_directories(options.outFolder, ec);
  if (ec) throw CliError(kExitOutput, options.outFolder + ": cannot create: " + ec.message());
  const auto start = std::chrono::steady_clock::now();
  BakeSummary summary;
  try {
    OutputFiles files;
    summary = BakeScene(scene, range, options.outFolder, files, err, showProgress);
    files.Commit();
  } catch (...) {
    // The staged files are gone by now; a folder this command made goes too when empty.
    if (created) std::filesystem::remove(options.outFolder, ec);
    throw;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const String& path : summary.written) out << "wrote " << path << "\n";
  // The printed last frame is the last one baked, which can fall short of --to: from 0, to 10,
  // step 3 prints 0 to 9.
  out << "baked " << summary.frames << " frames (" << range.first << " to "
      << range.first + (summary.frames - 1) * range.step << ", step " << range.step << ") of "
      << summary.objects << (summary.objects == 1 ? " object, " : " objects, ") << summary.bytes
      << " bytes in " << std::fixed << std::setprecision(2) << seconds << " s\n";
}

// render -----------------------------------------------------------------------------------

void RunRender(const RenderCommand& command, const RenderOptions& options, bool strict,
               std::ostream& out, std::ostream& err) {
  const bool showProgress = &err == &std::cerr && StderrIsTerminal();
  const PreparedScene prepared = PrepareScene(command.scene, strict, err, showProgress);
  BaseThread thread;
  // render evaluates once at the prepared time and adds no reason to the failure message.
  if (!Evaluate(*prepared.scene, prepared.time, &thread)) {
    throw EvaluationFailed(command.scene, prepared, "");
  }
  // Only the picture's parent folder is made.
  MakeFolder(std::filesystem::path(options.out).parent_path());
  OutputFiles files;
  RenderScene(*prepared.scene, options, files);
  files.Commit();
  out << "wrote " << options.out << " (" << options.width << "x" << options.height << ")\n";
}

// sample -----------------------------------------------------------------------------------

void RunSample(const SampleOptions& options, const std::vector<Vector>& positions, bool strict,
               std::ostream& out, std::ostream& err) {
  // sample uses neither PrepareScene nor --fps nor --press; it takes a frame, never a time.
  std::unique_ptr<Scene> scene = LoadWithWarnings(options.scene, strict, err);
  const LONG frame = options.frameGiven ? options.frame : scene->Frame();
  BaseObject* op = scene->FindObject(options.object, "--object " + options.object);
  BaseThread thread;
  if (!Evaluate(*scene, frame, &thread)) {
    throw CliError(kExitHost,
                   options.scene + ": evaluation failed at frame " + std::to_string(frame));
  }
  const std::vector<FalloffSample> samples = SampleFalloff(*scene, op, positions);
  if (options.json) {
    Json list = Json::array();
    for (const FalloffSample& s : samples) {
      Json entry = Json::object();
      entry["at"] = VectorToJson(s.at);
      entry["weight"] = s.weight;
      entry["raw"] = s.raw;
      list.push_back(std::move(entry));
    }
    out << FormatJson(list);
    return;
  }
  for (const FalloffSample& s : samples) {
    out << NumberText(s.at.x) << "," << NumberText(s.at.y) << "," << NumberText(s.at.z)
        << "  weight " << NumberText(s.weight) << "  raw " << NumberText(s.raw) << "\n";
  }
}

/// The first word of the command line that is not a global option: the command. Empty when
/// there is none or an option comes first that only CLI11 knows.
String CommandWord(int argc, const char* const* argv) {
  // --plugins and its value are skipped, whether they are separate words or joined by '=';
  // --strict is skipped too. For example, 'kwhost --plugins dir eval a.json' gives 'eval', and
  // 'kwhost --help' gives an empty string.
  for (int i = 1; i < argc; ++i) {
    const String arg = argv[i];
    if (arg == "--plugins") {
      ++i;
    } else if (arg.rfind("--plugins=", 0) == 0 || arg == "--strict") {
      continue;
    } else {
      // Any other word starting with a dash ends the search with an empty result and is left to
      // CLI11 to judge.
      return arg.empty() || arg[0] == '-' ? String() : arg;
    }
  }
  return {};
}

/// The commands `app` has, in the order they were added.
std::vector<String> CommandNames(const CLI::App& app) {
  std::vector<String> names;
  // The predicate accepts every subcommand, parsed or not, so this lists every command declared.
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    names.push_back(command->get_name());
  }
  return names;
}

String CommandList(const CLI::App& app) {
  String list;
  // The names are joined with ', ', for example 'plugins, params, eval, bake, render, sample'.
  for (const String& name : CommandNames(app)) list += (list.empty() ? "" : ", ") + name;
  return list;
}

}  // namespace

int RunKwhost(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app{"kwhost: loads the KW plug-in modules and evaluates JSON scenes with them",
               "kwhost"};
  // Exactly one command is required.
  app.require_subcommand(1, 1);
  // Options the command does not know pass up to the main app, so --plugins and --strict still
  // work after the command word.
  app.fallthrough();
  app.set_version_flag("--version", "kwhost " KW_VERSION);
  // This starts as DefaultPluginFolder, which can be empty; LoadModules rejects an empty folder
  // unless --plugins names one.
  String pluginFolder = kwhost::DefaultPluginFolder();
  app.add_option("--plugins", pluginFolder, "Folder of the plug-in modules")
      ->type_name("DIR")
      ->default_str("");
  bool strict = false;
  app.add_flag("--strict", strict,
               "Refuse a scene that gives a warning (a value outside its range, a restriction "
               "naming no map, a frame outside the range)");
  // Made when the help is shown, after --plugins has been read.
  app.footer([&pluginFolder] {
    return "Plug-in folder: " +
           (pluginFolder.empty() ? String("none found next to the program") : pluginFolder) +
           " (--plugins DIR names another)\nkwhost COMMAND --help lists a command's options; "
           "docs/cli.md has the rest.";
  });

  bool pluginsJson = false;
  CLI::App* plugins = app.add_subcommand("plugins", "Load the modules and list their plug-ins");
  plugins->add_flag("--json", pluginsJson, "Print the listing as JSON");

  String paramsPlugin;
  bool paramsJson = false;
  CLI::App* params = app.add_subcommand(
      "params", "List the plug-ins' parameters: ID, name, type, default, range and meaning");
  params->add_option("PLUGIN", paramsPlugin, "Only this plug-in (display name, class or ID)")
      ->type_name("");
  params->add_flag("--json", paramsJson, "Print the listing as JSON");

  EvalOptions eval;
  CLI::App* evalCommand = app.add_subcommand(
      "eval", "Evaluate a scene: OBJ files of the deformed meshes and a JSON report");
  eval.scene.AddTo(evalCommand);
  evalCommand
      ->add_option("--out", eval.outFolder, "Folder for <object>.obj files (made when missing)")
      ->type_name("DIR");
  evalCommand->add_option("--json", eval.jsonFile, "Report file ('-': standard output)")
      ->type_name("FILE");
  evalCommand
      ->add_option("--repeat", eval.repeat, "Evaluate N times (1 to 1000000) and report timings")
      ->type_name("N")
      ->check(CLI::Range(1, 1000000).description(""));
  evalCommand->add_option("--save", eval.save, "Save the evaluated document as a .kws scene file")
      ->type_name("FILE");

  BakeOptions bake;
  CLI::App* bakeCommand = app.add_subcommand(
      "bake", "Evaluate every frame of a range: a PC2 point cache and an OBJ per point object");
  bakeCommand->add_option("SCENE", bake.scene.scene, "Scene file: JSON or saved (.kws)")
      ->required()
      ->type_name("");
  // bake sets only the fps pointer, so bake.scene.Parsed() would dereference null frame and time
  // pointers. Its fpsGiven is set by hand after parsing instead.
  bake.scene.fpsOption =
      bakeCommand->add_option("--fps", bake.scene.fps, "Frame rate of the document, after loading")
          ->check(CLI::Range(1, 100000));
  bakeCommand
      ->add_option("--press", bake.scene.press, "Press a button first: OBJECT:BUTTON (repeatable)")
      ->allow_extra_args(false);
  CLI::Option* bakeFrom =
      bakeCommand->add_option("--from", bake.from, "First frame (default: the document's first)");
  CLI::Option* bakeTo =
      bakeCommand->add_option("--to", bake.to, "Last frame (default: the document's last)");
  bakeCommand->add_option("--step", bake.step, "Frames between samples")
      ->check(CLI::Range(1, 1000000));
  bakeCommand->add_option("--out", bake.outFolder, "Folder for <object>.pc2 and <object>.obj")
      ->required();

  RenderCommand render;
  CLI::App* renderCommand =
      app.add_subcommand("render", "Draw the evaluated scene into a PNG or SVG picture");
  render.scene.AddTo(renderCommand);
  renderCommand
      ->add_option("--out", render.out,
                   "Picture file: .png or .svg (its folder is made when missing)")
      ->required()
      ->type_name("FILE");
  renderCommand->add_option("--size", render.size, "Picture size in pixels, each side 1 to 16384")
      ->type_name("WxH")
      ->default_str("800x600");
  renderCommand->add_flag("--wireframe", render.wireframe, "Mesh edges instead of shaded faces");
  renderCommand->add_flag("--legend", render.legend, "A key naming what each colour is");

  SampleOptions sample;
  CLI::App* sampleCommand =
      app.add_subcommand("sample", "Print an object's falloff weights at positions");
  sampleCommand->add_option("SCENE", sample.scene, "Scene file: JSON or saved (.kws)")
      ->required()
      ->type_name("");
  sampleCommand->add_option("--object", sample.object, "Deformer or falloff object")
      ->required()
      ->type_name("NAME");
  sampleCommand->add_option("--at", sample.at, "Global position (repeatable)")
      ->required()
      ->type_name("X,Y,Z")
      ->allow_extra_args(false);
  CLI::Option* sampleFrame =
      sampleCommand->add_option("--frame", sample.frame, "Frame to evaluate (default: the scene's)")
          ->type_name("N");
  sampleCommand->add_flag("--json", sample.json, "Print the samples as JSON");

  const std::vector<String> commands = CommandNames(app);
  // An unknown command word is rejected before parsing, so the message can list the real commands.
  if (const String word = CommandWord(argc, argv);
      !word.empty() && std::find(commands.begin(), commands.end(), word) == commands.end()) {
    err << "unknown command " << Quoted(word) << " (commands: " << CommandList(app)
        << ") (see --help)\n";
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help is a parse "error" that succeeds.
    if (e.get_exit_code() == 0) return app.exit(e, out, err);
    // When no command word and no command were given, the list of commands is printed instead of
    // CLI11's own message.
    if (dynamic_cast<const CLI::RequiredError*>(&e) && CommandWord(argc, argv).empty() &&
        app.get_subcommands().empty()) {
      err << "a command is required: " << CommandList(app) << " (see --help)\n";
      return kExitUsage;
    }
    err << e.what() << " (see --help)\n";
    return kExitUsage;
  }
  // Given-flags can be read only after parsing; each command's options are recorded whether or not
  // that command ran.
  eval.scene.Parsed();
  render.scene.Parsed();
  sample.frameGiven = sampleFrame->count() > 0;
  bake.scene.fpsGiven = bake.scene.fpsOption->count() > 0;
  bake.fromGiven = bakeFrom->count() > 0;
  bake.toGiven = bakeTo->count() > 0;

  try {
    // Option values are checked before anything is loaded.
    RenderOptions renderOptions;
    std::vector<Vector> positions;
    if (renderCommand->parsed()) {
      // An empty picture format means --out ends in neither .png nor .svg.
      if (PictureFormat(render.out).empty()) {
        throw CliError(kExitUsage, "--out " + render.out + ": expected a .png or .svg file");
      }
      if (!ParseSize(render.size, &renderOptions.width, &renderOptions.height)) {
        throw CliError(kExitUsage,
                       "--size " + render.size + ": expected WxH, each from 1 to 16384");
      }
      renderOptions.out = render.out;
      renderOptions.wireframe = render.wireframe;
      renderOptions.legend = render.legend;
    }
    if (evalCommand->parsed() && !eval.save.empty() && !HasSavedSceneExtension(eval.save)) {
      throw CliError(kExitUsage, "--save " + eval.save + ": expected a .kws file");
    }
    if (sampleCommand->parsed()) {
      for (const String& text : sample.at) {
        Vector p;
        if (!ParsePosition(text, &p))
          throw CliError(kExitUsage, "--at " + text + ": expected X,Y,Z");
        positions.push_back(p);
      }
    }

    // The loader is made only after every option check passes.
    kwhost::ModuleLoader loader;
    // reset is declared after loader, so its destructor runs before the loader's on every return
    // or throw below, including the plugins and params early returns.
    struct RegistryReset {
      kwhost::ModuleLoader& loader;
      // Plug-in objects die with their scene before this runs; then the modules go, and
      // with them every registration that points into them.
      ~RegistryReset() {
        loader.Shutdown();
        kwhost::ClearRegistry();
      }
    } reset{loader};
    LoadModules(loader, pluginFolder);
    // plugins and params return as soon as they finish, before the recorders are cleared.
    if (plugins->parsed()) {
      RunPlugins(loader, pluginsJson, out);
      return kExitOk;
    }
    if (params->parsed()) {
      const std::vector<PluginParameters> list = ListParameters(paramsPlugin);
      out << (paramsJson ? FormatJson(ParametersToJson(list)) : ParametersToText(list));
      return kExitOk;
    }
    // The modules' banners stay out of the reports: those tell what the scene printed.
    kwhost::ClearRecorders();
    // Only one of these runs, because exactly one command is required.
    if (evalCommand->parsed()) RunEval(eval, strict, out, err);
    if (bakeCommand->parsed()) RunBake(bake, strict, out, err);
    if (renderCommand->parsed()) RunRender(render, renderOptions, strict, out, err);
    if (sampleCommand->parsed()) RunSample(sample, positions, strict, out, err);
    return kExitOk;
  } catch (const CliError& e) {
    err << e.what() << "\n";
    return e.Status();
  } catch (const std::bad_alloc&) {
    err << "kwhost: out of memory\n";
    return kExitHost;
  }
}

}  // namespace kwcli
