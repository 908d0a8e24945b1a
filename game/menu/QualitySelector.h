#pragma once
// The graphics quality choice: three buttons for the engine's quality levels 0, 2 and 4, the
// level remembered in the stored preferences ("qualityLevel", default 0) and applied when the
// selector is created, and a quality dialog shown once, on the first start ("FirstQuality").
//
//   SetQualityLevel(level)  every button back to `defualtSprite` at scale 0.65; the button of
//                           the level (0 → button1, 2 → button2, 4 → button3) gets
//                           `selectedSprite` at scale 1; level 0 hides the sun, 2 and 4 show
//                           it, and for these three the sun casts no shadows (any other level
//                           marks no button and leaves the sun alone); the dialog is hidden;
//                           the level is stored and given to the engine, expensive changes at once.
//   creation                SetQualityLevel(stored level); on the first start the dialog is
//                           shown, "FirstQuality" = 1 and the preferences are written to disk.

#include <string>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"

namespace engine {
class Camera;
class Image;
class Light;
}  // namespace engine

class QualitySelector : public engine::Component {
  HUNT_COMPONENT(QualitySelector)
 public:
  static void Reflect(engine::TypeBuilder<QualitySelector>& t);

  static constexpr const char* kQualityLevelKey = "qualityLevel";
  static constexpr const char* kFirstQualityKey = "FirstQuality";

  /// Not read.
  engine::Ref<engine::Camera> cam;
  /// Pictures of a quality button, normal and chosen.
  std::string defualtSprite, selectedSprite;
  /// The buttons of levels 0, 2 and 4.
  engine::Ref<engine::Image> button1, button2, button3;
  /// The scene's sun.
  engine::Ref<engine::Light> directionalLight;
  /// The first-start quality dialog.
  engine::Ref<engine::GameObject> QuaitySettingDB;
  /// The level used when none is stored.
  static constexpr int defualtQualityLevel = 0;

  void SetQualityLevel(int level);

  /// The stored level (defualtQualityLevel when none is stored).
  static int QualityLevel();
  /// Stores the level and applies it to the engine.
  static void QualityLevel(int level);

  void Awake() override;
};
