#include "game/profile/PlayerProperties.h"

#include <fmt/format.h>

#include "game/profile/GameTexts.h"

std::string PlayerProperties::NickNameAndRole(std::string_view nickName, const std::optional<std::string>& roleText) {
  if (!roleText) return std::string(nickName);
  return fmt::format("<b>{1}</b> {0}", nickName, *roleText);
}

std::string PlayerProperties::GetName(GameMode mode) {
  switch (mode) {
    case GameMode::COOPS: return std::string(GameTexts::COOPS);
    case GameMode::IAMRUZEZUV: return std::string(GameTexts::IAMRUZEZUV);
  }
  return GameModeName(mode);
}
