/*
 * Each enable cancels the pending hide before scheduling a new one, so an earlier timer cannot cut
 * the new showing short.
 */
#include "game/hud/DisableObject.h"

#include "engine/core/World.h"

namespace {
constexpr const char* kHide = "DisableObject.Hide";
}

void DisableObject::Reflect(engine::TypeBuilder<DisableObject>& t) { t.field("seconds", &DisableObject::seconds); }

void DisableObject::OnEnable() {
  CancelInvoke(kHide);
  Invoke(kHide, seconds, [this] { gameObject().SetActive(false); });
}
