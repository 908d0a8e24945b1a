#pragma once
// The name tag of a bot hunter, drawn in the screen overlay with the match controller's
// CameraRendered: near the camera (closer than `m_HideDistance`) the bot's name and, when
// `ShowHealthBar`, a health bar above its head point `m_Target`; from the hide distance on, a
// small icon. Nothing is drawn behind the camera, while the HUD is paused, or once `isFinish` is
// set (the bot's death sets it, on every client that sees the bot dead).
//
// The bar's full width in pixels is the bot's hit points when the tag started (`mh`); the green
// part is as wide as its current hit points.

#include <string>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"
#include "engine/math/Math.h"
#include "engine/render/Gui.h"

namespace kits {
class DamageReceiver;
}

class DrawNameAIPlayer : public engine::Component {
  HUNT_COMPONENT(DrawNameAIPlayer)
 public:
  static void Reflect(engine::TypeBuilder<DrawNameAIPlayer>& t);

  float LargeIconSize = 15;
  float HealthBarHeight = 10;
  engine::Color HealthBackColor{0, 0, 0, 0.5f};
  engine::Color HealthBarColor{0, 1, 0, 0.9f};
  /// Style of the name label (its size and colour are set through m_SkinFontSize and
  /// m_SkinTextColor); it also measures the name.
  engine::GUIStyle m_Skin;
  float m_HideDistance = 50;
  std::string m_HideTexture;
  std::string TalkingIcon;
  std::string BarTexture;
  engine::Ref<engine::GameObject> m_Target;
  float m_dist = 0;
  engine::Transform* myTransform = nullptr;
  float RightPand = 0;
  float NameSize = 0;
  engine::Ref<kits::DamageReceiver> AIPlayer;
  bool ShowHealthBar = true;
  bool isFinish = false;
  float mh = 0;

  void SetName(std::string DrawName);
  const std::string& playerName() const { return m_PlayerName; }

  void Start() override;
  void Update() override;
  void OnGUI() override;

 private:
  std::string m_PlayerName;
};
