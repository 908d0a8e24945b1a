/*
 * Turns two version texts into lists of whole numbers and lets their order decide whether the
 * update popup is visible. Awake schedules VersionCodeValue, which parses both texts, compares
 * them and switches the popup; the popup's controls then lead to UpdateGame or HidePopUp. The
 * check does not wait for a fetch: it uses whatever text RemoteConfig_Keys::version holds when the
 * delay ends.
 */
#include "game/ads/ConfigSetting.h"

#include <algorithm>
#include <charconv>

#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/core/World.h"
#include "game/ads/RemoteConfig_Keys.h"
#include "services/remoteconfig/RemoteConfig.h"

using engine::Debug;

namespace {
constexpr float kCheckDelay = 5;
}

void ConfigSetting::Reflect(engine::TypeBuilder<ConfigSetting>& t) {
  t.field("versionCode", &ConfigSetting::versionCode);
  t.field("PopUp", &ConfigSetting::PopUp);
  t.field("storeAddress", &ConfigSetting::storeAddress);
  t.method("VersionCodeValue", &ConfigSetting::VersionCodeValue);
  t.method("UpdateGame", &ConfigSetting::UpdateGame);
  t.method("HidePopUp", &ConfigSetting::HidePopUp);
}

void ConfigSetting::Awake() { Invoke("VersionCodeValue", kCheckDelay); }

std::optional<std::vector<int>> ConfigSetting::ParseVersion(std::string_view text) {
  std::vector<int> parts;
  std::size_t begin = 0;
  while (true) {
    // Without a further dot `find` gives npos, and `min` turns that into the end of the text,
    // which marks the last part. "1.0.10" is cut at 0-1, 2-3 and 4-6.
    const std::size_t end = std::min(text.find('.', begin), text.size());
    const std::string_view part = text.substr(begin, end - begin);
    int value = 0;
    const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // `from_chars` stops at the first character that is not a digit, so the pointer test rejects
    // "1a"; overflow arrives in `ec`, and the sign test rejects "-1", which would otherwise parse.
    // The empty test must precede `front()`.
    if (part.empty() || ec != std::errc() || ptr != part.data() + part.size() || part.front() == '-')
      return std::nullopt;
    parts.push_back(value);
    if (end == text.size()) break;
    // After a trailing dot, as in "1.2.", this equals the text's size, so the next part is empty
    // and the text is rejected.
    begin = end + 1;
  }
  if (parts.size() < 2 || parts.size() > 4) return std::nullopt;
  return parts;
}

int ConfigSetting::CompareVersions(const std::vector<int>& a, const std::vector<int>& b) {
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    // Parsed parts are never negative, so -1 sorts a missing part below a 0: {1, 2} against {1, 2,
    // 0} gives -1 and 0 at index 2, hence older.
    const int x = i < a.size() ? a[i] : -1;
    const int y = i < b.size() ? b[i] : -1;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

void ConfigSetting::VersionCodeValue() {
  versionCode = RemoteConfig_Keys::version->text;
  const std::string& own = engine::Application::version();
  const auto remote = ParseVersion(versionCode);
  const auto app = ParseVersion(own);
  if (!remote || !app) {
    Debug::LogWarning("Version check skipped: cannot read \"" + versionCode + "\" or \"" + own + "\" as a version");
    return;
  }
  const bool newer = CompareVersions(*remote, *app) > 0;
  if (PopUp) PopUp->SetActive(newer);
  if (newer)
    Debug::LogError("Upgrade Game ");
  else
    Debug::Log("EveryThing Is Cool No need To upgrade Game");
}

void ConfigSetting::UpdateGame() {
  if (storeAddress.empty()) {
    Debug::LogError("Version check: no store address configured");
    return;
  }
  engine::Application::OpenURL(services::StorePageUrl(storeAddress, engine::Application::identifier()));
}

void ConfigSetting::HidePopUp() {
  if (PopUp) PopUp->SetActive(false);
}
