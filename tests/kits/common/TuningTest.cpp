// The kits' tuning file: the asset as shipped, and the errors a designer gets for bad data.

#include "engine/core/Log.h"
#include "engine/core/Resources.h"
#include "kits/common/Tuning.h"
#include "tests/support/WorldFixture.h"

namespace {

using kits::Tuning;

// Turns JSON text into tuning numbers and checks both results of Tuning::Parse: a tuning, or an
// error that names the file and the faulty key. The shipped asset, the bad snippets and a partial
// file all go through this parser. Tuning::Current gets its text from the resources of the world
// in scope, so the tests that call it open a WorldScope first; when the text is refused, it logs
// the error and the built-in values apply.
TEST(TuningFile, TheShippedAssetIsValidAndCarriesItsOwnNumbers) {
  engine::World w;
  engine::WorldScope scope(w);
  std::optional<std::string> text = w.resources().Load("kits/Tuning");
  ASSERT_TRUE(text.has_value()) << "assets/kits/Tuning.json";
  auto r = Tuning::Parse(*text);
  ASSERT_TRUE(r.tuning) << r.error;
  const Tuning& t = *r.tuning;
  ASSERT_NE(t.weapon("Rifle"), nullptr);
  EXPECT_GT(t.weapon("Rifle")->zoomFieldOfView, 0);
  EXPECT_GT(t.weapon("Shotgun")->projectileCount, 1);
  // The order the game relies on: bigger creatures have more health and hit harder, and a
  // running hunter outpaces them all.
  EXPECT_LT(t.small.health, t.medium.health);
  EXPECT_LT(t.medium.health, t.big.health);
  EXPECT_LT(t.small.damage, t.big.damage);
  for (const auto* c : {&t.small, &t.medium, &t.big}) EXPECT_GT(t.player.runSpeed, c->runSpeed);
  // Both calls must return the same object, since Current hands out a reference that callers may
  // hold on to.
  EXPECT_EQ(&Tuning::Current(), &Tuning::Current());
  EXPECT_EQ(Tuning::Current().big.health, t.big.health) << "Current() reads the asset";
}

// One refused input. The name becomes part of the test's name, so it must be unique and made of
// letters, digits or underscores.
struct BadCase {
  const char* name;
  const char* text;
  const char* error;
};
class BadTuning : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadTuning, IsRefusedWithAnErrorNamingTheFileAndTheKey) {
  auto r = Tuning::Parse(GetParam().text, "assets/kits/Tuning.json");
  EXPECT_FALSE(r.tuning.has_value());
  // The whole message is compared. A new section, key or creature type, or a changed limit, alters
  // the lists and ranges in these messages, so the expected texts below must change with it.
  EXPECT_EQ(r.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadTuning,
    ::testing::Values(
        BadCase{"NotJson", "{\n  \"player\": {\n    \"walkSpeed\": 4,\n  }\n}",
                "assets/kits/Tuning.json: line 4, column 3: not valid JSON"},
        BadCase{"NotAnObject", "[1, 2]",
                "assets/kits/Tuning.json: \"(top level)\": expected an object with the "
                "sections player, weapons, creatures, soldier, navigation"},
        BadCase{"UnknownSection", "{\"players\": {}}",
                "assets/kits/Tuning.json: \"players\": unknown section (known sections: player, weapons, "
                "creatures, soldier, navigation)"},
        BadCase{"TypoInAKey", "{\"player\": {\"walkspeed\": 4}}",
                "assets/kits/Tuning.json: \"player.walkspeed\": unknown key (known keys: maximumHitPoints, "
                "maximumHungerPoints, maximumThirstPoints, hungerPerSecond, thirstPerSecond, "
                "starvationDamagePerSecond, dehydrationDamagePerSecond, walkSpeed, runSpeed, crouchSpeed, "
                "jumpHeight, lookSensitivity, reachDistance)"},
        BadCase{"TextForANumber", "{\"creatures\": {\"Big\": {\"damage\": \"lots\"}}}",
                "assets/kits/Tuning.json: \"creatures.Big.damage\": expected a number, got \"lots\""},
        BadCase{"FractionForAWholeNumber", "{\"creatures\": {\"Small\": {\"health\": 12.5}}}",
                "assets/kits/Tuning.json: \"creatures.Small.health\": expected a whole number, got 12.5"},
        BadCase{"OutOfRange", "{\"weapons\": {\"Rifle\": {\"bulletsPerClip\": 0}}}",
                "assets/kits/Tuning.json: \"weapons.Rifle.bulletsPerClip\": expected a whole number from 1 to "
                "100000, got 0"},
        BadCase{"UnknownCreatureType", "{\"creatures\": {\"Huge\": {}}}",
                "assets/kits/Tuning.json: \"creatures.Huge\": unknown creature type (known types: Small, Medium, Big)"},
        BadCase{"RulesBetweenKeys", "{\"creatures\": {\"Medium\": {\"detectionRange\": 50, \"loseRange\": 40}}}",
                "assets/kits/Tuning.json: \"creatures.Medium.loseRange\": must not be below detectionRange"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TuningFile, ABrokenAssetIsLoggedAndTheBuiltInValuesPlay) {
  engine::World w;
  engine::WorldScope scope(w);
  // The broken text is registered before Current() is called, so that it is what Current() reads.
  // A health of -5 lies below the lowest allowed value, 1.
  w.resources().Register("kits/Tuning", "{\"soldier\": {\"health\": -5}}");
  const Tuning& t = Tuning::Current();
  EXPECT_EQ(t.soldier.health, Tuning::Defaults().soldier.health);
  EXPECT_TRUE(engine::Debug::log().ContainsText(
      "assets/kits/Tuning.json: \"soldier.health\": expected a number from 1 to 1000000, got -5"));
  // A partial file keeps the built-in values of the keys it leaves out.
  auto r = Tuning::Parse("{\"soldier\": {\"health\": 80}}");
  ASSERT_TRUE(r.tuning);
  EXPECT_EQ(r.tuning->soldier.health, 80);
  EXPECT_EQ(r.tuning->soldier.sightRange, Tuning::Defaults().soldier.sightRange);
}

}  // namespace
