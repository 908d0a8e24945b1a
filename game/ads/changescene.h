#pragma once
// The loading scene's scene change: `timeToLoadNextScene` seconds after it starts it loads
// `nextSceneName` (the menu). An optional bar fills over that wait.

#include <string>

#include "engine/core/TypeInfo.h"
#include "engine/ui/Graphics.h"

class changescene : public engine::Component {
  HUNT_COMPONENT(changescene)

 public:
  std::string nextSceneName = "Menu";
  int timeToLoadNextScene = 3;
  /// Filled from 0 to 1 over the wait, when set.
  engine::Ref<engine::Image> progressBar;

  void Start() override;
  void Update() override;
  void LoadNext();

  static void Reflect(engine::TypeBuilder<changescene>& t);

 private:
  double startedAt_ = 0;
};
