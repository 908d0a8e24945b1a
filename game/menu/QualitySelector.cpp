/*
 * Keeps the marked button, the sun, the stored preference and the engine's quality level in step.
 * Both a button press and the creation of the selector go through SetQualityLevel, which updates
 * the picture first and then stores and applies the level through the static setter.
 */
#include "game/menu/QualitySelector.h"

#include "engine/core/PlayerPrefs.h"
#include "engine/render/Camera.h"
#include "engine/render/Lighting.h"
#include "engine/render/Quality.h"
#include "engine/ui/Graphics.h"

namespace {

void Mark(const engine::Ref<engine::Image>& button, const std::string& sprite, float scale) {
  if (!button) return;
  button->sprite = sprite;
  button->transform().setLocalScale({scale, scale, scale});
}

}  // namespace

void QualitySelector::Reflect(engine::TypeBuilder<QualitySelector>& t) {
  t.field("cam", &QualitySelector::cam);
  t.field("defualtSprite", &QualitySelector::defualtSprite);
  t.field("selectedSprite", &QualitySelector::selectedSprite);
  t.field("button1", &QualitySelector::button1);
  t.field("button2", &QualitySelector::button2);
  t.field("button3", &QualitySelector::button3);
  t.field("directionalLight", &QualitySelector::directionalLight);
  t.field("QuaitySettingDB", &QualitySelector::QuaitySettingDB);
  t.property("defualtQualityLevel", [](const QualitySelector&) { return defualtQualityLevel; });
  t.property(
      "QualityLevel", [](const QualitySelector&) { return QualitySelector::QualityLevel(); },
      [](QualitySelector&, int level) { QualitySelector::QualityLevel(level); });
  t.method("SetQualityLevel", &QualitySelector::SetQualityLevel);
}

int QualitySelector::QualityLevel() { return engine::PlayerPrefs::GetInt(kQualityLevelKey, defualtQualityLevel); }

void QualitySelector::QualityLevel(int level) {
  engine::PlayerPrefs::SetInt(kQualityLevelKey, level);
  engine::QualitySettings::setQualityLevel(level, true);
}

void QualitySelector::SetQualityLevel(int level) {
  // Resetting all three first means the previous choice needn't be known and at most one button
  // ends up marked.
  for (const auto* b : {&button1, &button2, &button3}) Mark(*b, defualtSprite, 0.65f);
  // Level 2 picks button2; level 3 has no button, so the pointer stays null and the block below is
  // skipped, though the level is still stored and applied.
  const engine::Ref<engine::Image>* chosen = level == 0   ? &button1
                                             : level == 2 ? &button2
                                             : level == 4 ? &button3
                                                          : nullptr;
  if (chosen) {
    Mark(*chosen, selectedSprite, 1.0f);
    if (directionalLight) {
      directionalLight->gameObject().SetActive(level != 0);
      directionalLight->shadows = engine::LightShadows::None;
    }
  }
  // Any choice closes the dialog, which is why Awake calls this method before it opens the dialog.
  if (QuaitySettingDB) QuaitySettingDB->SetActive(false);
  QualityLevel(level);
}

void QualitySelector::Awake() {
  SetQualityLevel(QualityLevel());
  // The key's presence alone marks a later start; its value isn't looked at.
  if (!engine::PlayerPrefs::HasKey(kFirstQualityKey)) {
    if (QuaitySettingDB) QuaitySettingDB->SetActive(true);
    engine::PlayerPrefs::SetInt(kFirstQualityKey, 1);
    engine::PlayerPrefs::Save();
  }
}
