/*
 * Builds composed preference keys and stores booleans as ints in PlayerPrefs.
 */
#include "game/profile/PropertiesKeys.h"

#include <fmt/format.h>

#include "engine/core/Application.h"
#include "engine/core/PlayerPrefs.h"

std::string PropertiesKeys::UserCoins() {
  // The key follows the stored name: "Ann" gives "Ann.tarn.coins", and another name leads to
  // another coin entry.
  return fmt::format("{0}.tarn.coins", engine::PlayerPrefs::GetString(PlayerName));
}

std::string PropertiesKeys::GetUniqueKey(std::string_view key) {
  return fmt::format("{0}.{1}.{2}", engine::Application::companyName(), engine::Application::productName(), key);
}

bool PropertiesKeys::GetBoolPrefs(std::string_view key, bool defaultValue) {
  // Only 1 reads as true; a stored 2 is false.
  return engine::PlayerPrefs::GetInt(key, defaultValue ? 1 : 0) == 1;
}

void PropertiesKeys::SetBoolPrefs(std::string_view key, bool value) { engine::PlayerPrefs::SetInt(key, value ? 1 : 0); }
