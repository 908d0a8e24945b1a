// The typewriter label: one character (a whole UTF-8 code point) per interval after a leading
// space, a restart from the space on every enabling without a second typing running alongside,
// and the time scale put back to 1.

#include <gtest/gtest.h>

#include <string>

#include "engine/core/Time.h"
#include "engine/ui/Graphics.h"
#include "game/tutorial/TypingStart.h"
#include "tests/support/WorldFixture.h"

namespace {

class TypingStartTest : public hunt::test::WorldTest {
 protected:
  // A label with the typewriter, inactive until shown. 0.05 s is three frames of 1/60 s.
  TypingStart* makeLabel(const std::string& story, float interval = 0.05f) {
    panel = engine::GameObject::Create("Panel");
    panel->SetActive(false);
    label = engine::GameObject::Create("Label", panel);
    text = label->AddComponent<engine::Text>();
    text->text = "old text";
    auto* typing = label->AddComponent<TypingStart>();
    typing->story = story;
    typing->textTimer = interval;
    return typing;
  }
  engine::GameObject* panel = nullptr;
  engine::GameObject* label = nullptr;
  engine::Text* text = nullptr;
};

TEST_F(TypingStartTest, TypesOneCharacterPerIntervalAfterASpace) {
  makeLabel("Run!");
  panel->SetActive(true);
  EXPECT_EQ(text->text, " R");  // the first character comes at once
  frames(2);
  EXPECT_EQ(text->text, " R");
  frames(1);
  EXPECT_EQ(text->text, " Ru");
  frames(3);
  EXPECT_EQ(text->text, " Run");
  frames(30);
  EXPECT_EQ(text->text, " Run!");
}

TEST_F(TypingStartTest, KeepsMultiByteCharactersWhole) {
  makeLabel("é€x");
  panel->SetActive(true);
  EXPECT_EQ(text->text, " é");
  frames(3);
  EXPECT_EQ(text->text, " é€");
  frames(3);
  EXPECT_EQ(text->text, " é€x");
  EXPECT_EQ(TypingStart::Characters("a\xC3"), (std::vector<std::string>{"a", "\xC3"}));  // a cut sequence: its bytes
}

TEST_F(TypingStartTest, EmptyStoryLeavesTheSpace) {
  makeLabel("");
  panel->SetActive(true);
  frames(90);
  EXPECT_EQ(text->text, " ");
}

TEST_F(TypingStartTest, EveryEnablingRestartsWithOneTyping) {
  TypingStart* typing = makeLabel("abcdef");
  panel->SetActive(true);
  frames(6);
  EXPECT_EQ(text->text, " abc");

  // Hidden and shown again: from the space.
  panel->SetActive(false);
  panel->SetActive(true);
  EXPECT_EQ(text->text, " a");

  // The component switched off and on while typing: one typing goes on, not two.
  frames(3);
  typing->setEnabled(false);
  typing->setEnabled(true);
  EXPECT_EQ(text->text, " a");
  frames(3);
  EXPECT_EQ(text->text, " ab");
  frames(30);
  EXPECT_EQ(text->text, " abcdef");
}

TEST_F(TypingStartTest, EnablingPutsTheTimeScaleBackToOne) {
  makeLabel("ab");
  engine::Time::setTimeScale(0);
  panel->SetActive(true);
  EXPECT_FLOAT_EQ(engine::Time::timeScale(), 1.0f);
  frames(3);
  EXPECT_EQ(text->text, " ab");
}

}  // namespace
