/*
 * Redraws the tag in each GUI pass: the point above the head is checked for distance, projected
 * through the main camera and labelled with the name.
 */
#include "game/player/PlayerNameTag.h"

#include "engine/core/Application.h"
#include "engine/render/Camera.h"
#include "engine/render/Gui.h"

void PlayerNameTag::Reflect(engine::TypeBuilder<PlayerNameTag>& t) {
  t.field("m_PlayerName", &PlayerNameTag::m_PlayerName);
  t.field("headHeight", &PlayerNameTag::headHeight);
  t.field("hideDistance", &PlayerNameTag::hideDistance);
  t.method("SetName", &PlayerNameTag::SetName);
}

void PlayerNameTag::OnGUI() {
  engine::Camera* cam = engine::Camera::main();
  if (!cam || m_PlayerName.empty()) return;
  const engine::Vector3 head = transform().position() + engine::Vector3{0, headHeight, 0};
  if (engine::Vector3::Distance(head, cam->transform().position()) > hideDistance) return;
  const engine::Vector3 p = cam->WorldToScreenPoint(head);
  if (p.z <= 0) return;
  const float h = static_cast<float>(cam->pixelHeight());
  // Allows 8 pixels per byte plus 8, so a five-byte name gets 48. The label's y is flipped because
  // GUI rectangles count down from the top.
  const float w = 8.0f * static_cast<float>(m_PlayerName.size()) + 8;
  engine::GUI::Label(engine::Rect{p.x - w * 0.5f, h - p.y - 16, w, 16}, m_PlayerName);
}
