/*
 * Slides its object over the map by joystick and rests it above the terrain. Start takes the HUD's
 * watching stick if none was assigned, including one on an inactive child; without a stick, Update
 * still corrects the height.
 */
#include "game/match/ObserverCamera.h"

#include "engine/core/Time.h"
#include "engine/physics/Terrain.h"
#include "engine/ui/TouchControls.h"
#include "game/hud/UIManager.h"

void ObserverCamera::Reflect(engine::TypeBuilder<ObserverCamera>& t) {
  t.field("stick", &ObserverCamera::stick);
  t.field("speed", &ObserverCamera::speed);
  t.field("height", &ObserverCamera::height);
}

void ObserverCamera::Start() {
  if (!stick)
    if (UIManager* hud = UIManager::instance->get(); hud && hud->spactatePlayerStick)
      stick = hud->spactatePlayerStick->GetComponentInChildren<engine::Joystick>(true);
}

void ObserverCamera::Update() {
  engine::Vector3 p = transform().position();
  if (stick) {
    const engine::Vector2 a = stick->axis();
    const engine::Vector3 move{a.x, 0, a.y};
    // The limit is on the squared length, so tilts up to 0.001 are ignored. This also keeps a zero
    // direction out of LookRotation.
    if (move.sqrMagnitude() > 1e-6f) {
      p += move * (speed * engine::Time::deltaTime());
      transform().setRotation(engine::Quaternion::LookRotation(move));
    }
  }
  // Sampled after the move, so the height fits the new spot: terrain at 10, sampled height 5 and
  // `height` 6 give y = 21. Without a terrain, y is unchanged.
  if (engine::Terrain* ground = engine::Terrain::activeTerrain())
    p.y = ground->transform().position().y + ground->SampleHeight(p) + height;
  transform().setPosition(p);
}
