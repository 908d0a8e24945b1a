#pragma once
// Named assets (text or data files) from the project's assets folder, loaded at once or
// asynchronously. An asset name is a relative path without extension ("GameData" finds
// assets/GameData.json; the extensions tried are .json, .txt, .toml, .csv and .pgm); names that
// try to leave the folder are refused. The folder is found,
// in order: $HUNT_ASSETS_DIR, <executable>/../share/hunt/assets, <executable>/assets,
// <executable>/../assets (up to four levels), and the source tree's assets/.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/Scene.h"

namespace engine {

class ResourceRequest : public AsyncOperation {
 public:
  /// The asset's text, once done (empty, and the request failed, when it was not found).
  std::optional<std::string> asset;
};

class Resources {
 public:
  /// The asset's contents, or nothing when it does not exist or its name is refused.
  std::optional<std::string> Load(std::string_view name);
  /// Loads in the background; done at the start of the next frame.
  std::shared_ptr<ResourceRequest> LoadAsync(std::string_view name);
  /// An in-memory asset that takes precedence over files (tests, generated content).
  void Register(std::string name, std::string contents);

  static std::string AssetsDirectory();
  /// Called by the world each frame.
  void ProcessPending();

 private:
  std::map<std::string, std::string, std::less<>> registered_;
  std::vector<std::pair<std::shared_ptr<ResourceRequest>, std::string>> pending_;
};

/// Static access to the current world's resources.
struct ResourcesApi {
  static Resources& get();
};

}  // namespace engine
