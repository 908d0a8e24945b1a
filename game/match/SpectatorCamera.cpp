/*
 * Turns the stick's axis into a step over the ground plane each frame, faces the camera along it
 * and then sets the height.
 */
#include "game/match/SpectatorCamera.h"

#include "engine/core/Time.h"
#include "engine/physics/Terrain.h"
#include "engine/ui/TouchControls.h"
#include "game/hud/UIManager.h"

void SpectatorCamera::Reflect(engine::TypeBuilder<SpectatorCamera>& t) {
  t.field("stick", &SpectatorCamera::stick);
  t.field("speed", &SpectatorCamera::speed);
  t.field("height", &SpectatorCamera::height);
}

void SpectatorCamera::Start() {
  if (!stick)
    if (UIManager* hud = UIManager::instance->get(); hud && hud->spactatePlayerStick)
      stick = hud->spactatePlayerStick->GetComponentInChildren<engine::Joystick>(true);
}

void SpectatorCamera::Update() {
  engine::Vector3 p = transform().position();
  if (stick) {
    const engine::Vector2 a = stick->axis();
    const engine::Vector3 move{a.x, 0, a.y};
    // An idle stick gives no direction to look along, so at a length of 0.001 or less the heading
    // stays as it was.
    if (move.sqrMagnitude() > 1e-6f) {
      p += move * (speed * engine::Time::deltaTime());
      transform().setRotation(engine::Quaternion::LookRotation(move));
    }
  }
  // Sampled after the move, so the height fits the new spot.
  if (engine::Terrain* ground = engine::Terrain::activeTerrain())
    p.y = ground->transform().position().y + ground->SampleHeight(p) + height;
  transform().setPosition(p);
}
