/*
 * Start takes the health component and the bot's name, Update keeps the distance and the finished
 * flag current, and OnGUI draws from those stored values. Distance and projection both use the
 * camera chosen by TagCamera, so the near test and the tag's position agree. A name has to go in
 * through SetName, which also derives the offset that centres the label.
 */
#include "game/hud/DrawNameAIPlayer.h"

#include "engine/render/Camera.h"
#include "game/hud/UIManager.h"
#include "game/match/GameManager.h"
#include "kits/fps/DamageReceiver.h"
#include "kits/fps/SoldierAI.h"

namespace {

// Falls back to the engine's current camera when there is no match controller. The result can be
// null, so both callers test it.
engine::Camera* TagCamera() {
  GameManager* gm = GameManager::instance->get();
  return gm ? gm->CameraRendered() : engine::Camera::current();
}

}  // namespace

void DrawNameAIPlayer::Reflect(engine::TypeBuilder<DrawNameAIPlayer>& t) {
  t.field("LargeIconSize", &DrawNameAIPlayer::LargeIconSize);
  t.field("HealthBarHeight", &DrawNameAIPlayer::HealthBarHeight);
  t.field("HealthBackColor", &DrawNameAIPlayer::HealthBackColor);
  t.field("HealthBarColor", &DrawNameAIPlayer::HealthBarColor);
  t.property(
      "m_SkinFontSize", [](const DrawNameAIPlayer& d) { return d.m_Skin.fontSize; },
      [](DrawNameAIPlayer& d, int size) { d.m_Skin.fontSize = size; });
  t.property(
      "m_SkinTextColor", [](const DrawNameAIPlayer& d) { return d.m_Skin.normal.textColor; },
      [](DrawNameAIPlayer& d, engine::Color c) { d.m_Skin.normal.textColor = c; });
  t.field("m_HideDistance", &DrawNameAIPlayer::m_HideDistance);
  t.field("m_HideTexture", &DrawNameAIPlayer::m_HideTexture);
  t.field("TalkingIcon", &DrawNameAIPlayer::TalkingIcon);
  t.field("BarTexture", &DrawNameAIPlayer::BarTexture);
  t.property(
      "m_PlayerName", [](const DrawNameAIPlayer& d) { return d.playerName(); },
      [](DrawNameAIPlayer& d, std::string name) { d.SetName(std::move(name)); });
  t.field("m_Target", &DrawNameAIPlayer::m_Target);
  t.field("m_dist", &DrawNameAIPlayer::m_dist);
  t.field("RightPand", &DrawNameAIPlayer::RightPand);
  t.field("NameSize", &DrawNameAIPlayer::NameSize);
  t.field("AIPlayer", &DrawNameAIPlayer::AIPlayer);
  t.field("ShowHealthBar", &DrawNameAIPlayer::ShowHealthBar);
  t.field("isFinish", &DrawNameAIPlayer::isFinish);
  t.field("mh", &DrawNameAIPlayer::mh);
  t.method("SetName", &DrawNameAIPlayer::SetName);
}

void DrawNameAIPlayer::SetName(std::string DrawName) {
  m_PlayerName = std::move(DrawName);
  NameSize = m_Skin.CalcSize(m_PlayerName).x;
  // Half the measured width plus 2 pixels: a name 60 wide gives 32, so the label starts 32 pixels
  // left of the head point.
  RightPand = NameSize * 0.5f + 2;
}

void DrawNameAIPlayer::Start() {
  if (!AIPlayer) AIPlayer = GetComponent<kits::DamageReceiver>();
  mh = AIPlayer ? AIPlayer->hitPoints : 0;
  myTransform = &transform();
  if (auto* soldier = GetComponent<kits::SoldierAI>()) SetName(soldier->botName);
}

void DrawNameAIPlayer::Update() {
  if (auto* soldier = GetComponent<kits::SoldierAI>()) {
    if (soldier->IsDead()) isFinish = true;
    // The roster names a bot right after creating it; a tag that started before gets the name
    // once the soldier has one.
    if (m_PlayerName.empty() && !soldier->botName.empty()) SetName(soldier->botName);
  }
  if (engine::Camera* cam = TagCamera())
    m_dist = engine::Vector3::Distance(transform().position(), cam->transform().position());
}

void DrawNameAIPlayer::OnGUI() {
  engine::Camera* cam = TagCamera();
  const UIManager* hud = UIManager::instance->get();
  if (!cam || isFinish || (hud && hud->isGamePaused)) return;
  const engine::Vector3 head = m_Target ? m_Target->transform().position() : transform().position();
  const engine::Vector3 p = cam->WorldToScreenPoint(head);
  // A point behind the camera has no positive depth; the negated test also rejects a NaN depth.
  if (!(p.z > 0)) return;
  const float h = static_cast<float>(cam->pixelHeight());
  const bool isNear = m_dist < m_HideDistance;
  // Screen points count y from the bottom and the overlay from the top, hence h - p.y: with h 720
  // and p.y 500 the head lies at 220, and the label goes to 205 with a bar or 210 without.
  if (isNear)
    engine::GUI::Label(engine::Rect{p.x - RightPand, h - p.y - (ShowHealthBar ? 15.0f : 10.0f), 10, 11}, m_PlayerName,
                       m_Skin);
  // This also ends the far case: with the bar switched off, a distant bot gets no icon either.
  if (!ShowHealthBar) return;
  if (isNear) {
    const float health = AIPlayer ? AIPlayer->hitPoints : 0;
    engine::GUI::setColor(HealthBackColor);
    engine::GUI::DrawTexture(engine::Rect{p.x - mh * 0.5f, h - p.y, mh, HealthBarHeight}, BarTexture);
    engine::GUI::setColor(HealthBarColor);
    engine::GUI::DrawTexture(engine::Rect{p.x - mh * 0.5f, h - p.y, health, HealthBarHeight}, BarTexture);
    // Back to white so that the health colour does not tint whatever is drawn next.
    engine::GUI::setColor(engine::Color::white());
    return;
  }
  engine::GUI::DrawTexture(
      engine::Rect{p.x - LargeIconSize * 0.5f, h - p.y - LargeIconSize * 0.5f, LargeIconSize, LargeIconSize},
      m_HideTexture);
}
