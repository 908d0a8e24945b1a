#pragma once
// Applies one of the four environment themes to the scene it sits in: the main textures of the
// scenery materials, the terrain's first three paint layers, the main light, fog and ambient
// light, and (in the menu only) one particle effect per theme. The theme is the stored
// "themeNumber" (default 1, written by the main menu's theme choice); it is applied at the
// start of every scene that holds the applier, the gameplay scene included.
//
//   id  theme    textures          emission  terrain  fog end
//   0   winter   winterTextures    off       tex0     30
//   1   summer   summerTextures    off       tex1     40
//   2   fantasy  fantasyTextures   on        tex2     50
//   3   horror   summerTextures    off       tex1     50   (+ main light hidden, second light shown)
//
// The fog starts at 10 for every theme. Any other id only hides the particle effects. Going from
// horror to another theme through ChangeEnviornment alone leaves the main light hidden: the
// menu's theme choice shows it again before applying.
//
// Materials are the world's shared materials by name, textures are texture names; a theme's
// texture list shorter than `allMaterials` leaves the remaining materials as they are, and a
// terrain with fewer than three paint layers is given the missing ones.

#include <string>
#include <vector>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"
#include "engine/core/World.h"
#include "engine/math/Math.h"

namespace engine {
class Light;
class Terrain;
}  // namespace engine

class SelectEnviornment : public engine::Component {
  HUNT_COMPONENT(SelectEnviornment)
 public:
  static void Reflect(engine::TypeBuilder<SelectEnviornment>& t);

  static constexpr const char* kThemeKey = "themeNumber";
  static constexpr int kDefaultTheme = 1;
  static constexpr float kFogStart = 10.0f;

  std::vector<std::string> allMaterials;
  std::vector<int> indexesForEmission;
  std::vector<std::string> winterTextures, summerTextures, fantasyTextures;
  engine::Ref<engine::Terrain> terrain;
  std::vector<std::string> tex0, tex1, tex2;
  engine::Ref<engine::Light> enviornmentLight;
  engine::Ref<engine::Light> enviornmentLight2;
  engine::Ref<engine::Light> pointlightCharacter;
  engine::Color wintercolor = engine::Color::white(), summercolor = engine::Color::white(),
                FantasyColor = engine::Color::white(), horrorColor = engine::Color::white();
  engine::Color fogWintercolor = engine::Color::white(), fogSummercolor = engine::Color::white(),
                fogFantasyColor = engine::Color::white(), horrorFogColor = engine::Color::white();
  float winterLightIntensityColor = 1, summerLightIntensityColor = 1, fantasyLightIntensityColor = 1,
        horrorLightIntensity = 1;
  std::vector<engine::Color> winterskyBoxColors, summerskyBoxColors, fantasySkyBoxColors, horrorSkyBoxColors;
  std::vector<engine::Ref<engine::GameObject>> particleEffects;

  static inline engine::WorldLocal<engine::Ref<SelectEnviornment>> instance;

  void ChangeEnviornment(int id);

  void Awake() override;
  void Start() override;
  void OnDestroy() override;
};
