#include "content/ContentCommand.h"

#include <fmt/core.h>

#include <filesystem>
#include <string_view>

#include "content/Content.h"
#include "engine/core/World.h"

namespace content {

namespace {

constexpr std::string_view kUsage = "usage: hunt content check [--assets DIR]";
constexpr std::string_view kHelp =
    "Checks the game's scene and template data: parses every file, builds every scene and\n"
    "template in a scratch world, and prints each data error as FILE: OBJECT: FIELD: MESSAGE.\n"
    "\n"
    "options:\n"
    "  --assets DIR  the assets folder to check (default: the one the game uses)\n"
    "  -h, --help    show this help and exit\n"
    "\n"
    "Exit status: 0 when there is no error, 1 when there are data errors, 2 for a usage error.\n";

int UsageError(std::ostream& err, std::string_view problem) {
  err << "hunt content: " << problem << '\n' << kUsage << '\n' << "Try 'hunt content --help' for more information.\n";
  return 2;
}

engine::WorldOptions ScratchWorld(const std::string& name) {
  engine::WorldOptions o;
  o.name = name;
  return o;
}

}  // namespace

int RunContentCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string command;
  std::string assets;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      out << kUsage << "\n\n" << kHelp;
      return 0;
    }
    if (a == "--assets") {
      if (i + 1 == args.size()) return UsageError(err, "--assets needs a folder");
      assets = args[++i];
    } else if (a.rfind("--assets=", 0) == 0) {
      assets = a.substr(9);
    } else if (!a.empty() && a[0] == '-') {
      return UsageError(err, "unknown option '" + a + "'");
    } else if (command.empty()) {
      command = a;
    } else {
      return UsageError(err, "unexpected argument '" + a + "'");
    }
  }
  if (command.empty()) return UsageError(err, "expected: check");
  if (command != "check") return UsageError(err, "unknown command '" + command + "'");
  if (assets.empty()) assets = engine::Resources::AssetsDirectory();
  std::error_code ec;
  if (!std::filesystem::is_directory(assets, ec)) {
    err << "hunt content: " << assets << ": not a folder\n";
    return 1;
  }

  std::vector<DataError> errors;
  const std::shared_ptr<const Content> c = Content::Load(assets, errors);
  for (const std::string& name : engine::AmbiguousTypeNames())
    errors.push_back(
        DataError{"", "", "", fmt::format("component type name \"{}\" is used by more than one class", name)});
  for (const std::string& scene : c->SceneNames()) {
    engine::World w(ScratchWorld("content check"));
    engine::WorldScope scope(w);
    c->Register(w);
    c->BuildScene(scene, &errors);
    w.Shutdown();
  }
  for (const std::string& name : c->TemplateNames()) {
    engine::World w(ScratchWorld("content check"));
    engine::WorldScope scope(w);
    c->Register(w);
    c->BuildTemplate(name, &errors);
    w.Shutdown();
  }
  for (const DataError& e : errors) err << e.ToString() << '\n';
  const auto scenes = c->SceneNames().size(), templates = c->TemplateNames().size();
  out << fmt::format("{} scene{}, {} template{}: {} data error{}\n", scenes, scenes == 1 ? "" : "s", templates,
                     templates == 1 ? "" : "s", errors.size(), errors.size() == 1 ? "" : "s");
  return errors.empty() ? 0 : 1;
}

}  // namespace content
