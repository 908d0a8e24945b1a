#pragma once
// The version check: 5 seconds after the component is created it compares the newest published
// version (RemoteConfig_Keys::version) with the app's own. A newer one shows the update popup
// (`PopUp`), whose button (`UpdateGame`) opens the app's page in the store; otherwise the popup
// is hidden. Versions are two to four dotted whole numbers compared part by part from the left,
// a missing part counting below 0 (1.2 is older than 1.2.0); when either cannot be read the check
// ends without touching the popup. The check runs once per creation: a fetch that completes
// later is not checked again.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TypeInfo.h"

class ConfigSetting : public engine::Component {
  HUNT_COMPONENT(ConfigSetting)

 public:
  /// The remote version compared last.
  std::string versionCode;
  engine::Ref<engine::GameObject> PopUp;
  /// The store's web address; the page opened is "/store/apps/details?id=" + the app's identifier.
  std::string storeAddress;

  void Awake() override;
  void VersionCodeValue();
  void UpdateGame();
  /// The popup's "later" button.
  void HidePopUp();

  /// "1.0.10" -> {1, 0, 10}; none unless two to four parts of digits that fit an int.
  static std::optional<std::vector<int>> ParseVersion(std::string_view text);
  /// Below 0 when `a` is older than `b`, 0 when equal, above 0 when newer.
  static int CompareVersions(const std::vector<int>& a, const std::vector<int>& b);

  static void Reflect(engine::TypeBuilder<ConfigSetting>& t);
};
