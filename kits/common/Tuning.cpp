/*
 * Turns a JSON text into a checked Tuning and keeps one per world. Each section has a table of
 * keys, and each key carries a reader that checks type and range before it writes to the struct.
 * Parse starts from the built-in values, lets a Reader run the tables over the sections, then
 * checks the rules that span two keys. The first error ends the parse and discards the partly
 * filled result. Current parses on first use and falls back to the built-in values, so its callers
 * get a usable tuning in any case.
 */
#include "kits/common/Tuning.h"

#include <cmath>
#include <functional>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/core/Log.h"
#include "engine/core/Resources.h"
#include "engine/core/World.h"

namespace kits {

namespace {

using Json = nlohmann::json;

// The name the asset is loaded by; kFile below appears only in messages.
constexpr const char* kAsset = "kits/Tuning";
constexpr const char* kFile = "assets/kits/Tuning.json";

/// One key of a section: how to read it into an object of type S.
template <class S>
struct Key {
  const char* name;
  // Returns false with the reason in `why` and leaves the object untouched when the value is
  // refused.
  std::function<bool(const Json&, S&, std::string& why)> read;
};

/// A limit as a designer writes it: 1000000, 0.05.
std::string Limit(double v) {
  // Whole values print as integers, without an exponent. The 1e12 bound keeps the cast to long
  // long within range.
  if (std::floor(v) == v && std::fabs(v) < 1e12) return fmt::format("{}", static_cast<long long>(v));
  return fmt::format("{}", v);
}

// Builds the key for a float field; both limits are inclusive. The lambda captures by value
// because it outlives this call inside the static key tables.
template <class S>
Key<S> Number(const char* name, float S::*member, double min, double max) {
  return {name, [member, min, max](const Json& j, S& s, std::string& why) {
            if (!j.is_number()) {
              why = "expected a number";
              return false;
            }
            double v = j.get<double>();
            // NaN compares false with both limits, so it needs the isfinite test to be refused.
            if (!std::isfinite(v) || v < min || v > max) {
              why = fmt::format("expected a number from {} to {}", Limit(min), Limit(max));
              return false;
            }
            s.*member = static_cast<float>(v);
            return true;
          }};
}

// Like Number, for an int field. A float without a fraction counts as whole, so 10.0 is read as 10
// and 10.5 is refused.
template <class S>
Key<S> Whole(const char* name, int S::*member, int min, int max) {
  return {name, [member, min, max](const Json& j, S& s, std::string& why) {
            bool whole =
                j.is_number_integer() || (j.is_number_float() && std::floor(j.get<double>()) == j.get<double>());
            if (!j.is_number() || !whole) {
              why = "expected a whole number";
              return false;
            }
            // The range is checked as a double before the cast, so a value like 1e20 is refused
            // instead of overflowing int.
            double v = j.get<double>();
            if (v < min || v > max) {
              why = fmt::format("expected a whole number from {} to {}", min, max);
              return false;
            }
            s.*member = static_cast<int>(v);
            return true;
          }};
}

// Shortens a value for an error message: 37 characters and the dots make at most 40.
std::string Shown(const Json& j) {
  std::string s = j.dump();
  if (s.size() > 40) s = s.substr(0, 37) + "...";
  return s;
}

// Applies key tables to JSON objects and remembers the first error, prefixed with the file name.
class Reader {
 public:
  explicit Reader(std::string_view file) : file_(file) {}

  // Keys absent from the JSON leave `out` as the caller prepared it, which is how defaults
  // survive. On failure the keys read before the bad one are already written, so the caller must
  // discard `out`.
  template <class S>
  bool Section(const Json& j, const std::string& path, S& out, const std::vector<Key<S>>& keys) {
    if (!j.is_object()) return Fail(path, "expected an object of keys, got " + Shown(j));
    for (auto it = j.begin(); it != j.end(); ++it) {
      const Key<S>* key = nullptr;
      for (const auto& k : keys)
        if (it.key() == k.name) key = &k;
      if (!key) {
        std::string known;
        for (const auto& k : keys) known += (known.empty() ? "" : ", ") + std::string(k.name);
        return Fail(path + "." + it.key(), "unknown key (known keys: " + known + ")");
      }
      std::string why;
      if (!key->read(it.value(), out, why)) return Fail(path + "." + it.key(), why + ", got " + Shown(it.value()));
    }
    return true;
  }

  // Returns false so that callers can report and leave in one statement. Later errors do not
  // replace the first.
  bool Fail(const std::string& key, const std::string& why) {
    if (error.empty()) error = fmt::format("{}: \"{}\": {}", file_, key, why);
    return false;
  }

  std::string error;

 private:
  std::string file_;
};

// The table is built on the first call and shared afterwards. The maxima start at 1, so none of
// them can be set to zero.
const std::vector<Key<PlayerTuning>>& PlayerKeys() {
  using P = PlayerTuning;
  static const std::vector<Key<P>> keys = {
      Number<P>("maximumHitPoints", &P::maximumHitPoints, 1, 100000),
      Number<P>("maximumHungerPoints", &P::maximumHungerPoints, 1, 100000),
      Number<P>("maximumThirstPoints", &P::maximumThirstPoints, 1, 100000),
      Number<P>("hungerPerSecond", &P::hungerPerSecond, 0, 1000),
      Number<P>("thirstPerSecond", &P::thirstPerSecond, 0, 1000),
      Number<P>("starvationDamagePerSecond", &P::starvationDamagePerSecond, 0, 1000),
      Number<P>("dehydrationDamagePerSecond", &P::dehydrationDamagePerSecond, 0, 1000),
      Number<P>("walkSpeed", &P::walkSpeed, 0, 100),
      Number<P>("runSpeed", &P::runSpeed, 0, 100),
      Number<P>("crouchSpeed", &P::crouchSpeed, 0, 100),
      Number<P>("jumpHeight", &P::jumpHeight, 0, 100),
      Number<P>("lookSensitivity", &P::lookSensitivity, 0, 100),
      Number<P>("reachDistance", &P::reachDistance, 0, 1000),
  };
  return keys;
}

// A clip holds at least one bullet and a shot has at least one ray, while zoomFieldOfView may be 0
// for a weapon without zoom.
const std::vector<Key<WeaponTuning>>& WeaponKeys() {
  using W = WeaponTuning;
  static const std::vector<Key<W>> keys = {
      Number<W>("damage", &W::damage, 0, 100000),
      Number<W>("range", &W::range, 0, 100000),
      Number<W>("fireRate", &W::fireRate, 0, 3600),
      Number<W>("reloadTime", &W::reloadTime, 0, 3600),
      Whole<W>("bulletsPerClip", &W::bulletsPerClip, 1, 100000),
      Whole<W>("maxAmmo", &W::maxAmmo, 0, 1000000),
      Whole<W>("projectileCount", &W::projectileCount, 1, 64),
      Number<W>("spread", &W::spread, 0, 90),
      Number<W>("zoomFieldOfView", &W::zoomFieldOfView, 0, 179),
  };
  return keys;
}

// These limits apply to each key alone; Parse compares loseRange with detectionRange afterwards.
const std::vector<Key<CreatureTuning>>& CreatureKeys() {
  using C = CreatureTuning;
  static const std::vector<Key<C>> keys = {
      Whole<C>("health", &C::health, 1, 1000000),
      Number<C>("walkSpeed", &C::walkSpeed, 0, 100),
      Number<C>("runSpeed", &C::runSpeed, 0, 100),
      Number<C>("damage", &C::damage, 0, 100000),
      Number<C>("attackRange", &C::attackRange, 0, 1000),
      Number<C>("attackInterval", &C::attackInterval, 0, 3600),
      Number<C>("detectionRange", &C::detectionRange, 0, 10000),
      Number<C>("loseRange", &C::loseRange, 0, 10000),
      Number<C>("radius", &C::radius, 0.05, 10),
      Number<C>("wanderRadius", &C::wanderRadius, 0, 10000),
  };
  return keys;
}

// searchInterval starts at 0.01, so a file cannot ask for a search with no pause at all.
const std::vector<Key<SoldierTuning>>& SoldierKeys() {
  using S = SoldierTuning;
  static const std::vector<Key<S>> keys = {
      Number<S>("health", &S::health, 1, 1000000),
      Number<S>("walkSpeed", &S::walkSpeed, 0, 100),
      Number<S>("runSpeed", &S::runSpeed, 0, 100),
      Number<S>("sightRange", &S::sightRange, 0, 10000),
      Number<S>("fieldOfView", &S::fieldOfView, 0, 360),
      Number<S>("attackRange", &S::attackRange, 0, 10000),
      Number<S>("searchInterval", &S::searchInterval, 0.01, 60),
      Number<S>("aimError", &S::aimError, 0, 90),
  };
  return keys;
}

// The limit of agentMaxClimb against agentHeight is not visible here; Parse checks it once both
// are known.
const std::vector<Key<NavigationTuning>>& NavigationKeys() {
  using N = NavigationTuning;
  static const std::vector<Key<N>> keys = {
      Number<N>("cellSize", &N::cellSize, 0.05, 5),         Number<N>("cellHeight", &N::cellHeight, 0.05, 5),
      Number<N>("agentRadius", &N::agentRadius, 0, 10),     Number<N>("agentHeight", &N::agentHeight, 0.1, 20),
      Number<N>("agentMaxClimb", &N::agentMaxClimb, 0, 20), Number<N>("agentMaxSlope", &N::agentMaxSlope, 0, 89),
      Whole<N>("tileSize", &N::tileSize, 16, 1024),
  };
  return keys;
}

/// Line and column (from 1) of a byte offset.
std::pair<int, int> LineColumn(std::string_view text, std::size_t byte) {
  int line = 1, column = 1;
  for (std::size_t i = 0; i < byte && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

// An empty optional means that this world has not loaded its tuning yet.
engine::WorldLocal<std::optional<Tuning>> current;

}  // namespace

// Fields not set here keep the initialisers of their struct: Small keeps attackRange 2.2, for
// example, and all three types keep wanderRadius 25.
Tuning Tuning::Defaults() {
  Tuning t;
  t.small.health = 150;
  t.small.walkSpeed = 2.2f;
  t.small.runSpeed = 6.5f;
  t.small.damage = 8;
  t.small.attackInterval = 1.1f;
  t.small.detectionRange = 24;
  t.small.loseRange = 40;
  t.small.radius = 0.45f;
  t.medium = CreatureTuning{};
  t.medium.health = 250;
  t.medium.damage = 14;
  t.big.health = 400;
  t.big.walkSpeed = 1.8f;
  t.big.runSpeed = 5.4f;
  t.big.damage = 22;
  t.big.attackRange = 2.8f;
  t.big.attackInterval = 1.8f;
  t.big.detectionRange = 32;
  t.big.loseRange = 50;
  t.big.radius = 0.9f;
  return t;
}

// The map's transparent comparator finds a string_view without building a string. The pointer
// refers into this Tuning and must not outlive it; null means no entry.
const WeaponTuning* Tuning::weapon(std::string_view name) const {
  auto it = weapons.find(name);
  return it == weapons.end() ? nullptr : &it->second;
}

const CreatureTuning& Tuning::creature(int type) const {
  switch (type) {
    case 0: return small;
    case 2: return big;
    default: return medium;
  }
}

TuningParseResult Tuning::Parse(std::string_view text, std::string_view file) {
  TuningParseResult result;
  // Without exceptions a syntax error yields a discarded value. Comments in the text are accepted.
  Json root = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/true);
  if (root.is_discarded()) {
    // Parse again with exceptions to learn where it broke.
    try {
      Json again = Json::parse(text.begin(), text.end(), nullptr, true, true);
      (void)again;
    } catch (const Json::parse_error& e) {
      // The library counts bytes from 1 and LineColumn takes an offset from 0, hence the
      // subtraction; 0 is kept as it is to avoid wrapping around.
      auto [line, column] = LineColumn(text, e.byte > 0 ? e.byte - 1 : 0);
      result.error = fmt::format("{}: line {}, column {}: not valid JSON", file, line, column);
      return result;
    }
    result.error = fmt::format("{}: not valid JSON", file);
    return result;
  }
  Reader r(file);
  // Starting from the built-in values means a file needs to list only what it changes.
  Tuning t = Defaults();
  if (!root.is_object()) {
    r.Fail("(top level)", "expected an object with the sections player, weapons, creatures, soldier, navigation");
    result.error = r.error;
    return result;
  }
  bool ok = true;
  for (auto it = root.begin(); it != root.end() && ok; ++it) {
    const std::string& k = it.key();
    const Json& v = it.value();
    if (k == "player") {
      ok = r.Section(v, k, t.player, PlayerKeys());
    } else if (k == "soldier") {
      ok = r.Section(v, k, t.soldier, SoldierKeys());
    } else if (k == "navigation") {
      ok = r.Section(v, k, t.navigation, NavigationKeys());
    } else if (k == "weapons") {
      if (!v.is_object()) {
        ok = r.Fail(k, "expected an object of weapons by name, got " + Shown(v));
        break;
      }
      for (auto w = v.begin(); w != v.end() && ok; ++w) {
        if (w.key().empty()) {
          ok = r.Fail(k, "a weapon needs a name");
          break;
        }
        // A weapon entry starts from the struct's initialisers: one with only damage 40 still gets
        // range 120 and fireRate 0.3.
        WeaponTuning wt;
        ok = r.Section(w.value(), k + "." + w.key(), wt, WeaponKeys());
        t.weapons[w.key()] = wt;
      }
    } else if (k == "creatures") {
      if (!v.is_object()) {
        ok = r.Fail(k, "expected an object with the types Small, Medium, Big, got " + Shown(v));
        break;
      }
      for (auto c = v.begin(); c != v.end() && ok; ++c) {
        // Section writes straight into the type's built-in values, so a partial Big entry keeps
        // the other Big numbers. The names are case-sensitive.
        CreatureTuning* target = c.key() == "Small"    ? &t.small
                                 : c.key() == "Medium" ? &t.medium
                                 : c.key() == "Big"    ? &t.big
                                                       : nullptr;
        if (!target) {
          ok = r.Fail(k + "." + c.key(), "unknown creature type (known types: Small, Medium, Big)");
          break;
        }
        ok = r.Section(c.value(), k + "." + c.key(), *target, CreatureKeys());
      }
    } else {
      ok = r.Fail(k, "unknown section (known sections: player, weapons, creatures, soldier, navigation)");
    }
  }
  if (ok) {
    // Rules between keys.
    auto checkCreature = [&](const char* name, const CreatureTuning& c) {
      // Runs after all sections because keys come in any order and built-in values count too:
      // raising only Small's detectionRange to 50 is refused, since its loseRange is still 40.
      // Equal values pass.
      if (c.loseRange < c.detectionRange)
        return r.Fail(fmt::format("creatures.{}.loseRange", name), "must not be below detectionRange");
      return true;
    };
    ok = checkCreature("Small", t.small) && checkCreature("Medium", t.medium) && checkCreature("Big", t.big);
    // Here too a lone key can clash with a built-in value: agentHeight 0.5 fails against the
    // default climb of 0.6.
    if (ok && t.navigation.agentMaxClimb >= t.navigation.agentHeight)
      ok = r.Fail("navigation.agentMaxClimb", "must be below agentHeight");
  }
  if (!ok) {
    result.error = r.error;
    return result;
  }
  // The tuning is set only on this path, so a result holds either a tuning or an error.
  result.tuning = std::move(t);
  return result;
}

// The slot is filled on every path, including the failures, so a missing or refused asset is
// logged once and not on each call.
const Tuning& Tuning::Current() {
  auto& slot = current.get();
  if (!slot) {
    std::optional<std::string> text = engine::ResourcesApi::get().Load(kAsset);
    if (!text) {
      engine::Debug::LogWarning(fmt::format("{}: not found, the kits use their built-in tuning", kFile));
      slot = Defaults();
    } else {
      TuningParseResult r = Parse(*text, kFile);
      if (r.tuning) {
        slot = std::move(*r.tuning);
      } else {
        engine::Debug::LogError(r.error + " (the kits use their built-in tuning)");
        slot = Defaults();
      }
    }
  }
  return *slot;
}

// Stores the values as given, without the checks of Parse. Components that copied their numbers in
// Awake keep the old ones.
void Tuning::SetCurrent(Tuning tuning) { current.get() = std::move(tuning); }

// Destroys the stored tuning, so a reference obtained from Current must not be used after this.
void Tuning::Reload() { current.get().reset(); }

}  // namespace kits
