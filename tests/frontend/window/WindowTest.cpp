// The window on a virtual X display (Xvfb, Mesa's software OpenGL): it draws the hunt with sky,
// terrain and HUD, a click presses a HUD button, a key moves the player, Escape pauses, the
// canvases follow a resize, the world's state shows in the picture, and `hunt`'s way of running
// (window or headless, --screenshot). Skipped, saying why, where no X server can be started.

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "content/Content.h"
#include "engine/core/World.h"
#include "engine/physics/Collider.h"
#include "engine/physics/Terrain.h"
#include "engine/render/Camera.h"
#include "engine/render/Lighting.h"
#include "engine/render/Quality.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/RectTransform.h"
#include "engine/ui/TouchControls.h"
#include "frontend/window/AdOverlay.h"
#include "frontend/window/DemoScene.h"
#include "frontend/window/GameWindow.h"
#include "frontend/window/Png.h"
#include "frontend/window/Run.h"
#include "frontend/window/VirtualDisplay.h"
#include "net/client/RoomClient.h"
#include "services/ads/AdNetwork.h"

// Leaks inside the system's X, OpenGL and SDL libraries are not ours to fix. SDL and Mesa load
// some of them at run time and unload them again, after which the leak checker cannot name them:
// keepLoaded() holds them in memory so that these suppressions find them.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer reads one "leak:" pattern a line and drops a leak when a name in its call stack
  // contains the pattern, so "leak:libX11" also covers libX11-xcb.
  return "leak:libX11\nleak:libxcb\nleak:libGLX\nleak:libGL.so\nleak:libEGL\nleak:swrast_dri\nleak:libgallium\n"
         "leak:libLLVM\nleak:libglapi\nleak:libSDL2\nleak:libdbus\nleak:libdrm\nleak:libxkbcommon\n";
}

namespace {

using engine::Color;
using engine::GameObject;
using engine::Vector3;

// Holds the running sums while meanOf() goes over the pixels and the averages once it returns.
struct Mean {
  double r = 0, g = 0, b = 0;
};

// The mean colour (0..1) of a part of the picture given as fractions of its size.
Mean meanOf(const frontend::PixelImage& img, double x0, double y0, double x1, double y1) {
  // The bounds are truncated to whole pixels and the far edge is left out, so 0 to 1 covers
  // exactly the whole picture. Nothing is checked against the picture's size: callers must keep
  // the fractions within 0 and 1.
  Mean m;
  long n = 0;
  for (int y = static_cast<int>(y0 * img.height); y < static_cast<int>(y1 * img.height); ++y)
    for (int x = static_cast<int>(x0 * img.width); x < static_cast<int>(x1 * img.width); ++x) {
      // Four bytes a pixel, row after row from the top: pixel (2, 1) of a picture 1280 wide starts
      // at (1280 + 2) * 4 = 5128. The cast makes the index size_t before it is multiplied. The
      // fourth byte, alpha, is not used.
      const unsigned char* p = &img.rgba[(static_cast<std::size_t>(y) * img.width + x) * 4];
      m.r += p[0] / 255.0;
      m.g += p[1] / 255.0;
      m.b += p[2] / 255.0;
      ++n;
    }
  // An area without pixels stays at 0, 0, 0 instead of dividing by zero, and so reads as black.
  if (n) m.r /= n, m.g /= n, m.b /= n;
  return m;
}

// The centre of a widget in SDL window coordinates (y down).
SDL_Point windowCentre(const char* name) {
  // A widget that is not found is reported as a failure and gives (0, 0), so the test carries on
  // without a null access.
  GameObject* g = GameObject::Find(name);
  EXPECT_NE(g, nullptr) << name;
  if (!g) return {0, 0};
  // Widgets are laid out with y up and SDL counts y down, hence the flip by the current screen
  // height. A point worked out before a resize is therefore no longer right after it.
  const engine::Rect r = engine::FlipY(engine::ui::ScreenRectOf(*g), static_cast<float>(engine::Screen::height()));
  return {static_cast<int>(r.x + r.width / 2), static_cast<int>(r.y + r.height / 2)};
}

// Queues an event as if the user had caused it; nothing happens until the next frame handles the
// queue. A type other than the two mouse button ones is filled in as a key event.
void push(Uint32 type, SDL_Point at = {}, SDL_Keycode key = 0) {
  SDL_Event e{};
  e.type = type;
  // SDL_Event is a union, so only the member that belongs to the type may be written; filling in
  // both would overwrite one with the other.
  if (type == SDL_MOUSEBUTTONDOWN || type == SDL_MOUSEBUTTONUP) {
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = at.x;
    e.button.y = at.y;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
  } else {
    e.key.keysym.sym = key;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  }
  // SDL returns 1 when the event was queued, 0 when a filter dropped it and a negative number on
  // an error, so comparing with 1 catches both ways of losing it.
  ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

// Keeps the pause notifications in order, so a test can tell one pause and one resume from
// repeated or missing calls.
class Probe : public engine::Component {
  HUNT_COMPONENT(Probe)
 public:
  std::vector<bool> pauses;
  void OnApplicationPause(bool p) override { pauses.push_back(p); }
};

// The virtual display is shared by a whole suite, while the world and the window are made anew for
// each test, so no game state carries over.
class WindowTest : public ::testing::Test {
 protected:
  // RTLD_NODELETE keeps a library in memory even after its last user closes it. The results are
  // ignored on purpose: a library that is not installed simply stays unloaded.
  static void keepLoaded() {
    for (const char* lib :
         {"libX11.so.6", "libX11-xcb.so.1", "libxcb.so.1", "libXext.so.6", "libXcursor.so.1", "libXi.so.6",
          "libXrandr.so.2", "libXss.so.1", "libXfixes.so.3", "libXxf86vm.so.1", "libxkbcommon.so.0", "libGLX_mesa.so.0",
          "libGL.so.1", "libgallium_dri.so", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
      dlopen(lib, RTLD_LAZY | RTLD_NODELETE);
  }
  static void SetUpTestSuite() {
    keepLoaded();
    display_ = new frontend::VirtualDisplay();
    // A null display_ is the sign for SetUp() to skip, and reason_ keeps the explanation for its
    // message.
    if (!display_->Start(1280, 720, &reason_)) {
      delete display_;
      display_ = nullptr;
    }
  }
  // SceneTest inherits these functions, so they run once for each of the two suites. Setting the
  // pointer back to null lets the next suite start its own display.
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }

  void SetUp() override {
    // A skip here keeps the test body from running, but TearDown() still runs; resetting the empty
    // pointers there does nothing.
    if (!display_) GTEST_SKIP() << "no X server could be started (" << reason_ << "); the window is not tested";
    // SDL's dummy driver takes the sound and plays nothing, so no sound device is needed.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    world_ = std::make_unique<engine::World>();
    // Makes this world the current one for calls that take no world, such as GameObject::Find or
    // engine::Screen::height.
    scope_ = std::make_unique<engine::WorldScope>(*world_);
  }
  void TearDown() override {
    // The window and the scope were both given a reference to the world, so they have to go before
    // it.
    window_.reset();
    scope_.reset();
    world_.reset();
  }

  // The demo hunt in a 1280 x 720 window, built and drawn once.
  void openDemo() {
    // The scene has to be registered before it can be loaded by name, and it is loaded before the
    // window opens so that the first frame already has something to draw.
    frontend::RegisterDemoScene(*world_);
    world_->scenes().LoadScene(frontend::kDemoSceneName);
    open();
    frame();
  }
  void open() {
    frontend::WindowOptions o;
    std::string error;
    window_ = frontend::GameWindow::Open(*world_, o, &error);
    ASSERT_NE(window_, nullptr) << "the X server is up, yet: " << error;
  }
  // The step is fixed, so game time depends on the number of frames and not on the speed of the
  // machine: 30 frames are half a second.
  void frame(int n = 1) {
    for (int i = 0; i < n; ++i) window_->Frame(1.0 / 60);
  }
  // Passes the same 1/60 s step as frame(), for the frame whose picture it brings back.
  frontend::PixelImage capture() {
    frontend::PixelImage img;
    window_->CaptureFrame(1.0 / 60, img);
    return img;
  }
  engine::World& world() { return *world_; }

  static inline frontend::VirtualDisplay* display_ = nullptr;
  static inline std::string reason_;
  std::unique_ptr<engine::World> world_;
  std::unique_ptr<engine::WorldScope> scope_;
  std::unique_ptr<frontend::GameWindow> window_;
};

TEST_F(WindowTest, DrawsTheHuntWithSkyTerrainAndHud) {
  openDemo();
  frame(5);
  const frontend::PixelImage img = capture();
  ASSERT_EQ(img.width, 1280);
  ASSERT_EQ(img.height, 720);
  // The areas are fractions counted from the top left: this one is the upper middle of the
  // picture, the one for the ground a strip near the bottom. The checks compare channels with a
  // margin instead of expecting exact colours.
  const Mean sky = meanOf(img, 0.35, 0.12, 0.65, 0.25);
  EXPECT_GT(sky.b, sky.r + 0.1) << "the sky is blue";
  EXPECT_GT(sky.b, 0.45);
  const Mean ground = meanOf(img, 0.3, 0.8, 0.7, 0.97);
  EXPECT_GT(ground.g, ground.r) << "grass below";
  EXPECT_GT(ground.g, ground.b + 0.1);
  // The health bar of the HUD: red where the model puts it.
  GameObject* fill = GameObject::Find("HUD/HealthBar/HealthFill");
  ASSERT_NE(fill, nullptr);
  const engine::Rect r = engine::FlipY(engine::ui::ScreenRectOf(*fill), 720);
  // Pixels are divided by the window's size to get the fractions meanOf() takes. The 4 px inset
  // keeps the edges out, and stopping at 70% of the width stays clear of the bar's right end.
  const Mean bar =
      meanOf(img, (r.x + 4) / 1280, (r.y + 4) / 720, (r.x + r.width * 0.7) / 1280, (r.y + r.height - 4) / 720);
  EXPECT_GT(bar.r, 0.6);
  EXPECT_LT(bar.g, 0.3);
  EXPECT_GT(window_->renderStats().triangles, 1000);
}

TEST_F(WindowTest, DrawsTheGamesGameplaySceneWithSkyTerrainAndHud) {
  content::RegisterContent(world());
  // The gameplay scene runs inside a room (without one its match controller goes back to the
  // menu): the offline hunt's room of one.
  net::RoomClient& client = world().system<net::RoomClient>();
  // Offline mode is set before the room is created, so that the room is made locally without a
  // server.
  client.SetOfflineMode(true);
  ASSERT_TRUE(client.CreateRoom("Window"));
  world().scenes().LoadScene("GamePlay");
  open();
  frame(5);
  // Checked after some frames, because a match controller without a room would have left for the
  // menu by then.
  ASSERT_EQ(world().scenes().activeScene().name, "GamePlay");
  const frontend::PixelImage img = capture();
  const Mean sky = meanOf(img, 0.35, 0.05, 0.65, 0.15);
  EXPECT_GT(sky.b, sky.r + 0.05) << "the sky is blue";
  const Mean ground = meanOf(img, 0.3, 0.75, 0.45, 0.85);
  EXPECT_GT(ground.g, ground.r) << "the terrain's grass below";
  EXPECT_GT(ground.g, ground.b + 0.1);
  // The fire button of the HUD: a light rectangle where the model puts it, held while pressed.
  GameObject* shoot = GameObject::Find("HUD/controlsObj/buttonShoot");
  ASSERT_NE(shoot, nullptr);
  const engine::Rect r = engine::FlipY(engine::ui::ScreenRectOf(*shoot), 720);
  // Takes the lower 30% of the button, 8 px in from its sides and bottom.
  const Mean button = meanOf(img, (r.x + 8) / 1280, (r.y + r.height * 0.7) / 720, (r.x + r.width - 8) / 1280,
                             (r.y + r.height - 8) / 720);
  // Measured against the ground of the same picture, so the check does not hang on the overall
  // brightness.
  EXPECT_GT(button.r, ground.r + 0.3) << "the button shows over the grass";
  EXPECT_GT(button.b, 0.7);
  auto* fire = shoot->GetComponent<engine::TouchButton>();
  ASSERT_NE(fire, nullptr);
  const SDL_Point at = windowCentre("HUD/controlsObj/buttonShoot");
  // Press and release go into separate frames, so that the held state can be seen in between.
  push(SDL_MOUSEBUTTONDOWN, at);
  frame();
  EXPECT_TRUE(fire->pressed()) << "the click holds the fire button";
  push(SDL_MOUSEBUTTONUP, at);
  frame();
  EXPECT_FALSE(fire->pressed());
  EXPECT_GT(window_->renderStats().triangles, 1000) << "terrain, trees and rocks";
}

TEST_F(WindowTest, AClickPressesAHudButton) {
  openDemo();
  // The argument true includes inactive objects in the search; the effect is expected to be
  // switched off at this point.
  auto* nv = world().FindObjectOfType<engine::NightVisionEffect>(true);
  ASSERT_NE(nv, nullptr);
  ASSERT_FALSE(nv->enabled());
  const Mean before = meanOf(capture(), 0, 0, 1, 1);
  const SDL_Point at = windowCentre("HUD/buttonGoggles");
  // Both events are handled in one frame: a click that begins and ends between two frames must
  // still count.
  push(SDL_MOUSEBUTTONDOWN, at);
  push(SDL_MOUSEBUTTONUP, at);
  frame();
  EXPECT_TRUE(nv->enabled()) << "the night-vision button was not pressed";
  const Mean after = meanOf(capture(), 0, 0, 1, 1);
  EXPECT_GT(after.g, after.r * 1.5) << "the picture turns green";
  EXPECT_LT(after.b, before.b);
}

TEST_F(WindowTest, AFullScreenAdCoversTheHuntUntilItsCloseButtonIsClicked) {
  openDemo();
  auto& ads = world().system<services::AdNetwork>();
  services::AdNetworkSettings quick = ads.Settings();
  // Without latencies the ad network is ready after a few frames instead of after a wait. The
  // settings go in before InitializeSdk(), so that they hold for the initialisation as well.
  quick.initLatency = quick.minLoadLatency = quick.maxLoadLatency = 0;
  ads.SetSettings(quick);
  ads.InitializeSdk();
  frame(2);
  ads.LoadAppOpenAd("open");
  frame(2);
  ASSERT_TRUE(ads.IsAppOpenAdReady("open"));
  // Taken just before the ad opens, as the picture to compare with once it is closed.
  const Mean hunt = meanOf(capture(), 0, 0, 1, 1);
  ads.ShowAppOpenAd("open");
  frame();
  const Mean covered = meanOf(capture(), 0, 0.1, 1, 0.9);
  // The three channels together stay below 0.4, about 0.13 each. The top and bottom tenths are
  // left out of the area.
  EXPECT_LT(covered.r + covered.g + covered.b, 0.4) << "the ad's dark panel covers the hunt";

  auto* nv = world().FindObjectOfType<engine::NightVisionEffect>(true);
  ASSERT_NE(nv, nullptr);
  const SDL_Point goggles = windowCentre("HUD/buttonGoggles");
  push(SDL_MOUSEBUTTONDOWN, goggles);
  push(SDL_MOUSEBUTTONUP, goggles);
  frame();
  EXPECT_FALSE(nv->enabled()) << "the HUD under the ad takes no click";
  // The click on the covered button must not have closed the ad either, or the check of the close
  // button below would prove nothing.
  ASSERT_TRUE(ads.Showing());

  // The layout is already in window coordinates, y down, so unlike the HUD's rectangles it is not
  // flipped.
  const engine::Rect close = frontend::LayoutAds(world(), 1280, 720).closeButton;
  const SDL_Point onClose{static_cast<int>(close.x + close.width / 2), static_cast<int>(close.y + close.height / 2)};
  push(SDL_MOUSEBUTTONDOWN, onClose);
  push(SDL_MOUSEBUTTONUP, onClose);
  frame(2);
  EXPECT_FALSE(ads.Showing()) << "the close button closed the ad";
  const Mean back = meanOf(capture(), 0, 0, 1, 1);
  EXPECT_NEAR(back.b, hunt.b, 0.1) << "the hunt shows again";
}

TEST_F(WindowTest, AKeyPressMovesThePlayer) {
  openDemo();
  GameObject* player = GameObject::Find("Player");
  ASSERT_NE(player, nullptr);
  const Vector3 start = player->transform().position();
  push(SDL_KEYDOWN, {}, SDLK_w);
  // 30 frames of 1/60 s at 4.5 m/s make 2.25 m; the tolerance of 0.3 leaves room for the start of
  // the movement.
  frame(30);  // half a second of walking forward (+z) at 4.5 m/s
  const Vector3 walked = player->transform().position();
  EXPECT_NEAR(walked.z - start.z, 2.2f, 0.3f);
  EXPECT_NEAR(walked.x, start.x, 0.05f);
  push(SDL_KEYUP, {}, SDLK_w);
  frame(10);
  // Still walking, the player would cover 0.75 m in these ten frames, well beyond the 0.1 allowed.
  EXPECT_NEAR(player->transform().position().z, walked.z, 0.1f) << "the player stops when the key is let go";
}

TEST_F(WindowTest, EscapePausesAndResumes) {
  openDemo();
  auto* probe = GameObject::Create("Probe")->AddComponent<Probe>();
  push(SDL_KEYDOWN, {}, SDLK_ESCAPE);
  frame();
  ASSERT_TRUE(window_->paused());
  const int frames = world().time().frameCount;
  // Frames of the window go on while paused, which is what lets the second Escape be handled; only
  // the world's own frame count stands still.
  frame(5);
  EXPECT_EQ(world().time().frameCount, frames) << "a paused world is not stepped";
  push(SDL_KEYDOWN, {}, SDLK_w);  // keys do not reach the game while paused
  // Queued behind the W, so the key arrives while the world is still paused and the resume follows
  // in the same frame.
  push(SDL_KEYDOWN, {}, SDLK_ESCAPE);
  frame();
  EXPECT_FALSE(window_->paused());
  EXPECT_EQ(probe->pauses, (std::vector<bool>{true, false}));
  const Vector3 p = GameObject::Find("Player")->transform().position();
  frame(10);
  // If the W had been kept for later, ten frames would have moved the player by about 0.75 m.
  EXPECT_NEAR(GameObject::Find("Player")->transform().position().z, p.z, 1e-3f);
}

TEST_F(WindowTest, CanvasesFollowAResize) {
  openDemo();
  auto* hud = GameObject::Find("HUD")->GetComponent<engine::Canvas>();
  EXPECT_NEAR(hud->scaleFactor(), 1.0f, 1e-4f);
  // The window is reached through its OpenGL context, which is current on this thread after
  // drawing.
  SDL_SetWindowSize(SDL_GL_GetCurrentWindow(), 640, 360);
  // The X server resizes the window in its own time, so frames are run until the new size arrives,
  // at most 200 of them; the assertion after the loop tells a timeout from success.
  for (int i = 0; i < 200 && world().application().screenWidth != 640; ++i) frame();
  ASSERT_EQ(world().application().screenWidth, 640);
  EXPECT_EQ(world().application().screenHeight, 360);
  EXPECT_NEAR(hud->scaleFactor(), 0.5f, 1e-4f);  // scaled with the screen against 1280 x 720
  const frontend::PixelImage img = capture();
  EXPECT_EQ(img.width, 640);
  // The button is still where a click finds it.
  auto* nv = world().FindObjectOfType<engine::NightVisionEffect>(true);
  // Worked out after the resize, since both the widget's rectangle and the flip depend on the new
  // screen height.
  const SDL_Point at = windowCentre("HUD/buttonGoggles");
  push(SDL_MOUSEBUTTONDOWN, at);
  push(SDL_MOUSEBUTTONUP, at);
  frame();
  EXPECT_TRUE(nv->enabled());
}

// A plain scene built here: flat ground, a floating block, a sun, a camera looking at it.
class SceneTest : public WindowTest {
 protected:
  void build() {
    auto* ground = GameObject::Create("Ground");
    // A terrain extends from its corner, so this offset centres the 100 x 100 ground on the
    // origin.
    ground->transform().setPosition({-50, 0, -50});
    auto* t = ground->AddComponent<engine::Terrain>();
    t->setSize({100, 10, 100});
    t->terrainLayers = {{"Grass", "grass", {10, 10}}};
    auto* block = GameObject::Create("Block");
    // At height 3 the block hangs clear of the ground, and the steep sun below throws its shadow
    // onto it; the shadow case depends on that.
    block->transform().setPosition({0, 3, 8});
    block->AddComponent<engine::BoxCollider>()->setSize({6, 1, 6});
    auto* sunObj = GameObject::Create("Sun");
    sunObj->transform().setEulerAngles({70, 0, 0});
    sun = sunObj->AddComponent<engine::Light>();
    sun->type = engine::LightType::Directional;
    sun->shadows = engine::LightShadows::Hard;
    auto* cam = GameObject::Create("Main Camera");
    cam->setTag("MainCamera");
    cam->transform().setPosition({0, 6, -4});
    cam->transform().LookAt({0, 0, 8});
    camera = cam->AddComponent<engine::Camera>();
    engine::QualitySettings::setQualityLevel(3);  // full resolution, shadows
    open();
    frame();
  }
  // Set by build() and null before it. The objects belong to the world, so the pointers are good
  // until TearDown().
  engine::Light* sun = nullptr;
  engine::Camera* camera = nullptr;
};

// Each case changes one thing, looks at the mean of the whole picture and puts the thing back, so
// the next case starts from the plain scene again. A new case needs an undo that really restores
// it.
TEST_F(SceneTest, TheWorldsStateShowsInThePicture) {
  build();
  // The reference for the cases that ask for brighter or darker; the others compare the channels
  // of their own picture.
  const Mean plain = meanOf(capture(), 0, 0, 1, 1);
  struct Case {
    const char* what;
    std::function<void()> change, undo;
    std::function<bool(const Mean&)> seen;
  };
  auto& rs = engine::RenderSettings::current();
  const Case cases[] = {
      {"no shadows: brighter", [&] { sun->shadows = engine::LightShadows::None; },
       [&] { sun->shadows = engine::LightShadows::Hard; },
       [&](const Mean& m) { return m.r + m.g + m.b > plain.r + plain.g + plain.b + 0.01; }},
      {"red fog",
       [&] {
         // Linear fog is complete from the end distance on. The camera stands 6 m above the
         // ground, so the whole scene lies beyond 5 m and turns fully red.
         rs.fog = true, rs.fogMode = engine::FogMode::Linear, rs.fogStartDistance = 0, rs.fogEndDistance = 5,
         rs.fogColor = {1, 0, 0, 1};
       },
       [&] { rs.fog = false; }, [](const Mean& m) { return m.r > 0.5 && m.r > 3 * m.g; }},
      {"night vision", [&] { camera->gameObject().AddComponent<engine::NightVisionEffect>()->blendAmount = 1; },
       [&] { engine::Object::Destroy(camera->GetComponent<engine::NightVisionEffect>()); },
       [](const Mean& m) { return m.g > 2 * m.r && m.g > 2 * m.b; }},
      {"creature vision",
       [&] {
         camera->gameObject().AddComponent<engine::CreatureVisionEffect>()->color = {0, 0, 1, 1};
       },
       [&] { engine::Object::Destroy(camera->GetComponent<engine::CreatureVisionEffect>()); },
       [](const Mean& m) { return m.b > 1.5 * m.r && m.b > 1.5 * m.g; }},
      {"the sun gone: darker", [&] { sun->gameObject().SetActive(false); }, [&] { sun->gameObject().SetActive(true); },
       [&](const Mean& m) { return m.r + m.g + m.b < plain.r + plain.g + plain.b - 0.1; }},
  };
  for (const Case& c : cases) {
    c.change();
    frame();
    const Mean m = meanOf(capture(), 0, 0, 1, 1);
    EXPECT_TRUE(c.seen(m)) << c.what << ": mean " << m.r << " " << m.g << " " << m.b;
    c.undo();
    // Runs frames after the undo, so that a destroyed effect or a reactivated sun has settled
    // before the next change.
    frame(2);
  }
  // The sky is above the block; a camera with an opaque background colour shows that instead.
  const Mean sky = meanOf(capture(), 0.3, 0.0, 0.7, 0.05);
  EXPECT_GT(sky.b, sky.r);
  // Magenta with full alpha: strong red and no green cannot be mistaken for the sky. It is left in
  // place, as nothing is drawn after it.
  camera->backgroundColor = {1, 0, 1, 1};
  frame();
  const Mean solid = meanOf(capture(), 0.3, 0.0, 0.7, 0.05);
  EXPECT_GT(solid.r, 0.9);
  EXPECT_LT(solid.g, 0.1);
}

TEST_F(SceneTest, TheQualityLevelSetsTheResolutionOfTheWorld) {
  build();
  EXPECT_EQ(window_->renderStats().sceneWidth, 1280);
  EXPECT_TRUE(window_->renderStats().shadows);
  engine::QualitySettings::setQualityLevel(0);
  // The statistics describe a frame that was drawn, so a new one is needed before the lower level
  // shows in them.
  frame();
  // The lowest level draws the world at half the window's width, 640 of 1280.
  EXPECT_EQ(window_->renderStats().sceneWidth, 640);
  EXPECT_FALSE(window_->renderStats().shadows);
  EXPECT_EQ(capture().width, 1280) << "scaled up to the window";
}

TEST_F(WindowTest, RunWritesTheScreenshotOfItsLastFrame) {
  frontend::RegisterDemoScene(world());
  world().scenes().LoadScene(0);
  // The process id in the name keeps test processes running side by side from writing to the same
  // file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("hunt-run-" + std::to_string(::getpid()) + ".png");
  frontend::RunOptions o;
  o.seconds = 0.3;
  o.screenshot = file.string();
  o.audio = false;
  // The callback never asks to stop, so the run ends after its 0.3 seconds. Run() opens a window
  // of its own, which is why this test does not call open().
  EXPECT_EQ(frontend::Run(world(), o, [] { return false; }), 0);
  EXPECT_TRUE(world().log().ContainsText("running in a window (1280x720"));
  frontend::PixelImage img;
  std::string error;
  ASSERT_TRUE(frontend::ReadPng(file.string(), img, &error)) << error;
  EXPECT_EQ(img.width, 1280);
  EXPECT_GT(meanOf(img, 0.35, 0.12, 0.65, 0.25).b, 0.4);
  std::filesystem::remove(file);
}

// Uses no fixture, so it runs without an X server too. The variables stay unset for the rest of
// the process; by default the suites run in the order they are defined, so the window tests come
// before this.
TEST(RunHeadless, WithoutADisplayTheWorldRunsHeadlessAndSaysWhy) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("SDL_VIDEODRIVER");
  engine::World world;
  frontend::RunOptions o;
  o.seconds = 0.05;
  EXPECT_EQ(frontend::Run(world, o, [] { return false; }), 0);
  EXPECT_TRUE(world.log().Contains("running headless (no display ($DISPLAY is not set))"));
  EXPECT_GT(world.time().frameCount, 0);

  o.headless = true;
  o.screenshot = "never-written.png";
  // Asking for a screenshot while headless is an error and not a request to ignore: the exit code
  // is 1 and no file may appear.
  EXPECT_EQ(frontend::Run(world, o, [] { return false; }), 1);
  EXPECT_TRUE(world.log().Contains("--screenshot needs a window: asked for with --headless"));
  EXPECT_FALSE(std::filesystem::exists("never-written.png"));
}

}  // namespace
