/*
 * Offers an enabled camera on its own object to the current GameManager every frame.
 */
#include "game/player/CameraRenderedMarker.h"

#include "engine/render/Camera.h"
#include "game/match/GameManager.h"

void CameraRenderedMarker::LateUpdate() {
  auto* cam = GetComponent<engine::Camera>();
  GameManager* gm = GameManager::instance->get();
  if (cam && cam->enabled() && gm) gm->SetCameraRendered(cam);
}
