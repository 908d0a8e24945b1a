/*
 * Builds the game configuration from JSON text, holds the loaded copy, and answers name and staff
 * sign-in checks against it. FromJson starts from a default GameData and lets a FieldReader
 * overwrite only the fields whose JSON value has the right type, so a bad value costs one field
 * rather than the whole configuration. The loaders share one LoadState and the flags isCaching and
 * isDataCached, which have to change together. CheckPlayerName and CheckPasswordUse work on the
 * account list read from the asset and decide CurrentTeamUser, which RolePrefix then turns into a
 * coloured tag.
 */
#include "game/profile/GameData.h"

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/core/Log.h"
#include "engine/core/Resources.h"

using nlohmann::json;

namespace {

constexpr const char* kAssetName = "GameData";

// Owns the configuration; Instance() hands out only a plain pointer into it.
struct LoadState {
  std::unique_ptr<GameData> instance;
  /// The asynchronous load in flight, shared by every routine waiting for it.
  std::shared_ptr<engine::ResourceRequest> pending;
};
engine::WorldLocal<LoadState> g_state;

void warn(const std::string& text) { engine::Debug::LogWarning("GameData: " + text); }

// A JSON number that a float can hold.
bool asFloat(const json& v, float& out) {
  // Nothing is coerced: a quoted "60" or true is refused. The output stays untouched on refusal,
  // which lets callers pass the field itself and keep its default.
  if (!v.is_number()) return false;
  const double d = v.get<double>();
  // Checked before the cast because converting a double outside float's range, such as 1e300, is
  // undefined behaviour.
  if (!std::isfinite(d) || std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) return false;
  out = static_cast<float>(d);
  return true;
}
// A JSON whole number from lo to hi.
bool asInt(const json& v, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
  // True for signed and unsigned integers but not for 4.0, which JSON parsing keeps as a
  // floating-point number.
  if (!v.is_number_integer()) return false;
  // Must come before the signed read: 18446744073709551615 would turn into -1 there and be judged
  // by the wrong value. The cast of hi needs hi to be 0 or more; the callers pass 255 and 1.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(hi)) return false;
  const std::int64_t i = v.get<std::int64_t>();
  if (i < lo || i > hi) return false;
  out = i;
  return true;
}

// Reads the fields of one JSON object; a field of the wrong type is reported and skipped.
class FieldReader {
 public:
  // Keeps a reference to the object, so the JSON must outlive the reader. The second argument is
  // the path put before the key in warnings: with "AllScenes[2]." a bad field is reported as
  // AllScenes[2]."ShowName".
  FieldReader(const json& object, std::string where) : object_(object), where_(std::move(where)) {}

  // Null means the key is absent, which the readers accept silently. A key holding JSON null is
  // found, and so is reported as a wrong type.
  const json* find(const char* key) const {
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }
  void wrongType(const char* key, const char* expected) const {
    warn(fmt::format("{}\"{}\" should be {}; keeping its default", where_, key, expected));
  }

  void read(const char* key, bool& out) const {
    if (const json* v = find(key)) {
      if (v->is_boolean())
        out = v->get<bool>();
      else
        wrongType(key, "true or false");
    }
  }
  void read(const char* key, std::string& out) const {
    if (const json* v = find(key)) {
      if (v->is_string())
        out = v->get<std::string>();
      else
        wrongType(key, "a string");
    }
  }
  void read(const char* key, float& out) const {
    if (const json* v = find(key)) {
      if (!asFloat(*v, out)) wrongType(key, "a number");
    }
  }
  void read(const char* key, std::uint8_t& out) const {
    if (const json* v = find(key)) {
      std::int64_t i = 0;
      // The range is checked on the wide integer because narrowing first would wrap 256 to 0.
      if (asInt(*v, 0, 255, i))
        out = static_cast<std::uint8_t>(i);
      else
        wrongType(key, "a whole number from 0 to 255");
    }
  }
  void read(const char* key, engine::Color& out) const {
    if (const json* v = find(key)) {
      // Alpha starts at 1, so a three-number colour is opaque. Parsing goes through this scratch
      // array so that a bad third component cannot leave the field half changed.
      float rgba[4] = {0, 0, 0, 1};
      bool shape = v->is_array() && (v->size() == 3 || v->size() == 4);
      for (std::size_t i = 0; shape && i < v->size(); ++i) shape = asFloat((*v)[i], rgba[i]);
      if (!shape) {
        wrongType(key, "a colour [r, g, b, a] of numbers from 0 to 1");
        return;
      }
      out = engine::Color(rgba[0], rgba[1], rgba[2], rgba[3]);
    }
  }
  void read(const char* key, std::vector<std::string>& out) const {
    if (const json* v = find(key)) {
      // The whole list is checked before the old one is cleared: one entry that is not a string
      // keeps the default list. This is stricter than readList, which drops only the bad entry. An
      // empty array is valid and empties the list.
      if (!v->is_array() || !std::all_of(v->begin(), v->end(), [](const json& s) { return s.is_string(); })) {
        wrongType(key, "a list of template names");
        return;
      }
      out.clear();
      for (const json& s : *v) out.push_back(s.get<std::string>());
    }
  }
  void read(const char* key, GameMode& out) const {
    if (const json* v = find(key)) {
      GameMode mode{};
      std::int64_t i = 0;
      // The name is tried first, into a scratch value. A string that is no known mode falls
      // through to asInt, which refuses it, and so ends in the warning.
      if (v->is_string() && TryParseGameMode(v->get<std::string>(), mode))
        out = mode;
      else if (asInt(*v, 0, 1, i))
        out = static_cast<GameMode>(i);
      else
        wrongType(key, "\"COOPS\" or \"IAMRUZEZUV\"");
    }
  }
  void read(const char* key, GameTeamInfo::Role& out) const {
    if (const json* v = find(key)) {
      if (v->is_string() && v->get<std::string>() == "Admin")
        out = GameTeamInfo::Role::Admin;
      else if (v->is_string() && v->get<std::string>() == "Moderator")
        out = GameTeamInfo::Role::Moderator;
      else if (std::int64_t i = 0; asInt(*v, 0, 1, i))
        out = static_cast<GameTeamInfo::Role>(i);
      else
        wrongType(key, "\"Admin\" or \"Moderator\"");
    }
  }

  // A list of objects, each read by `item`.
  template <class T, class F>
  void readList(const char* key, std::vector<T>& out, F item) const {
    const json* v = find(key);
    if (!v) return;
    if (!v->is_array()) {
      wrongType(key, "a list");
      return;
    }
    // Cleared only once the value is known to be a list, so a wrong type keeps the previous
    // entries.
    out.clear();
    for (std::size_t i = 0; i < v->size(); ++i) {
      const json& entry = (*v)[i];
      if (!entry.is_object()) {
        // The index is the position in the asset. After a skip it no longer matches the position
        // in the result: with entry 0 skipped, entry 1 lands at 0.
        warn(fmt::format("{}\"{}\"[{}] should be an object; skipped", where_, key, i));
        continue;
      }
      // A fresh value for each entry, so missing fields take the defaults of T and nothing carries
      // over from the entry before.
      T value{};
      item(FieldReader(entry, fmt::format("{}{}[{}].", where_, key, i)), value);
      out.push_back(std::move(value));
    }
  }

 private:
  const json& object_;
  std::string where_;
};

bool sodiumReady() {
  // Runs once per process and remembers the outcome, so a failed start is logged once and not
  // retried. sodium_init returns 1 when already initialised, which counts as success here.
  static const bool ready = [] {
    if (sodium_init() < 0) {
      engine::Debug::LogError("GameData: the password library could not start; staff sign-in is disabled");
      return false;
    }
    return true;
  }();
  return ready;
}

// A stored hash that crypto_pwhash_str_verify can take: non-empty, of the Argon2 form, and
// short enough to fit its buffer with the terminating zero.
bool plausibleHash(const std::string& hash) {
  return hash.size() < crypto_pwhash_STRBYTES && hash.rfind("$argon2", 0) == 0;
}

void readStaffAccount(const FieldReader& r, GameTeamInfo& t) {
  // Read first because the messages below name the account.
  r.read("UserName", t.UserName);
  r.read("m_Role", t.m_Role);
  r.read("m_Color", t.m_Color);
  if (r.find("Password"))
    engine::Debug::LogError(fmt::format(
        "GameData: staff account \"{}\" holds a clear-text \"Password\"; it is ignored (store a hash made by "
        "`hunt tools hash-password` under \"PasswordHash\")",
        t.UserName));
  r.read("PasswordHash", t.PasswordHash);
  if (!t.PasswordHash.empty() && !plausibleHash(t.PasswordHash)) {
    warn(fmt::format("staff account \"{}\" has no valid password hash; its sign-in is disabled", t.UserName));
    // Only the hash is cleared. The account stays in the list, so CheckPlayerName still reserves
    // its name while CheckPasswordUse passes over it.
    t.PasswordHash.clear();
  }
}

// Adopts the finished load of `request` unless a configuration is already held.
void adopt(LoadState& st, const std::shared_ptr<engine::ResourceRequest>& request) {
  if (st.pending == request) st.pending.reset();
  // Several routines can wait for the same request. The first to resume builds the instance; later
  // ones keep it, so pointers already handed out and a sign-in made meanwhile survive.
  if (!st.instance) {
    if (request->asset) {
      st.instance = GameData::FromJson(*request->asset);
    } else {
      engine::Debug::LogError(
          "GameData: the configuration asset \"GameData\" was not found; using the default configuration");
      st.instance = std::make_unique<GameData>();
    }
  }
  GameData::isCaching = false;
  // Also set when the defaults were used: the flag says that a configuration is held, not that the
  // asset could be read.
  GameData::isDataCached = true;
}

}  // namespace

std::string_view RoleName(GameTeamInfo::Role role) {
  switch (role) {
    case GameTeamInfo::Role::Admin: return "Admin";
    case GameTeamInfo::Role::Moderator: return "Moderator";
  }
  // Reached only by a number cast to Role outside 0 and 1, which the asset reader does not let
  // through.
  return "Moderator";
}

std::unique_ptr<GameData> GameData::FromJson(std::string_view text) {
  auto data = std::make_unique<GameData>();
  json root;
  try {
    root = json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    engine::Debug::LogError(fmt::format(
        "GameData: the configuration asset \"GameData\" is not valid JSON ({}); using the default configuration",
        e.what()));
    return data;
  }
  if (!root.is_object()) {
    engine::Debug::LogError(
        "GameData: the configuration asset \"GameData\" is not a JSON object; using the default configuration");
    return data;
  }
  GameData& d = *data;
  const FieldReader r(root, "");
  // The overload follows the C++ type of the field, so changing a type in GameData also changes
  // which JSON is accepted. A new field needs its own line here; CurrentTeamUser and isChating are
  // left out, so the asset cannot set them.
  r.read("UseLobbyChat", d.UseLobbyChat);
  r.read("UseVoiceChat", d.UseVoiceChat);
  r.read("ShowTeamMateHealthBar", d.ShowTeamMateHealthBar);
  r.read("KillCamFollowEnemys", d.KillCamFollowEnemys);
  r.read("ShowBlood", d.ShowBlood);
  r.read("DetectAFK", d.DetectAFK);
  r.read("MasterCanKickPlayers", d.MasterCanKickPlayers);
  r.read("ArriveKitsCauseDamage", d.ArriveKitsCauseDamage);
  r.read("CalculateNetworkFootSteps", d.CalculateNetworkFootSteps);
  r.read("Lock60FPS", d.Lock60FPS);
  r.read("ShowNetworkStats", d.ShowNetworkStats);
  r.read("RememberPlayerName", d.RememberPlayerName);
  r.readList("AllScenes", d.AllScenes, [](const FieldReader& s, SceneInfo& scene) {
    s.read("ShowName", scene.ShowName);
    s.read("RealSceneName", scene.RealSceneName);
    s.read("Preview", scene.Preview);
  });
  // Read as a whole number from 0 to 255; 256 or 4.0 is reported and leaves the default of 4.
  r.read("maxPlayersInRoom", d.maxPlayersInRoom);
  r.read("GameVersion", d.GameVersion);
  r.read("AFKTimeLimit", d.AFKTimeLimit);
  r.readList("m_GameModesAvailables", d.m_GameModesAvailables, [](const FieldReader& m, GameModesEnabled& mode) {
    m.read("ModeName", mode.ModeName);
    m.read("m_GameMode", mode.m_GameMode);
    m.read("isEnabled", mode.isEnabled);
  });
  r.read("Team1Name", d.Team1Name);
  r.read("Team1Color", d.Team1Color);
  r.read("Team2Name", d.Team2Name);
  r.read("Team2Color", d.Team2Color);
  r.read("SpactatePlayer", d.SpactatePlayer);
  r.read("Player1", d.Player1);
  r.read("Player2", d.Player2);
  r.read("FPSBots", d.FPSBots);
  r.read("RuzezuvBots", d.RuzezuvBots);
  r.readList("GameTeam", d.GameTeam, readStaffAccount);
  return data;
}

GameData* GameData::Instance() {
  LoadState& st = g_state;
  if (!st.instance && st.pending && st.pending->isDone()) {
    // The routine that started this load stopped (its object went away) before taking the
    // result: take it here.
    adopt(st, st.pending);
  } else if (!st.instance && !isCaching) {
    if (auto text = engine::World::Current().resources().Load(kAssetName)) {
      st.instance = FromJson(*text);
    } else {
      engine::Debug::LogError(
          "GameData: the configuration asset \"GameData\" was not found; using the default configuration");
      st.instance = std::make_unique<GameData>();
    }
    isDataCached = true;
  }
  // The pointer is borrowed and is valid only until Unload().
  return st.instance.get();
}

std::string GameData::ConfiguredVersion() {
  if (const LoadState& st = g_state; st.instance) return st.instance->GameVersion;
  // Parses into a temporary and leaves the shared state and both flags alone. Each such call
  // parses the full asset again and repeats its warnings.
  if (auto text = engine::World::Current().resources().Load(kAssetName)) return FromJson(*text)->GameVersion;
  return GameData().GameVersion;
}

engine::Routine GameData::AsyncLoadData() {
  if (g_state->instance) {
    isDataCached = true;
    co_return;
  }
  // While this is set and the request is unfinished, Instance() returns null instead of starting a
  // second, blocking load.
  isCaching = true;
  // A routine that starts while a load is in flight joins that request.
  if (!g_state->pending) g_state->pending = engine::World::Current().resources().LoadAsync(kAssetName);
  // Has to be a copy: adopt clears the shared pointer before it reads the asset, and other waiters
  // may resume after that.
  const std::shared_ptr<engine::ResourceRequest> request = g_state->pending;
  while (!request->isDone()) co_await engine::NextFrame();
  adopt(g_state, request);
}

// The staff sign-in and any change to maxPlayersInRoom go with the instance, and pointers obtained
// from Instance() dangle afterwards.
void GameData::Unload() {
  LoadState& st = g_state;
  st.instance.reset();
  st.pending.reset();
  isCaching = false;
  isDataCached = false;
}

// Reserved names are tested first, so a staff name containing "[" gives NameReserved. Only an
// allowed name signs the staff account out; the other two results leave CurrentTeamUser as it was.
int GameData::CheckPlayerName(std::string_view name) {
  for (const GameTeamInfo& account : GameTeam)
    if (account.UserName == name) return NameReserved;
  if (name.find('[') != std::string_view::npos || name.find('{') != std::string_view::npos) return NameForbidden;
  CurrentTeamUser.reset();
  return NameAllowed;
}

bool GameData::CheckPasswordUse(std::string_view name, std::string_view password) {
  if (!sodiumReady()) return false;
  for (const GameTeamInfo& account : GameTeam) {
    // The hash is checked again because GameTeam is public and can be filled without
    // readStaffAccount. Accounts sharing a name are tried in order, each costing one slow
    // verification until one matches.
    if (account.UserName != name || !plausibleHash(account.PasswordHash)) continue;
    if (crypto_pwhash_str_verify(account.PasswordHash.c_str(), password.data(), password.size()) == 0) {
      // Stores a copy, so later changes to GameTeam do not reach the signed-in account.
      CurrentTeamUser = account;
      return true;
    }
  }
  return false;
}

std::string GameData::RolePrefix() const {
  if (!CurrentTeamUser) return "";
  const engine::Color& c = CurrentTeamUser->m_Color;
  auto byte = [](float v) {
    // NaN would pass through clamp and give lround no meaningful result. Infinities become 0 here
    // as well, not 255.
    if (!std::isfinite(v)) v = 0;
    // Clamping is needed because the colour reader does not limit components, and a value above 1
    // would need more than two hex digits. For example, 0.5 gives 127.5, rounds to 128 and prints
    // as 80.
    return static_cast<unsigned>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
  };
  // The arguments are numbered because the colour is printed before the role: an Admin with colour
  // (1, 0.5, 0, 1) gives " <color=#FF8000FF>[Admin]</color>", leading space included.
  return fmt::format(" <color=#{1}>[{0}]</color>", RoleName(CurrentTeamUser->m_Role),
                     fmt::format("{:02X}{:02X}{:02X}{:02X}", byte(c.r), byte(c.g), byte(c.b), byte(c.a)));
}
