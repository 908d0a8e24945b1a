/*
 * Drives the rating dialog through its three answers and checks what each one stores, opens and
 * reports. The fixture replaces the world's URL opener and adds a listener, so both effects land
 * in vectors instead of leaving the process. Answer counts only after Open has shown the dialog.
 */
#include "services/rateus/RateUs.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "engine/core/World.h"
#include "engine/prefs/PrefsStore.h"

namespace {

using services::RateUs;
using services::RateUsAnswer;

class RateUsTest : public ::testing::Test {
 protected:
  RateUsTest() {
    world_.application().identifier = "com.ruzezuvstudio.hunt";
    world_.application().urlOpener = [this](const std::string& url) { opened_.push_back(url); };
    services::RateUsOptions o;
    o.storeAddress = "https://store.example";
    rate().Configure(o);
    rate().AddListener([this](RateUsAnswer a) { answers_.push_back(a); });
  }
  RateUs& rate() { return world_.system<RateUs>(); }
  engine::World world_;
  std::vector<std::string> opened_;
  std::vector<RateUsAnswer> answers_;
};

TEST_F(RateUsTest, EachAnswerClosesTheDialogAndOnlyRateNowOpensTheStorePage) {
  struct Case {
    RateUsAnswer answer;
    // No value means that the answer must leave no key behind, so the player can be asked again.
    std::optional<int> stored;
    bool opens;
    bool promptAgain;
  };
  for (const Case& c : {Case{RateUsAnswer::RateNow, 1, true, false}, Case{RateUsAnswer::Never, 2, false, false},
                        Case{RateUsAnswer::Later, std::nullopt, false, true}}) {
    // Wipes the answer stored by the previous case, which would otherwise still count in
    // ShouldPrompt. answers_ is kept on purpose, since the check after the loop expects all three
    // in order.
    world_.prefs().DeleteAll();
    opened_.clear();
    rate().Open();
    ASSERT_TRUE(rate().visible());
    EXPECT_TRUE(rate().Answer(c.answer));
    EXPECT_FALSE(rate().visible());
    if (c.stored)
      EXPECT_EQ(world_.prefs().GetInt(RateUs::kAnswerKey, -1), *c.stored);
    else
      EXPECT_FALSE(world_.prefs().HasKey(RateUs::kAnswerKey));
    EXPECT_EQ(opened_,
              c.opens ? std::vector<std::string>{"https://store.example/store/apps/details?id=com.ruzezuvstudio.hunt"}
                      : std::vector<std::string>{});
    EXPECT_EQ(rate().ShouldPrompt(), c.promptAgain);
  }
  EXPECT_EQ(answers_, (std::vector<RateUsAnswer>{RateUsAnswer::RateNow, RateUsAnswer::Never, RateUsAnswer::Later}));
}

TEST_F(RateUsTest, AnAnswerWithoutTheDialogDoesNothingAndAMissingStoreIsReported) {
  EXPECT_FALSE(rate().Answer(RateUsAnswer::RateNow));
  EXPECT_TRUE(answers_.empty());
  EXPECT_TRUE(rate().ShouldPrompt());

  // Default options take away the store address set by the fixture.
  rate().Configure({});
  rate().Open();
  EXPECT_TRUE(rate().Answer(RateUsAnswer::RateNow));
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(world_.log().Contains("rate-us: no store address is configured; nothing to open"));
  // Only the one Open counts; the answer given without a dialog does not.
  EXPECT_EQ(rate().timesShown(), 1);
}

}  // namespace
