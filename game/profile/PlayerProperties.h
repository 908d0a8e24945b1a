#pragma once
// A player's scoreboard in the room ("Kills", "Deaths", "Score") and how players and modes are
// named on screen.

#include <optional>
#include <string>
#include <string_view>

#include "game/profile/GameMode.h"

namespace net {
class Player;
}

class PlayerProperties {
 public:
  PlayerProperties() = delete;

  /// The player's "Kills", "Deaths", "Score" in this client's copy of its properties; 0 when
  /// the key is absent or holds anything but an int (a string is not a count).
  static int GetKills(const net::Player* p);
  static int GetDeaths(const net::Player* p);
  static int GetPlayerScore(const net::Player* p);
  /// Adds to the player's count through the room service, seen by every client. The addition
  /// is a compare-and-set retried with the server's current value, so two clients crediting the
  /// same player at the same moment both count. A missing player or room is logged and ignored.
  static void PostKill(net::Player* p, int kills);
  static void PostDeaths(net::Player* p, int deaths);
  static void PostScore(net::Player* p, int scoreToAdd);

  /// "<b>{role}</b> {nick}" when the player carries a "UserRole", else the bare nick name.
  static std::string NickNameAndRole(const net::Player* p);
  /// The same from a nick name and the role's text.
  static std::string NickNameAndRole(std::string_view nickName, const std::optional<std::string>& roleText);
  /// The display name of a room-level mode: COOPS → "Co-op", IAMRUZEZUV → "D av Arozure";
  /// any other value as decimal text.
  static std::string GetName(GameMode mode);
};
