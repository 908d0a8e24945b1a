// Materials, renderers, textures, lights, render settings and quality levels.

#include <gtest/gtest.h>

#include "engine/core/World.h"
#include "engine/render/Lighting.h"
#include "engine/render/Material.h"
#include "engine/render/Quality.h"
#include "tests/support/WorldFixture.h"

namespace {

using engine::Color;
using engine::GameObject;
using engine::Material;
using engine::QualitySettings;

using RenderModelTest = hunt::test::WorldTest;

// Keywords behave as a set and unset properties read back as defaults (clear for a colour, 0 for a
// float), so a caller needs HasProperty to tell unset from default.
TEST_F(RenderModelTest, MaterialKeywordsAndNamedProperties) {
  Material m("Ground", "Standard");
  EXPECT_FALSE(m.IsKeywordEnabled("_EMISSION"));
  m.EnableKeyword("_EMISSION");
  // The repeated enable must not add a second entry, or one DisableKeyword could leave the keyword
  // on.
  m.EnableKeyword("_EMISSION");
  EXPECT_TRUE(m.IsKeywordEnabled("_EMISSION"));
  EXPECT_EQ(m.keywords().size(), 1u);
  m.DisableKeyword("_EMISSION");
  // Disabling a keyword that was not enabled is accepted and changes nothing.
  m.DisableKeyword("_NOT_THERE");
  EXPECT_FALSE(m.IsKeywordEnabled("_EMISSION"));

  const Color green{0, 1, 0, 0.7f};
  m.SetColor("_EmissionColor", green);
  EXPECT_EQ(m.GetColor("_EmissionColor"), green);
  EXPECT_EQ(m.color(), Color::clear());  // the main colour is its own property
  // setColor writes the "_Color" property, so the short accessor and the lookup by name share one
  // value.
  m.setColor(Color::red());
  EXPECT_EQ(m.GetColor("_Color"), Color::red());
  EXPECT_EQ(m.GetColor("_Missing"), Color::clear());

  m.SetFloat("_Glossiness", 0.25f);
  EXPECT_FLOAT_EQ(m.GetFloat("_Glossiness"), 0.25f);
  EXPECT_FLOAT_EQ(m.GetFloat("_Missing"), 0.0f);

  // The main texture is likewise the "_MainTex" property, held here as a texture name.
  m.setMainTexture("snow_albedo");
  EXPECT_EQ(m.GetTexture("_MainTex"), "snow_albedo");
  EXPECT_TRUE(m.HasProperty("_MainTex"));
  EXPECT_FALSE(m.HasProperty("_BumpMap"));
}

// Shared looks a material up by name within the current world, so repeated calls give the same
// object until another world becomes current.
TEST_F(RenderModelTest, SharedMaterialsAreOnePerNameAndWorld) {
  auto a = Material::Shared("Rock");
  EXPECT_EQ(Material::Shared("Rock"), a);
  EXPECT_NE(Material::Shared("Grass"), a);
  engine::World other;
  // The scope makes the other world current. Declared after it, the scope is destroyed first and
  // ends while that world still exists.
  engine::WorldScope scope(other);
  EXPECT_NE(Material::Shared("Rock"), a);
}

// Reading material() makes a private copy on first use and puts it in the renderer's slot, while
// sharedMaterial() reads the slot without copying. Calling the former just to look at a value
// therefore detaches the renderer from later edits to the shared material.
TEST_F(RenderModelTest, RendererMaterialIsAnOwnCopyOfTheSharedOne) {
  auto shared = Material::Shared("TrapGhost");
  shared->setColor(Color::white());
  auto* r1 = GameObject::Create("Ghost1")->AddComponent<engine::Renderer>();
  auto* r2 = GameObject::Create("Ghost2")->AddComponent<engine::Renderer>();
  r1->setSharedMaterial(shared);
  r2->setSharedMaterial(shared);

  auto own = r1->material();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->name(), "TrapGhost (Instance)");
  EXPECT_EQ(r1->material(), own);  // the copy is made once
  own->setColor(Color::red());
  EXPECT_EQ(shared->color(), Color::white());
  EXPECT_EQ(r2->sharedMaterial()->color(), Color::white());
  // The copy has replaced the shared material in r1, so both accessors now return it. r2 still
  // holds the original because only sharedMaterial() was called on it.
  EXPECT_EQ(r1->sharedMaterial(), own);

  // Editing the shared material reaches every renderer still using it.
  shared->EnableKeyword("_EMISSION");
  EXPECT_TRUE(r2->sharedMaterial()->IsKeywordEnabled("_EMISSION"));
  EXPECT_FALSE(own->IsKeywordEnabled("_EMISSION"));

  // Several materials: each gets its own copy.
  auto second = std::make_shared<Material>("Outline");
  r2->setSharedMaterials({shared, second});
  // Reading the list copies each entry, so neither element is the object that was passed in.
  auto list = r2->materials();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_NE(list[0], shared);
  EXPECT_NE(list[1], second);
  EXPECT_EQ(list[1]->name(), "Outline (Instance)");

  // An assigned material is taken as the renderer's own, without a copy.
  auto mine = std::make_shared<Material>("Mine");
  r2->setMaterial(mine);
  EXPECT_EQ(r2->material(), mine);
  // The bound field reads as the material's name. There is no "(Instance)" suffix because
  // setMaterial made no copy.
  EXPECT_EQ(r2->typeInfo().findField("material")->get(*r2).asString(), "Mine");
}

// With nothing assigned, material() returns null instead of creating a default to copy, so callers
// must check the result.
TEST_F(RenderModelTest, EmptyRendererHasNoMaterial) {
  auto* r = GameObject::Create("Empty")->AddComponent<engine::Renderer>();
  EXPECT_EQ(r->material(), nullptr);
  EXPECT_EQ(r->sharedMaterial(), nullptr);
  EXPECT_TRUE(r->materials().empty());
}

// Create registers the texture under its name, and Find returns that same object afterwards or
// null for an unknown name.
TEST_F(RenderModelTest, TexturesAreKnownByName) {
  EXPECT_EQ(engine::Texture::Find("winter_ground"), nullptr);
  const auto* t = engine::Texture::Create("winter_ground", 512, 256);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(engine::Texture::Find("winter_ground"), t);
  EXPECT_EQ(t->width, 512);
  EXPECT_EQ(t->height, 256);
  Material m;
  // Passing the texture pointer stores its name, so mainTexture() gives a string and not the
  // pointer.
  m.setMainTexture(t);
  EXPECT_EQ(m.mainTexture(), "winter_ground");
}

// A requested level and the level that should be in force after clamping to the six default names,
// indices 0 to 5.
struct QualityCase {
  int asked;
  int expected;
};

class QualityClampTest : public RenderModelTest, public ::testing::WithParamInterface<QualityCase> {};

TEST_P(QualityClampTest, LevelIsClampedIntoTheList) {
  // The second argument is recorded as the expensive-changes flag, and the test reads it back
  // below.
  QualitySettings::setQualityLevel(GetParam().asked, false);
  EXPECT_EQ(QualitySettings::qualityLevel(), GetParam().expected);
  EXPECT_FALSE(QualitySettings::lastApplyExpensiveChanges());
}

// Both ends and the values just beyond are covered: -3 becomes 0, 5 stays, and 6 and 100 become 5.
INSTANTIATE_TEST_SUITE_P(Levels, QualityClampTest,
                         ::testing::Values(QualityCase{-3, 0}, QualityCase{0, 0}, QualityCase{2, 2}, QualityCase{4, 4},
                                           QualityCase{5, 5}, QualityCase{6, 5}, QualityCase{100, 5}));

TEST_F(RenderModelTest, QualityStartsWithSixLevelsAndRecordsExpensiveChanges) {
  EXPECT_EQ(QualitySettings::names(),
            (std::vector<std::string>{"Very Low", "Low", "Medium", "High", "Very High", "Ultra"}));
  EXPECT_EQ(QualitySettings::qualityLevel(), 0);
  // Without the second argument the expensive-changes flag defaults to true.
  QualitySettings::setQualityLevel(4);
  EXPECT_TRUE(QualitySettings::lastApplyExpensiveChanges());
  EXPECT_EQ(QualitySettings::state().changes, 1);

  // Shortening the list pulls the level back into range: level 4 of six becomes 1, the last index
  // of two names.
  QualitySettings::setNames({"Fast", "Good"});
  EXPECT_EQ(QualitySettings::qualityLevel(), 1);
  // An empty list is refused and the two names stay, so there is still a valid level to point at.
  QualitySettings::setNames({});
  EXPECT_EQ(QualitySettings::names().size(), 2u);

  engine::World other;
  engine::WorldScope scope(other);
  EXPECT_EQ(QualitySettings::qualityLevel(), 0);
  EXPECT_EQ(QualitySettings::names().size(), 6u);
}

// RenderSettings::current() follows the current world, so fog set up in one world does not show in
// another.
TEST_F(RenderModelTest, RenderSettingsArePerWorld) {
  auto& rs = engine::RenderSettings::current();
  EXPECT_FALSE(rs.fog);
  rs.fog = true;
  rs.fogColor = Color::blue();
  rs.fogStartDistance = 10;
  rs.fogEndDistance = 30;
  // The ambient light is stored in ambientSkyColor, so setting one changes the other.
  rs.setAmbientLight(Color::green());
  EXPECT_EQ(rs.ambientSkyColor, Color::green());
  EXPECT_EQ(rs.ambientLight(), Color::green());

  engine::World other;
  engine::WorldScope scope(other);
  EXPECT_FALSE(engine::RenderSettings::current().fog);
  EXPECT_EQ(engine::RenderSettings::current().fogEndDistance, 300);
  // world() still returns the fixture's world while the other one is current, and its settings are
  // the object changed above.
  EXPECT_EQ(&world().system<engine::RenderSettings>(), &rs);
}

// A fog mode, a distance from the viewer and the fog amount expected there, from 0 for none to 1
// for full.
struct FogCase {
  engine::FogMode mode;
  float distance;
  float expected;
};

class FogTest : public RenderModelTest, public ::testing::WithParamInterface<FogCase> {};

// Linear fog uses the start and end distances: at 30 it is (30 - 10) / (50 - 10) = 0.5, and
// results outside 0 to 1 are clamped. The exponential modes use the density instead: at 10 the
// product is 1, giving 1 - exp(-1) = 0.632121 in both. Squared at 5 gives 1 - exp(-0.25) =
// 0.221199.
TEST_P(FogTest, AmountAtADistance) {
  auto& rs = engine::RenderSettings::current();
  rs.fog = true;
  rs.fogMode = GetParam().mode;
  rs.fogStartDistance = 10;
  rs.fogEndDistance = 50;
  rs.fogDensity = 0.1f;
  EXPECT_NEAR(rs.FogAmount(GetParam().distance), GetParam().expected, 1e-4f);
  // Switching fog off gives 0 at any distance, whatever the mode and distances still hold.
  rs.fog = false;
  EXPECT_FLOAT_EQ(rs.FogAmount(GetParam().distance), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Modes, FogTest,
                         ::testing::Values(FogCase{engine::FogMode::Linear, 5, 0},
                                           FogCase{engine::FogMode::Linear, 30, 0.5f},
                                           FogCase{engine::FogMode::Linear, 80, 1},
                                           FogCase{engine::FogMode::Exponential, 10, 0.632121f},
                                           FogCase{engine::FogMode::ExponentialSquared, 10, 0.632121f},
                                           FogCase{engine::FogMode::ExponentialSquared, 5, 0.221199f}));

TEST_F(RenderModelTest, LightFieldsAreBoundWithEnumNames) {
  auto* sun = GameObject::Create("Sun")->AddComponent<engine::Light>();
  sun->shadows = engine::LightShadows::Soft;
  sun->color = {1, 0.5f, 0.25f, 1};
  const auto* shadows = sun->typeInfo().findField("shadows");
  ASSERT_NE(shadows, nullptr);
  ASSERT_EQ(shadows->type.kind, engine::Kind::Enum);
  EXPECT_EQ(shadows->type.enumType->ValueList(), "None, Hard, Soft");
  EXPECT_EQ(shadows->get(*sun).asString(), "Soft");
  // An enum field can be set by number or by name, and it reads back as the name.
  ASSERT_TRUE(shadows->set(*sun, engine::Variant(0)));
  EXPECT_EQ(sun->shadows, engine::LightShadows::None);
  ASSERT_TRUE(shadows->set(*sun, engine::Variant("Hard")));
  EXPECT_EQ(sun->shadows, engine::LightShadows::Hard);
  const auto color = sun->typeInfo().findField("color")->get(*sun);
  ASSERT_TRUE(color.is<engine::Color>());
  EXPECT_FLOAT_EQ(color.get<engine::Color>().g, 0.5f);
}

}  // namespace
