#pragma once
// The game's scenes and templates as data (assets/scenes/, assets/templates/; the format is in
// docs/content.md), loaded through the engine's type table.
//
//   content::RegisterContent(world);        // every scene and template of assets/
//   world.scenes().LoadScene(0);            // the splash scene
//
// Files are parsed once per process; each world gets builders that make the objects from the
// parsed form. A data error (a file that is not JSON, an unknown key, component type, field,
// event, operation, template, enumeration value or object path, a value of the wrong kind, a
// value a component refuses) names the file, the object path and the field. The entry in error
// (a field, a listener, a component, an object) is left out and the rest is kept, so the game
// still starts; `hunt content check` reports every error and fails.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace engine {
class World;
class GameObject;
}  // namespace engine

namespace content {

struct DataError {
  std::string file;    ///< relative to the assets folder: "scenes/GamePlay/10-map.json"
  std::string object;  ///< the object's path: "Map/House/Boundary" (empty for file-level errors)
  std::string field;   ///< "BoxCollider.size", "transform.position", "listeners.onClick[0]", ...
  std::string message;
  /// "file: object: field: message", leaving out empty parts.
  std::string ToString() const;
};

/// A data file, by its path relative to the assets folder.
struct SourceFile {
  std::string path;
  std::string text;
};

namespace detail {
struct Catalogue;
}

/// Parsed scenes and templates, ready to be registered with worlds.
class Content : public std::enable_shared_from_this<Content> {
 public:
  /// Parses a set of files: "scenes/NAME.json" or "scenes/NAME/*.json" (merged in name order)
  /// for scenes, the same under "templates/", "layers.json" and "audio/clips.json".
  static std::shared_ptr<const Content> Parse(const std::vector<SourceFile>& files, std::vector<DataError>& errors);
  /// Reads and parses those files from an assets folder.
  static std::shared_ptr<const Content> Load(const std::string& assetsDir, std::vector<DataError>& errors);

  ~Content();
  Content(const Content&) = delete;
  Content& operator=(const Content&) = delete;

  /// Scene names in build order, and template names.
  std::vector<std::string> SceneNames() const;
  std::vector<std::string> TemplateNames() const;
  /// -1 for a scene that is not here.
  int BuildIndex(std::string_view scene) const;

  /// Registers every scene (with its build index) and template with the world's scene manager
  /// and templates, names the game's layers and registers the audio clips.
  void Register(engine::World& w) const;
  /// Builds a scene's objects in the current world now (awoken when the call returns); build
  /// errors are appended to `errors`. False for an unknown scene.
  bool BuildScene(std::string_view scene, std::vector<DataError>* errors) const;
  /// Builds a template as a new root object of the current world; null for an unknown one.
  engine::GameObject* BuildTemplate(std::string_view name, std::vector<DataError>* errors) const;

 private:
  Content();
  std::unique_ptr<detail::Catalogue> catalogue_;
};

/// The game's own content from the assets folder (engine::Resources::AssetsDirectory()),
/// parsed on first use; `errors` (when given) receives the data errors of that parse.
std::shared_ptr<const Content> GameContent(std::vector<DataError>* errors = nullptr);

/// Registers the game's scenes and templates with a world: what `hunt` and tests call before
/// loading a scene. Returns the data errors, also written to the world's log.
std::vector<DataError> RegisterContent(engine::World& w);

}  // namespace content
