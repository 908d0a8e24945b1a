/*
 * Turns a theme number into a row of settings and writes that row to the materials, terrain,
 * lights and fog. Start applies the stored theme, and ChangeEnviornment can be called again later
 * to switch. The row is built from the component's fields on each call, so edits to them count
 * from the next call. Materials and render settings are shared state, so each theme has to
 * overwrite what the one before it left there.
 */
#include "game/menu/SelectEnviornment.h"

#include <fmt/format.h>

#include "engine/core/PlayerPrefs.h"
#include "engine/physics/Terrain.h"
#include "engine/render/Lighting.h"
#include "engine/render/Material.h"

namespace {

constexpr const char* kGameplayScene = "GamePlay";

// One row of the theme table. The pointers refer to the component's own lists, which avoids
// copying them; a row must not outlive the call that builds it.
struct Theme {
  const std::vector<std::string>* textures;
  bool emission;
  const std::vector<std::string>* terrain;
  engine::Color light;
  float intensity;
  engine::Color fog;
  const std::vector<engine::Color>* ambient;
  float fogEnd;
};

// Lets a colour list be shorter than needed: a missing entry gives the fallback.
engine::Color Entry(const std::vector<engine::Color>& colors, std::size_t i, engine::Color fallback) {
  return i < colors.size() ? colors[i] : fallback;
}

}  // namespace

void SelectEnviornment::Reflect(engine::TypeBuilder<SelectEnviornment>& t) {
  t.field("allMaterials", &SelectEnviornment::allMaterials);
  t.field("indexesForEmission", &SelectEnviornment::indexesForEmission);
  t.field("winterTextures", &SelectEnviornment::winterTextures);
  t.field("summerTextures", &SelectEnviornment::summerTextures);
  t.field("fantasyTextures", &SelectEnviornment::fantasyTextures);
  t.field("terrain", &SelectEnviornment::terrain);
  t.field("tex0", &SelectEnviornment::tex0);
  t.field("tex1", &SelectEnviornment::tex1);
  t.field("tex2", &SelectEnviornment::tex2);
  t.field("enviornmentLight", &SelectEnviornment::enviornmentLight);
  t.field("enviornmentLight2", &SelectEnviornment::enviornmentLight2);
  t.field("pointlightCharacter", &SelectEnviornment::pointlightCharacter);
  t.field("wintercolor", &SelectEnviornment::wintercolor);
  t.field("summercolor", &SelectEnviornment::summercolor);
  t.field("FantasyColor", &SelectEnviornment::FantasyColor);
  t.field("horrorColor", &SelectEnviornment::horrorColor);
  t.field("fogWintercolor", &SelectEnviornment::fogWintercolor);
  t.field("fogSummercolor", &SelectEnviornment::fogSummercolor);
  t.field("fogFantasyColor", &SelectEnviornment::fogFantasyColor);
  t.field("horrorFogColor", &SelectEnviornment::horrorFogColor);
  t.field("winterLightIntensityColor", &SelectEnviornment::winterLightIntensityColor);
  t.field("summerLightIntensityColor", &SelectEnviornment::summerLightIntensityColor);
  t.field("fantasyLightIntensityColor", &SelectEnviornment::fantasyLightIntensityColor);
  t.field("horrorLightIntensity", &SelectEnviornment::horrorLightIntensity);
  t.field("winterskyBoxColors", &SelectEnviornment::winterskyBoxColors);
  t.field("summerskyBoxColors", &SelectEnviornment::summerskyBoxColors);
  t.field("fantasySkyBoxColors", &SelectEnviornment::fantasySkyBoxColors);
  t.field("horrorSkyBoxColors", &SelectEnviornment::horrorSkyBoxColors);
  t.field("particleEffects", &SelectEnviornment::particleEffects);
  t.property("instance", [](const SelectEnviornment&) { return SelectEnviornment::instance->get(); });
  t.method("ChangeEnviornment", &SelectEnviornment::ChangeEnviornment);
}

void SelectEnviornment::Awake() {
  if (!*instance) instance = engine::Ref<SelectEnviornment>(this);
}

void SelectEnviornment::Start() { ChangeEnviornment(engine::PlayerPrefs::GetInt(kThemeKey, kDefaultTheme)); }

void SelectEnviornment::OnDestroy() {
  // Only the registered applier clears the slot, so destroying a second one doesn't unregister the
  // first.
  if (instance->get() == this) instance->reset();
}

void SelectEnviornment::ChangeEnviornment(int id) {
  // Done before the id is checked, so an unknown id such as 7 still leaves no effect running.
  for (const auto& effect : particleEffects)
    if (effect) effect->SetActive(false);
  // The id is checked against the effect list here, separately from the theme range below, because
  // the list may be shorter than the table.
  if (world().scenes().activeScene().name != kGameplayScene && id >= 0 && id < static_cast<int>(particleEffects.size()))
    if (const auto& effect = particleEffects[static_cast<std::size_t>(id)]) effect->SetActive(true);

  const Theme themes[] = {
      {&winterTextures, false, &tex0, wintercolor, winterLightIntensityColor, fogWintercolor, &winterskyBoxColors, 30},
      {&summerTextures, false, &tex1, summercolor, summerLightIntensityColor, fogSummercolor, &summerskyBoxColors, 40},
      {&fantasyTextures, true, &tex2, FantasyColor, fantasyLightIntensityColor, fogFantasyColor, &fantasySkyBoxColors,
       50},
      {&summerTextures, false, &tex1, horrorColor, horrorLightIntensity, horrorFogColor, &horrorSkyBoxColors, 50},
  };
  // Guards the array access that follows; the table has exactly four rows.
  if (id < 0 || id > 3) return;
  const Theme& theme = themes[id];

  auto& assets = world().system<engine::RenderAssets>();
  for (std::size_t i = 0; i < allMaterials.size(); ++i) {
    auto material = assets.SharedMaterial(allMaterials[i], "Standard");
    // Materials and textures are paired by position. With 5 materials and 3 textures, materials 3
    // and 4 keep the texture they had.
    if (i < theme.textures->size()) material->setMainTexture((*theme.textures)[i]);
    // The entries are positions in allMaterials; a material that isn't listed keeps its emission
    // setting.
    for (int e : indexesForEmission)
      if (e == static_cast<int>(i)) {
        // The keyword must be switched off as well as on: the materials are shared, so the glow of
        // the fantasy theme would otherwise stay when another theme follows.
        if (theme.emission)
          material->EnableKeyword("_EMISSION");
        else
          material->DisableKeyword("_EMISSION");
      }
  }

  if (terrain) {
    // A terrain painted with fewer than three layers gets the missing ones.
    for (std::size_t i = terrain->terrainLayers.size(); i < 3; ++i)
      terrain->terrainLayers.push_back(engine::TerrainLayer{fmt::format("Layer{}", i), "", {15, 15}});
    // Also limited by the theme's list: two names change layers 0 and 1 and leave layer 2. Layers
    // past the third are never touched.
    for (std::size_t i = 0; i < 3 && i < theme.terrain->size(); ++i)
      terrain->terrainLayers[i].diffuseTexture = (*theme.terrain)[i];
  }

  if (id == 3) {
    if (enviornmentLight) enviornmentLight->gameObject().SetActive(false);
    if (enviornmentLight2) enviornmentLight2->gameObject().SetActive(true);
  }

  engine::RenderSettings& rs = engine::RenderSettings::current();
  // Colour and intensity are set on the light even when its object has just been hidden for theme
  // 3.
  if (enviornmentLight) {
    enviornmentLight->color = theme.light;
    enviornmentLight->intensity = theme.intensity;
  }
  rs.fogColor = theme.fog;
  // Entries 0, 1 and 2 are the sky, equator and ground colours. A list with one colour changes
  // only the sky, as the others fall back to their current values.
  rs.ambientSkyColor = Entry(*theme.ambient, 0, rs.ambientSkyColor);
  rs.ambientEquatorColor = Entry(*theme.ambient, 1, rs.ambientEquatorColor);
  rs.ambientGroundColor = Entry(*theme.ambient, 2, rs.ambientGroundColor);
  rs.fogEndDistance = theme.fogEnd;
  rs.fogStartDistance = kFogStart;
}
