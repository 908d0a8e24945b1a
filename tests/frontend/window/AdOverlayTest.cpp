// The ad network's ads in the window: a full-screen ad covers the window with its countdown and
// (once offered) a close button, and takes every click and key; banners sit at their positions.
// Painting goes to a recording painter; input goes through the window's input mapper.

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "engine/ui/Canvas.h"
#include "engine/ui/Graphics.h"
#include "engine/ui/RectTransform.h"
#include "engine/ui/TouchControls.h"
#include "engine/ui/Widgets.h"
#include "frontend/window/AdOverlay.h"
#include "frontend/window/InputMapper.h"
#include "frontend/window/UiPainter.h"
#include "services/ads/AdNetwork.h"
#include "tests/support/WorldFixture.h"

namespace {

using engine::Color;
using engine::GameObject;
using engine::Rect;
using engine::Vector2;
using services::AdFormat;
using services::BannerPosition;

// Remembers filled rectangles, circles and text (0.6 x size wide per character).
class Recorder : public frontend::Painter2D {
 public:
  std::vector<Rect> fills;
  // The tests take a circle as the sign of a drawn close button, so an ad that drew circles for
  // anything else would break them.
  int circles = 0;
  std::vector<std::string> texts;

  // Only the geometry is kept. Colour is dropped, so a transparent fill would count as covering
  // the window.
  void FillRect(const Rect& r, Color, float) override { fills.push_back(r); }
  void StrokeRect(const Rect&, Color, float, float) override {}
  void FillTriangle(Vector2, Vector2, Vector2, Color) override {}
  void FillCircle(Vector2, float, Color) override { ++circles; }
  void StrokeCircle(Vector2, float, Color, float) override {}
  bool DrawPicture(std::string_view, const Rect&, Vector2, Vector2, Color) override { return false; }
  bool DrawPictureTriangle(std::string_view, const Vector2[3], const Vector2[3], Color) override { return false; }
  void DrawText(Vector2, float, Color, std::string_view text) override { texts.emplace_back(text); }
  // Width depends only on length and size, so layout is the same on any machine: 10 characters at
  // size 20 are 120 wide.
  float TextWidth(float size, std::string_view text) override { return 0.6f * size * static_cast<float>(text.size()); }
  float LineHeight(float size) override { return 1.2f * size; }
  void PushClip(const Rect&) override {}
  void PopClip() override {}

  // One rectangle alone must span the whole area. Several that cover it only together do not
  // count.
  bool covers(float w, float h) const {
    for (const Rect& r : fills)
      if (r.x <= 0 && r.y <= 0 && r.x + r.width >= w && r.y + r.height >= h) return true;
    return false;
  }
  // Compares whole strings: "14 s" is not found inside a longer text, so the expected words must
  // match one DrawText call exactly.
  bool wrote(const std::string& t) const { return std::find(texts.begin(), texts.end(), t) != texts.end(); }
};

// Counts the ad callbacks that matter here (they run on the network's worker thread; the world
// waits for them at the end of each frame).
struct Counter : services::AdListener {
  // Atomic because the worker thread adds to them while the test thread reads them.
  std::atomic<int> clicked{0}, hidden{0};
  void OnAdClicked(const services::AdInfo&) override { ++clicked; }
  void OnAdHidden(const services::AdInfo&) override { ++hidden; }
};

// Fills the button part of the SDL event union, so it suits button down and up events but not
// motion. The remaining fields are zero.
SDL_Event mouse(Uint32 type, int x, int y) {
  SDL_Event e{};
  e.type = type;
  e.button.x = x;
  e.button.y = y;
  e.button.button = SDL_BUTTON_LEFT;
  return e;
}

SDL_Event key(bool down, SDL_Keycode k) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  // Only the key symbol is set; scancode and modifiers stay zero. The Space binding must therefore
  // be recognised by its symbol.
  e.key.keysym.sym = k;
  return e;
}

constexpr float kW = 800, kH = 600;

class AdOverlayTest : public hunt::test::WorldTest {
 protected:
  // The counter is registered before the SDK starts, and one simulated second passes so that the
  // start is over before a test loads an ad.
  AdOverlayTest() {
    world().application().screenWidth = static_cast<int>(kW);
    world().application().screenHeight = static_cast<int>(kH);
    ads().AddListener(&counter);
    ads().InitializeSdk();
    advance(1);
  }
  // The counter is a member of this class and is destroyed before the base class, while the
  // network still holds its address. It has to be removed here.
  ~AdOverlayTest() override { ads().RemoveListener(&counter); }

  services::AdNetwork& ads() { return world().system<services::AdNetwork>(); }
  // The two seconds let the load finish and pass before Show, so they do not count towards the
  // ad's time on screen. Tests advance further to reach a given point of the countdown.
  void show(AdFormat format) {
    ads().Load(format, "unit");
    advance(2);
    ads().Show(format, "unit");
  }
  Recorder paint() {
    // A new recorder for each call, so a check sees one painting and nothing left from earlier
    // ones.
    Recorder r;
    frontend::PaintAds(world(), r, kW, kH);
    return r;
  }

  Counter counter;
};

TEST_F(AdOverlayTest, AFullScreenAdShowsItsFormatCountdownAndTheCloseButtonOnceOffered) {
  struct Case {
    AdFormat format;
    double after;  // seconds on screen
    std::string title, countdown;
    bool closeOffered;
  };
  // Lengths and close delays of the network's defaults: interstitial 15 s (close after 5 s),
  // rewarded 30 s (close at once), app-open 5 s (close at once).
  const Case cases[] = {
      {AdFormat::Interstitial, 1.5, "interstitial ad", "14 s", false},
      {AdFormat::Interstitial, 6.5, "interstitial ad", "9 s", true},
      {AdFormat::Rewarded, 1.5, "rewarded ad", "Reward in 29 s", true},
      {AdFormat::Rewarded, 31, "rewarded ad", "Reward earned", true},
      {AdFormat::AppOpen, 1.5, "app-open ad", "4 s", true},
  };
  // The expected countdown is the time left, rounded up to whole seconds: 15 - 1.5 = 13.5 shows
  // "14 s", 15 - 6.5 = 8.5 shows "9 s", and 30 - 1.5 = 28.5 shows "Reward in 29 s". At 31 s the
  // rewarded ad has run its full 30 s but stays on screen until it is closed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title + " after " + std::to_string(c.after) + " s");
    // The rows share one world, so the ad of the row before is removed first. The short advance
    // lets that take effect before the empty screen is checked.
    ads().DismissAll();
    advance(0.1);
    EXPECT_FALSE(paint().covers(kW, kH)) << "nothing on screen";
    show(c.format);
    advance(c.after);
    const Recorder r = paint();
    EXPECT_TRUE(r.covers(kW, kH));
    EXPECT_TRUE(r.wrote(c.title));
    EXPECT_TRUE(r.wrote(c.countdown));
    EXPECT_EQ(r.circles > 0, c.closeOffered);
    EXPECT_EQ(r.wrote("X"), c.closeOffered);
    EXPECT_TRUE(frontend::FullScreenAdShowing(world()));
  }
}

TEST_F(AdOverlayTest, AFullScreenAdTakesClicksAndKeysUntilItsCloseButtonClosesIt) {
  // A HUD over the whole window: a button, and a touch button bound to Space.
  auto* canvas = GameObject::Create("HUD");
  canvas->AddComponent<engine::RectTransform>();
  canvas->AddComponent<engine::Canvas>();
  auto* g = GameObject::Create("Fire", canvas);
  auto* rt = g->AddComponent<engine::RectTransform>();
  // Anchors and pivot in the bottom left corner make the size alone decide the area, so the button
  // fills the window and a click anywhere would press it.
  rt->anchorMin = rt->anchorMax = {0, 0};
  rt->pivot = {0, 0};
  rt->sizeDelta = {kW, kH};
  g->AddComponent<engine::Image>();
  int presses = 0;
  g->AddComponent<engine::Button>()->onClick.AddListener([&] { ++presses; });
  auto* jumpObj = GameObject::Create("Jump", canvas);
  auto* jrt = jumpObj->AddComponent<engine::RectTransform>();
  jrt->anchorMin = jrt->anchorMax = {0, 0};
  jrt->pivot = {0, 0};
  jrt->sizeDelta = {10, 10};  // in the bottom left corner, away from the clicks
  jumpObj->AddComponent<engine::Image>();
  auto* jump = jumpObj->AddComponent<engine::TouchButton>();

  frontend::InputMapper input(world());
  std::vector<frontend::KeyBinding> bindings;
  // The binding says "jump" while the object is named "Jump". The last check of this test holds
  // only if the mapper pairs the two.
  ASSERT_TRUE(frontend::ParseBindings(R"({"bindings": [{"key": "Space", "widgets": ["jump"]}]})", bindings, nullptr));
  input.SetBindings(bindings);
  // A press and a release at one spot, followed by a short advance so that the click is handled
  // before the caller looks at the counters.
  const auto click = [&](Vector2 at) {
    input.Handle(mouse(SDL_MOUSEBUTTONDOWN, static_cast<int>(at.x), static_cast<int>(at.y)));
    input.Handle(mouse(SDL_MOUSEBUTTONUP, static_cast<int>(at.x), static_cast<int>(at.y)));
    advance(0.05);
  };
  const Vector2 middle{kW / 2, kH / 2};

  // Proves that the HUD can be clicked at all. Without it, the unchanged count behind the ad would
  // prove nothing.
  click(middle);
  ASSERT_EQ(presses, 1) << "without an ad the click reaches the HUD";

  show(AdFormat::Interstitial);
  // One second is well short of the interstitial's 5 s close delay.
  advance(1);
  const frontend::AdLayout layout = frontend::LayoutAds(world(), kW, kH);
  ASSERT_TRUE(layout.top);
  // The layout supplies this rectangle even before the button is offered, which lets the test
  // press the spot too early.
  const Rect& close = layout.closeButton;
  EXPECT_GT(close.x, kW / 2);
  EXPECT_LT(close.y, kH / 2) << "the close button sits in the top right corner (y down)";
  const Vector2 onClose{close.x + close.width / 2, close.y + close.height / 2};

  click(middle);
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(counter.clicked, 1) << "a click on the ad is the ad's";
  input.Handle(key(true, SDLK_SPACE));
  EXPECT_FALSE(jump->pressed()) << "keys do not reach the game behind the ad";
  // Releases the key, so the press at the end of the test is a new one and not a key still held
  // down.
  input.Handle(key(false, SDLK_SPACE));

  click(onClose);
  EXPECT_TRUE(ads().Showing()) << "the close button is not offered yet";
  EXPECT_EQ(counter.hidden, 0);

  // The full delay is added to the second already gone by, about 6 s in total. That is past the 5
  // s limit yet within the ad's 15 s.
  advance(ads().Settings().interstitialCloseAfter);
  click(onClose);
  EXPECT_FALSE(ads().Showing());
  EXPECT_EQ(counter.hidden, 1);
  EXPECT_EQ(counter.clicked, 2) << "the early press on the close spot was a click on the ad; closing is not";

  click(middle);
  EXPECT_EQ(presses, 2) << "with the ad gone the HUD has its clicks back";
  input.Handle(key(true, SDLK_SPACE));
  EXPECT_TRUE(jump->pressed());
}

TEST_F(AdOverlayTest, BannersSitAtTheirPositionsOnlyWhileShownWithAnAd) {
  struct Case {
    BannerPosition position;
    Rect rect;  // 728 x 50 on an 800 x 600 window, y down
  };
  // The rectangles follow from the sizes: centred x is (800 - 728) / 2 = 36, right-aligned x is
  // 800 - 728 = 72, bottom y is 600 - 50 = 550 and middle y is (600 - 50) / 2 = 275.
  const Case cases[] = {
      {BannerPosition::TopLeft, {0, 0, 728, 50}},         {BannerPosition::TopCenter, {36, 0, 728, 50}},
      {BannerPosition::BottomCenter, {36, 550, 728, 50}}, {BannerPosition::BottomRight, {72, 550, 728, 50}},
      {BannerPosition::Centered, {36, 275, 728, 50}},     {BannerPosition::CenterLeft, {0, 275, 728, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.position));
    ads().CreateBanner("banner", c.position);
    // Gives the banner time to get an ad, so the empty layout below is due to its being hidden and
    // not to a missing ad.
    advance(2);
    EXPECT_TRUE(frontend::LayoutAds(world(), kW, kH).banners.empty()) << "created hidden";
    ads().ShowBanner("banner");
    const auto banners = frontend::LayoutAds(world(), kW, kH).banners;
    ASSERT_EQ(banners.size(), 1u);
    EXPECT_EQ(banners[0].rect.x, c.rect.x);
    EXPECT_EQ(banners[0].rect.y, c.rect.y);
    EXPECT_EQ(banners[0].rect.width, c.rect.width);
    EXPECT_EQ(banners[0].rect.height, c.rect.height);
    const Vector2 inside{c.rect.x + 5, c.rect.y + 5};
    EXPECT_TRUE(frontend::ClickAds(world(), inside, kW, kH)) << "a banner takes the click on it";
    // Clicks near the opposite edge, which lies outside the banner in each row: y = 590 for the
    // top and middle ones, y = 5 for the bottom ones.
    EXPECT_FALSE(frontend::ClickAds(world(), {c.rect.x + 5, c.rect.y < 300 ? 590.0f : 5.0f}, kW, kH));
    EXPECT_FALSE(frontend::FullScreenAdShowing(world()));
    // The next row creates a banner under the same name and expects exactly one in the layout.
    ads().DestroyBanner("banner");
    advance(0.1);
  }
}

// Uses a plain TEST because the fixture's constructor asks for the ad network and so brings it
// into the world.
TEST(AdOverlayWithoutNetwork, AWorldWithoutAnAdNetworkShowsAndTakesNothing) {
  engine::World world;
  engine::WorldScope scope(world);
  Recorder r;
  frontend::PaintAds(world, r, kW, kH);
  EXPECT_TRUE(r.fills.empty());
  EXPECT_FALSE(frontend::ClickAds(world, {10, 10}, kW, kH));
  EXPECT_FALSE(frontend::FullScreenAdShowing(world));
  // Looks with findSystem, since the system call used by the fixture would create what this line
  // expects to be absent.
  EXPECT_EQ(world.findSystem<services::AdNetwork>(), nullptr) << "looking does not create the network";
}

}  // namespace
