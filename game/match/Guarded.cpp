/*
 * Looks components up by type name and runs their operations or fields through the type table,
 * turning each absence into null or false instead of an error. The shortcuts for the ads manager
 * and the tutorial are built on Find and CallOn, so they do nothing when the component is not
 * there. Results of Find are not cached; each call searches the current world again.
 */
#include "game/match/Guarded.h"

#include "engine/core/World.h"
#include "game/lobby/NetworkConnectionManager.h"

engine::Component* Guarded::Find(std::string_view type) {
  engine::World* w = engine::World::CurrentOrNull();
  if (!w) return nullptr;
  for (engine::Component* c : w->componentsOfType(type, false))
    if (c->enabled() && !c->destroyRequested()) return c;
  return nullptr;
}

engine::Component* Guarded::FindOn(const engine::GameObject& object, std::string_view type) {
  for (const auto& c : object.components())
    if (c->typeInfo().is(type)) return c.get();
  return nullptr;
}

bool Guarded::CallOn(engine::Component& c, std::string_view op, const std::vector<engine::Variant>& args) {
  return c.typeInfo().Invoke(c, op, args);
}

bool Guarded::Ask(engine::Component& c, std::string_view op) {
  engine::Variant answer;
  // The order matters: `answer` is examined only after the call succeeded, and read as a bool only
  // once it is known to hold one.
  return c.typeInfo().Invoke(c, op, {}, &answer) && answer.isBool() && answer.asBool();
}

bool Guarded::Call(std::string_view type, std::string_view op, const std::vector<engine::Variant>& args) {
  engine::Component* c = Find(type);
  return c && CallOn(*c, op, args);
}

bool Guarded::SetField(engine::Component& c, std::string_view field, const engine::Variant& value) {
  const engine::FieldInfo* f = c.typeInfo().findField(field);
  return f && !f->readOnly() && f->set(c, value);
}

bool Guarded::GetField(const engine::Component& c, std::string_view field, engine::Variant& out) {
  const engine::FieldInfo* f = c.typeInfo().findField(field);
  // On failure `out` keeps the value the caller gave it.
  if (!f || !f->get) return false;
  out = f->get(c);
  return true;
}

engine::Component* Guarded::AdsManager() { return Find("AdsManager"); }

void Guarded::LogEvent(const std::string& name) {
  if (engine::Component* ads = AdsManager()) CallOn(*ads, "LogEvent", {engine::Variant(name)});
}

void Guarded::NextTutorial(float delay, int step) { Call("GameplayTutorial", "NextTutorial", {delay, step}); }

void Guarded::SetKicked() {
  // The flag outlives the match scene: the next menu shows its notice once.
  NetworkConnectionManager::iskicked = true;
}
