#pragma once
// A button's panel switch: shows or hides `panel` (the shop's close button, the swap panel's
// back button, the loadout panel's open and back buttons).

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"

class PanelSwitch : public engine::Component {
  HUNT_COMPONENT(PanelSwitch)
 public:
  static void Reflect(engine::TypeBuilder<PanelSwitch>& t) {
    t.field("panel", &PanelSwitch::panel);
    t.method("Show", &PanelSwitch::Show);
    t.method("Hide", &PanelSwitch::Hide);
  }

  engine::Ref<engine::GameObject> panel;

  void Show() {
    if (panel) panel->SetActive(true);
  }
  void Hide() {
    if (panel) panel->SetActive(false);
  }
};
