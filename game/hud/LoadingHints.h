#pragma once
// A hint line on a loading screen: each time it is shown, `hintText` shows `Prefix` followed by
// one of `hints`, drawn at random.

#include <string>
#include <vector>

#include "engine/core/TypeInfo.h"
#include "engine/ui/Graphics.h"

class LoadingHints : public engine::Component {
  HUNT_COMPONENT(LoadingHints)

 public:
  engine::Ref<engine::Text> hintText;
  std::vector<std::string> hints;
  std::string Prefix;

  void OnEnable() override;

  static void Reflect(engine::TypeBuilder<LoadingHints>& t);
};
