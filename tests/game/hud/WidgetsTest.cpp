// The game-wide popup and the small widgets: coin labels, loading hints, the self-hiding object,
// and the loading scene's scene change.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/audio/Audio.h"
#include "engine/core/PlayerPrefs.h"
#include "engine/core/World.h"
#include "engine/ui/Graphics.h"
#include "engine/ui/Widgets.h"
#include "game/ads/changescene.h"
#include "game/hud/CoinsHandler.h"
#include "game/hud/DisableObject.h"
#include "game/hud/GenericPopup.h"
#include "game/hud/LoadingHints.h"
#include "game/profile/Constants.h"
#include "tests/support/WorldFixture.h"

namespace {

using engine::GameObject;
using engine::PlayerPrefs;

// A popup set of three: "popup" (with a sound), "notice", and one left unnamed ("null").
class PopupTest : public hunt::test::WorldTest {
 protected:
  // LoadScene only requests the change and ProcessPending carries it out, so Build() has run by
  // the time the set is looked up. The second scene holds no popup set of its own, which lets a
  // test show that the first one survives a load.
  PopupTest() {
    world().scenes().Register("First", 0, [this](engine::World&) { Build(); });
    world().scenes().Register("Second", 1, [](engine::World&) { GameObject::Create("Other"); });
    world().scenes().LoadScene(0);
    world().scenes().ProcessPending();
    set = GenericPopup::instance->get();
  }
  void Build() {
    GameObject* root = GameObject::Create("GenericPopup");
    auto* s = root->AddComponent<GenericPopup>();
    s->startAudioSource = root->AddComponent<engine::AudioSource>();
    const engine::AudioClip* chime = world().system<engine::AudioSystem>().RegisterClip("chime", 0.5f);
    // The order fixes the indices used by popup() and shown(): 0 is "popup", 1 is "notice" and 2
    // is "null".
    for (const char* name : {"popup", "notice", "null"}) {
      GameObject* panel = GameObject::Create(std::string("panel-") + name, root);
      auto* p = panel->AddComponent<GenericPopup::Popup>();
      p->popupName = name;
      p->panel = panel;
      p->heading = GameObject::Create("heading", panel)->AddComponent<engine::Text>();
      p->description = GameObject::Create("description", panel)->AddComponent<engine::Text>();
      p->btn_ok = GameObject::Create("btn_ok", panel)->AddComponent<engine::Button>();
      p->audio = chime;
      s->popups.push_back(p);
    }
  }
  // The index is not checked, so it must be 0 to 2 and set must not be null.
  GenericPopup::Popup& popup(int i) { return *set->popups[static_cast<std::size_t>(i)]; }
  bool shown(int i) { return popup(i).panel->activeSelf(); }
  // Counts every sound event since the world began, so a test compares running totals.
  std::size_t sounds() { return world().system<engine::AudioSystem>().events().size(); }

  GenericPopup* set = nullptr;
};

TEST_F(PopupTest, PanelsStartHiddenAndOpenByName) {
  ASSERT_NE(set, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(shown(i)) << i;

  EXPECT_TRUE(set->ShowPopup("notice", "Heading", "Body", false));
  EXPECT_TRUE(shown(1));
  EXPECT_FALSE(shown(0));
  EXPECT_EQ(popup(1).heading->text, "Heading");
  EXPECT_EQ(popup(1).description->text, "Body");

  // Opened again while shown: the texts are replaced.
  EXPECT_TRUE(set->ShowPopup("notice", "Second", "Other body", false));
  EXPECT_EQ(popup(1).heading->text, "Second");
  EXPECT_EQ(popup(1).description->text, "Other body");

  // The test adds no listener, so the panel closes only if the set wired its OK button itself.
  popup(1).btn_ok->onClick.Invoke();
  EXPECT_FALSE(shown(1)) << "OK closes its panel";
}

TEST_F(PopupTest, UnknownAndUnnamedPopupsAreRefusedWithTheirName) {
  // Names are matched by case, so "Popup" does not find "popup". "null" marks an unnamed popup and
  // is refused although a panel with that name exists.
  for (const char* name : {"Popup", "missing", "null", ""}) {
    SCOPED_TRACE(name);
    // Cleared on every turn, so the message found below belongs to this call.
    world().log().ClearCaptured();
    EXPECT_FALSE(set->ShowPopup(name, "H", "D", false));
    EXPECT_TRUE(world().log().Contains(std::string("popup ") + name + " not available."));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(shown(i));
  }
}

// The popup is opened at 0 s and again at 2 s. At 4 s the first timer would already have closed
// it, at 3 s. It goes at 5 s, seen at 5.1 s.
TEST_F(PopupTest, ASelfHidingPopupClosesAfterThreeSecondsCountedFromItsLastOpening) {
  ASSERT_TRUE(set->ShowPopup("popup", "H", "D", true));
  advance(2);
  ASSERT_TRUE(set->ShowPopup("popup", "H2", "D2", true));
  advance(2);
  EXPECT_TRUE(shown(0)) << "the first opening's timer does not close the second";
  advance(1.1);
  EXPECT_FALSE(shown(0));

  ASSERT_TRUE(set->ShowPopup("popup", "H", "D", false));
  advance(5);
  EXPECT_TRUE(shown(0)) << "without DisablePopup it waits for OK";
}

TEST_F(PopupTest, ThePopupSoundPlaysOnlyWithTheSoundPreferenceOn) {
  // A missing "Sound" key counts as off, the same as 0. The popup stays open between the calls, so
  // the single sound also shows that opening it again while shown plays the clip.
  ASSERT_TRUE(set->ShowPopup("popup", "H", "D", false));
  EXPECT_EQ(sounds(), 0u) << "no \"Sound\" stored";
  PlayerPrefs::SetInt("Sound", 0);
  ASSERT_TRUE(set->ShowPopup("popup", "H", "D", false));
  EXPECT_EQ(sounds(), 0u);
  PlayerPrefs::SetInt("Sound", 1);
  ASSERT_TRUE(set->ShowPopup("popup", "H", "D", false));
  ASSERT_EQ(sounds(), 1u);
  EXPECT_EQ(world().system<engine::AudioSystem>().events().back().clip, "chime");
}

TEST_F(PopupTest, ThePopupSetOutlivesSceneLoadsAndItsBindingsActOnObjects) {
  world().scenes().LoadScene(1);
  world().scenes().ProcessPending();
  ASSERT_EQ(GenericPopup::instance->get(), set);
  EXPECT_TRUE(set->ShowPopup("popup", "After", "the load", false));

  // A Ref tests false once its object is destroyed. The pointers returned by Create could not be
  // examined after that.
  const engine::Ref<GameObject> a = GameObject::Create("A");
  const engine::Ref<GameObject> b = GameObject::Create("B");
  set->BtnOkClick(a.get());
  EXPECT_FALSE(a->activeSelf());
  set->OnPoppersDestroy(b.get());
  // Destruction takes effect with the frame, so b may be checked only after it.
  frames(1);
  EXPECT_FALSE(b) << "destroyed";
  EXPECT_TRUE(a) << "deactivated, not destroyed";
}

using WidgetsTest = hunt::test::WorldTest;

TEST_F(WidgetsTest, CoinLabelsShowTheBalanceAndTheFirstHandlerStaysTheInstance) {
  Constants::SetCoins(4321);
  auto makeHandler = [](const char* name) {
    GameObject* g = GameObject::Create(name);
    auto* h = g->AddComponent<CoinsHandler>();
    for (int i = 0; i < 2; ++i) h->coinsText.push_back(GameObject::Create("label", g)->AddComponent<engine::Text>());
    return h;
  };
  CoinsHandler* first = makeHandler("First");
  CoinsHandler* second = makeHandler("Second");
  frames(1);
  for (CoinsHandler* h : {first, second})
    for (const auto& label : h->coinsText) EXPECT_EQ(label->text, "4321") << "shown when the scene starts";
  EXPECT_EQ(CoinsHandler::instance->get(), first);

  // Changing the balance is followed by an explicit UpdateCoins(), which rewrites the labels of
  // the handler it is called on.
  Constants::SetCoins(0);
  CoinsHandler::instance->get()->UpdateCoins();
  EXPECT_EQ(first->coinsText[1]->text, "0");

  // The second handler is still alive at this point but is not promoted, so the instance becomes
  // null. A handler created afterwards claims the free place at once, without waiting for a frame.
  engine::Object::Destroy(&first->gameObject());
  frames(1);
  EXPECT_EQ(CoinsHandler::instance->get(), nullptr);
  CoinsHandler* third = makeHandler("Third");
  EXPECT_EQ(CoinsHandler::instance->get(), third) << "once the first is gone, a new one takes over";
}

TEST_F(WidgetsTest, ALoadingHintIsDrawnEachTimeItIsShown) {
  GameObject* g = GameObject::Create("Hints");
  // Hidden before the component is added, so each pass of the loop is one complete showing and
  // draws a hint anew.
  g->SetActive(false);
  auto* hints = g->AddComponent<LoadingHints>();
  hints->hintText = GameObject::Create("text", g)->AddComponent<engine::Text>();
  hints->hints = {"Bait draws creatures.", "Traps hold them.", "Goggles see at night."};
  hints->Prefix = "Hint: ";
  std::set<std::string> seen;
  // With three equally likely hints, the chance that 40 draws miss one of them is about 3 *
  // (2/3)^40, less than one in a million.
  for (int i = 0; i < 40; ++i) {
    g->SetActive(true);
    const std::string& text = hints->hintText->text;
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix. Its six characters are cut off below.
    ASSERT_EQ(text.rfind("Hint: ", 0), 0u) << text;
    const std::string hint = text.substr(6);
    EXPECT_NE(std::find(hints->hints.begin(), hints->hints.end(), hint), hints->hints.end()) << hint;
    seen.insert(hint);
    g->SetActive(false);
  }
  EXPECT_EQ(seen.size(), 3u) << "every hint comes up";
}

TEST_F(WidgetsTest, ASelfHidingObjectHidesSecondsAfterEachShowing) {
  GameObject* g = GameObject::Create("Notice");
  g->SetActive(false);
  g->AddComponent<DisableObject>()->seconds = 2;
  g->SetActive(true);
  advance(1.5);
  // Hidden after 1.5 s and shown again at once. At 3.0 s the first count would have ended, but the
  // new one has reached only 1.5 s; it ends during the next 0.6 s.
  g->SetActive(false);
  g->SetActive(true);  // shown again: the 2 s start over
  advance(1.5);
  EXPECT_TRUE(g->activeSelf());
  advance(0.6);
  EXPECT_FALSE(g->activeSelf());
}

TEST_F(WidgetsTest, TheLoadingSceneMovesOnAfterItsWait) {
  // The loading scene comes before Menu in the build order, and no target is named, so the change
  // goes to the scene that follows.
  world().scenes().Register("LoadNextScene", 0, [](engine::World&) {
    auto* c = GameObject::Create("changescene")->AddComponent<changescene>();
    c->progressBar = GameObject::Create("bar")->AddComponent<engine::Image>();
  });
  world().scenes().Register("Menu", 1, [](engine::World&) { GameObject::Create("Menu"); });
  world().scenes().LoadScene(0);
  world().scenes().ProcessPending();
  advance(1.5);
  // Looked up because the scene's builder created it. The pointer is good only until the scene
  // changes, so it is not used after that.
  auto* c = world().FindObjectOfType<changescene>();
  ASSERT_NE(c, nullptr);
  // Half full at 1.5 s means a wait of 3 s. The steps below look just before its end, at 2.9 s,
  // and just after, at 3.1 s.
  EXPECT_NEAR(c->progressBar->fillAmount(), 0.5f, 0.05f);
  advance(1.4);
  EXPECT_EQ(world().scenes().activeScene().name, "LoadNextScene");
  advance(0.2);
  EXPECT_EQ(world().scenes().activeScene().name, "Menu");
}

}  // namespace
