/*
 * Reads and adds to a player's scoreboard counts and builds on-screen names for players and modes.
 * The three getters share intProperty and the three Post methods share post, so a missing player
 * is handled in one place for each direction. Names come from the role property or from GameTexts.
 */
#include "game/profile/PlayerProperties.h"

#include <fmt/format.h>

#include "engine/core/Log.h"
#include "game/profile/GameTexts.h"
#include "game/profile/PropertiesKeys.h"
#include "net/client/Player.h"

namespace {
// Gives 0 for a null player, a missing key or a value that is not an int, so a caller cannot tell
// these from a real count of 0.
int intProperty(const net::Player* p, const char* key) {
  if (!p) return 0;
  const net::Value* v = p->CustomProperties().Find(key);
  int32_t n = 0;
  return v && v->tryGetInt(n) ? n : 0;
}

void post(net::Player* p, const char* key, int amount) {
  if (!p) {
    engine::Debug::LogWarning(fmt::format("PlayerProperties: no player to add {} to", key));
    return;
  }
  // A refused addition is only logged; the caller gets no result and nothing here tries again.
  if (!p->AddToIntProperty(key, amount))
    engine::Debug::LogWarning(fmt::format("PlayerProperties: could not add {} {} to {}", amount, key, p->NickName()));
}
}  // namespace

int PlayerProperties::GetKills(const net::Player* p) { return intProperty(p, PropertiesKeys::KillsKey); }
int PlayerProperties::GetDeaths(const net::Player* p) { return intProperty(p, PropertiesKeys::DeathsKey); }
int PlayerProperties::GetPlayerScore(const net::Player* p) { return intProperty(p, PropertiesKeys::ScoreKey); }
void PlayerProperties::PostKill(net::Player* p, int kills) { post(p, PropertiesKeys::KillsKey, kills); }
void PlayerProperties::PostDeaths(net::Player* p, int deaths) { post(p, PropertiesKeys::DeathsKey, deaths); }
void PlayerProperties::PostScore(net::Player* p, int scoreToAdd) { post(p, PropertiesKeys::ScoreKey, scoreToAdd); }

std::string PlayerProperties::NickNameAndRole(const net::Player* p) {
  if (!p) return "";
  // Stays empty without the property, which is different from a role that is an empty string: that
  // one still gets the bold tags.
  std::optional<std::string> role;
  if (const net::Value* v = p->CustomProperties().Find(PropertiesKeys::UserRole))
    role = v->isString() ? v->asString() : v->ToString();
  return NickNameAndRole(p->NickName(), role);
}

std::string PlayerProperties::NickNameAndRole(std::string_view nickName, const std::optional<std::string>& roleText) {
  if (!roleText) return std::string(nickName);
  // The placeholders are numbered because the role is printed first but passed second: "Ann" with
  // role "Admin" gives "<b>Admin</b> Ann".
  return fmt::format("<b>{1}</b> {0}", nickName, *roleText);
}

std::string PlayerProperties::GetName(GameMode mode) {
  switch (mode) {
    case GameMode::COOPS: return std::string(GameTexts::COOPS);
    case GameMode::IAMRUZEZUV: return std::string(GameTexts::IAMRUZEZUV);
  }
  // Reached only by a number outside the enum.
  return GameModeName(mode);
}
