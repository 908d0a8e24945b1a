/*
 * Reaches components by type name, so callers need no link to types a scene may lack. Find picks a
 * live component in the current world, Call and the ads helpers pass it on to CallOn, and CallOn
 * runs the named operation through the type table. With no world or no match, nothing is run.
 */
#include "game/lobby/LobbyGuard.h"

#include "engine/core/World.h"

engine::Component* LobbyGuard::Find(std::string_view type) {
  engine::World* w = engine::World::CurrentOrNull();
  if (!w) return nullptr;
  for (engine::Component* c : w->componentsOfType(type, false))
    if (c->enabled() && !c->destroyRequested()) return c;
  return nullptr;
}

bool LobbyGuard::CallOn(engine::Component& c, std::string_view op, const std::vector<engine::Variant>& args) {
  return c.typeInfo().Invoke(c, op, args);
}

bool LobbyGuard::Call(std::string_view type, std::string_view op, const std::vector<engine::Variant>& args) {
  engine::Component* c = Find(type);
  return c && CallOn(*c, op, args);
}

bool LobbyGuard::GetField(const engine::Component& c, std::string_view field, engine::Variant& out) {
  const engine::FieldInfo* f = c.typeInfo().findField(field);
  // A field bound without a getter counts as missing, and `out` stays untouched.
  if (!f || !f->get) return false;
  out = f->get(c);
  return true;
}

engine::Component* LobbyGuard::AdsManager() { return Find("AdsManager"); }

void LobbyGuard::LogEvent(const std::string& name) {
  if (engine::Component* ads = AdsManager()) CallOn(*ads, "LogEvent", {engine::Variant(name)});
}

void LobbyGuard::ShowInterstitial() {
  if (engine::Component* ads = AdsManager()) CallOn(*ads, "ShowAds");
}
