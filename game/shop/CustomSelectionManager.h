#pragma once
// The menu's selection panel before a match: three pages behind three tabs (0 weapons,
// 1 characters, 2 environments), switched with an exit animation (0.5 s) and an entry
// animation through the panel animator's triggers ("weapon EXIT", "weapon ENTRY", ...). It keeps
// the 3D character on display posed for the previewed weapon, marks the chosen environment
// ("themeNumber", default 1), owns the start button that the loadout pages hide while a locked
// entry is previewed, and requests the loadout pages' rewarded ad ("EventReward").
//
// A tab tapped during an exit wait starts a second switch; each finishes on its own and the page
// of the switch that finishes last stays open.

#include <string>
#include <vector>

#include "engine/core/Object.h"
#include "engine/core/Routine.h"
#include "engine/core/TypeInfo.h"
#include "engine/core/World.h"

namespace engine {
class Animator;
class Text;
}  // namespace engine

class CustomSelectionManager : public engine::Component {
  HUNT_COMPONENT(CustomSelectionManager)
 public:
  static void Reflect(engine::TypeBuilder<CustomSelectionManager>& t);
  using GameObjectRef = engine::Ref<engine::GameObject>;
  static constexpr const char* kThemeKey = "themeNumber";
  static constexpr float kExitSeconds = 0.5f;

  engine::Ref<engine::Text> headingTitleText;
  GameObjectRef weaponStats;
  GameObjectRef StartButton;
  engine::Ref<engine::Animator> selectionPanelAnim;
  std::vector<GameObjectRef> environmentSelectImage;
  GameObjectRef weaponSelectBtnImage, characterSelectBtnImage, environmentSelectBtnImage;
  GameObjectRef characterSelectionPanel, weaponSelectionPanel, environmentSelectionPanel;
  std::vector<GameObjectRef> characterModels;
  std::vector<GameObjectRef> weaponModels;
  static inline engine::WorldLocal<engine::Ref<CustomSelectionManager>> instance;
  int lastSelectedPanel = -1;

  void OpenSelectionPanel(int panelIndex);
  void PreviewCharacter(int characterIndex);
  void RefreshEnvironmentSelectImages(int index);
  void OnEnvironmentSelectPanelOpen();
  void ShowRewardAd();

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  engine::Routine SwitchPage(int panelIndex);
  void HidePages();
};
