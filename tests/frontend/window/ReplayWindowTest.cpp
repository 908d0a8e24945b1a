// A recorded match watched in the replay window on a virtual X display: it is drawn frame by
// frame with the recorded HUD, the playback keys work, nothing typed or clicked reaches the
// game, looking from the free camera or a player's avatar leaves the replay exactly as
// recorded, another player's view is where that player looked from, and a divergence pauses
// it. Skipped, saying why, where no X server can be started.

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>

#include "engine/core/World.h"
#include "frontend/autopilot/Autopilot.h"
#include "frontend/headless/GameDevice.h"
#include "frontend/headless/HeadlessSession.h"
#include "frontend/headless/MatchShortcuts.h"
#include "frontend/headless/PlayCommand.h"
#include "frontend/replay/Recorder.h"
#include "frontend/replay/Recording.h"
#include "frontend/replay/StateHash.h"
#include "frontend/window/GameWindow.h"
#include "frontend/window/Png.h"
#include "frontend/window/ReplayPlayback.h"
#include "frontend/window/ReplayViews.h"
#include "frontend/window/ReplayWindow.h"
#include "frontend/window/Run.h"
#include "frontend/window/VirtualDisplay.h"
#include "kits/fps/FPSPlayer.h"

// The leak suppressions of the X, OpenGL and SDL libraries are those of WindowTest.cpp.

namespace {

namespace replay = frontend::replay;
using frontend::ReplayPlayback;
using frontend::ReplayWindow;

// At normal speed one step of this length moves the playback on by exactly one recorded frame, so
// the tests can count pictures as frames.
constexpr double kPicture = 1.0 / 60;

// Declared ahead because the tests use these three helpers, whose bodies stand at the end of the
// namespace.
std::shared_ptr<const replay::Recording> recordedHunt();
std::uint64_t stateHash(engine::World& world);
std::uint64_t playback_frames(const replay::Recording& r);

// Channel averages in the range 0 to 1, so the thresholds in the tests do not depend on how many
// pixels a region holds.
struct Mean {
  double r = 0, g = 0, b = 0;
  double sum() const { return r + g + b; }
};

// The region is given in fractions of the picture, so the same four numbers pick the same spot at
// any size: 0.03 of the width is column 38 at 1280 and column 19 at 640. Bounds are truncated to
// whole pixels and the end row and column are left out.
Mean meanOf(const frontend::PixelImage& img, double x0, double y0, double x1, double y1) {
  Mean m;
  long n = 0;
  for (int y = static_cast<int>(y0 * img.height); y < static_cast<int>(y1 * img.height); ++y)
    for (int x = static_cast<int>(x0 * img.width); x < static_cast<int>(x1 * img.width); ++x) {
      // Rows are packed without padding, four bytes a pixel; the cast comes first so that the
      // multiplication is done in size_t and not in int.
      const unsigned char* p = &img.rgba[(static_cast<std::size_t>(y) * img.width + x) * 4];
      m.r += p[0] / 255.0, m.g += p[1] / 255.0, m.b += p[2] / 255.0;
      ++n;
    }
  // A region with no pixels keeps its zeros instead of dividing by zero, so it reads as black.
  if (n) m.r /= n, m.g /= n, m.b /= n;
  return m;
}

// How many pixels differ between two pictures of the same size.
long differing(const frontend::PixelImage& a, const frontend::PixelImage& b) {
  // A pixel counts as soon as one of red, green or blue differs by a single step; alpha is not
  // compared.
  long n = 0;
  // The loop stops at the end of the shorter buffer. Pixels are paired by byte offset alone, so
  // with different widths the pairs would not be the same spots.
  for (std::size_t i = 0; i + 3 < a.rgba.size() && i + 3 < b.rgba.size(); i += 4)
    if (a.rgba[i] != b.rgba[i] || a.rgba[i + 1] != b.rgba[i + 1] || a.rgba[i + 2] != b.rgba[i + 2]) ++n;
  return n;
}

// The share of the pixels between the rows at `y0` and `y1` (fractions of the height) that differ.
double differingIn(const frontend::PixelImage& a, const frontend::PixelImage& b, double y0, double y1) {
  long n = 0, all = 0;
  for (int y = static_cast<int>(y0 * a.height); y < static_cast<int>(y1 * a.height); ++y)
    for (int x = 0; x < a.width; ++x, ++all) {
      // The offset is worked out from the size of `a` and used on `b` unchecked, so both pictures
      // must have the same dimensions.
      const std::size_t i = (static_cast<std::size_t>(y) * a.width + x) * 4;
      n += a.rgba[i] != b.rgba[i] || a.rgba[i + 1] != b.rgba[i + 1] || a.rgba[i + 2] != b.rgba[i + 2];
    }
  // An empty band counts as wholly different, so an expectation that two pictures agree fails on
  // it instead of passing on nothing.
  return all ? static_cast<double>(n) / static_cast<double>(all) : 1.0;
}

// Only queues the event; the window takes it at its next Frame or capture, so each test draws a
// picture before it looks for the effect.
void pushKey(Uint32 type, SDL_Keycode key) {
  SDL_Event e{};
  e.type = type;
  e.key.keysym.sym = key;
  // Keysym and scancode are both filled in, so the event describes the key in the two ways SDL
  // programs may ask for it.
  e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  // SDL returns 1 only when the event was queued; 0 means it was filtered out and a negative value
  // is an error. The assertion leaves this helper alone: the calling test is marked as failed but
  // runs on.
  ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

// The position is in window pixels, which match the recorded screen while the window has the size
// that open() gives it.
void pushClick(Uint32 type, SDL_Point at) {
  SDL_Event e{};
  e.type = type;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.x = at.x;
  e.button.y = at.y;
  e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
  ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

class ReplayWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // RTLD_NODELETE keeps these libraries mapped until the process ends, even after SDL has closed
    // them, so a leak report at exit can still name the module a frame belongs to. A library that
    // is not installed just gives a null handle, which is ignored.
    for (const char* lib :
         {"libX11.so.6", "libX11-xcb.so.1", "libxcb.so.1", "libXext.so.6", "libXcursor.so.1", "libXi.so.6",
          "libXrandr.so.2", "libXss.so.1", "libXfixes.so.3", "libXxf86vm.so.1", "libxkbcommon.so.0", "libGLX_mesa.so.0",
          "libGL.so.1", "libgallium_dri.so", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
      dlopen(lib, RTLD_LAZY | RTLD_NODELETE);
    // One display serves the whole suite. If it does not start, the pointer goes back to null and
    // `reason_` keeps the explanation, which SetUp reads to skip each test.
    display_ = new frontend::VirtualDisplay();
    if (!display_->Start(1280, 720, &reason_)) {
      delete display_;
      display_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }
  void SetUp() override {
    // Skipping here returns from SetUp and keeps the test body from running. TearDown still runs,
    // which is harmless because both pointers are then null.
    if (!display_) GTEST_SKIP() << "no X server could be started (" << reason_ << "); the window is not tested";
    recording_ = recordedHunt();
    ASSERT_NE(recording_, nullptr);
  }
  void TearDown() override {
    // The window was opened on a reference to the playback, so it has to go first.
    window_.reset();
    playback_.reset();
  }
  // Opens the window at the recorded screen's size, so the HUD is not scaled and click positions
  // need no conversion. Tests that need other replay options or another recording build the same
  // pair themselves.
  void open() {
    playback_ = std::make_unique<ReplayPlayback>(recording_, frontend::PrepareGameDevice);
    frontend::ReplayWindowOptions o;
    o.width = recording_->header.screenWidth;
    o.height = recording_->header.screenHeight;
    std::string error;
    window_ = ReplayWindow::Open(*playback_, o, &error);
    ASSERT_NE(window_, nullptr) << "the X server is up, yet: " << error;
  }
  // Moves the playback on by `seconds` and reads back the picture drawn. With 0 the queued events
  // are still handled but the frame stays where it is, so two captures in a row can show the same
  // recorded frame.
  frontend::PixelImage capture(double seconds = kPicture) {
    frontend::PixelImage img;
    window_->CaptureFrame(seconds, img);
    return img;
  }

  // Display and reason belong to the suite; the recording, playback and window below are set anew
  // for each test.
  static inline frontend::VirtualDisplay* display_ = nullptr;
  static inline std::string reason_;
  std::shared_ptr<const replay::Recording> recording_;
  std::unique_ptr<ReplayPlayback> playback_;
  std::unique_ptr<ReplayWindow> window_;
};

TEST_F(ReplayWindowTest, DrawsTheRecordingFrameByFrameWithTheRecordedHud) {
  open();
  // Makes sure that the seek to 60 frames before the end cannot wrap below zero and lands well
  // past the start.
  ASSERT_GT(playback_->totalFrames(), 300u);
  const std::uint64_t start = playback_->totalFrames() - 60;  // in the hunt
  playback_->SeekTo(start);
  // Taken with zero seconds, so the playback still stands at `start` and the loop below can expect
  // `start + 1` after its first picture.
  const frontend::PixelImage first = capture(0);
  for (std::uint64_t i = 1; i <= 30; ++i) {
    window_->Frame(kPicture);
    ASSERT_EQ(playback_->frame(), start + i) << "one recorded frame a picture at 1x";
  }
  // Paused from here on: the world stands still, so differences between the next pictures come
  // from the bar, the HUD or the window's size alone.
  playback_->SetPlaying(false);
  const frontend::PixelImage withHud = capture();
  pushKey(SDL_KEYDOWN, SDLK_TAB);
  const frontend::PixelImage noBar = capture();
  // The lowest 8% of the picture is where the bar lies; more than half of its pixels must change
  // for the bar to count as gone.
  EXPECT_GT(differingIn(withHud, noBar, 0.92, 1), 0.5) << "Tab hides the playback bar";
  pushKey(SDL_KEYDOWN, SDLK_TAB);
  EXPECT_LT(differingIn(capture(), withHud, 0.92, 1), 0.01) << "and Tab shows it again";
  ASSERT_EQ(withHud.width, recording_->header.screenWidth);
  EXPECT_GT(differing(first, withHud), 5000) << "the hunt moves on in the picture as it plays";
  window_->SetHudShown(false);
  const frontend::PixelImage bare = capture();
  EXPECT_GT(differing(withHud, bare), 2000) << "the HUD is drawn over the world, and hidden";
  EXPECT_EQ(playback_->frame(), start + 30) << "paused";

  // In a window of half the size the HUD is laid out as recorded and scaled down with it: the
  // health bar's red stays where it was, in proportion.
  const Mean bar = meanOf(withHud, 0.03, 0.04, 0.15, 0.07);
  // The region has to be clearly red at full size first, or the comparison with the small window
  // would prove nothing.
  ASSERT_GT(bar.r, 0.6) << "the health bar";
  window_->SetHudShown(true);
  // The X server carries out the resize in its own time, so the loop below keeps drawing until a
  // picture comes back 640 wide, and gives up after 200 tries.
  SDL_SetWindowSize(SDL_GL_GetCurrentWindow(), 640, 360);
  frontend::PixelImage small;
  for (int i = 0; i < 200 && small.width != 640; ++i) small = capture();
  ASSERT_EQ(small.width, 640);
  // The same fractions at both sizes: the band from 0.04 to 0.07 covers rows 28 to 49 of 720 and
  // rows 14 to 24 of 360.
  const Mean scaled = meanOf(small, 0.03, 0.04, 0.15, 0.07);
  EXPECT_NEAR(scaled.r, bar.r, 0.1);
  EXPECT_LT(scaled.g, 0.35);
  EXPECT_EQ(playback_->world().application().screenWidth, 1280) << "the replay keeps its recorded screen";
}

TEST_F(ReplayWindowTest, ThePlaybackKeys) {
  open();
  window_->Frame(kPicture);
  struct Case {
    SDL_Keycode key;
    const char* what;
    std::function<bool()> seen;
  };
  // The lambdas capture this by reference; it is set before each key is pushed, so a case can
  // compare with the frame just before its own key.
  std::uint64_t at = 0;
  // The order matters, as each case starts from what the one before left: '.' needs the pause made
  // by Space, '-' takes the speed from 2 back to 1, and the last Space expects the playback to be
  // still paused.
  const Case cases[] = {
      {SDLK_SPACE, "Space pauses", [&] { return !playback_->playing(); }},
      {SDLK_PERIOD, "'.' steps one frame", [&] { return playback_->frame() == at + 1 && !playback_->playing(); }},
      {SDLK_PLUS, "'+' doubles the speed", [&] { return playback_->speed() == 2; }},
      {SDLK_MINUS, "'-' halves it", [&] { return playback_->speed() == 1; }},
      {SDLK_h, "H hides the HUD", [&] { return !window_->hudShown(); }},
      {SDLK_c, "C goes on to the free camera", [&] { return window_->look() == ReplayWindow::Look::Free; }},
      {SDLK_SPACE, "Space plays again", [&] { return playback_->playing(); }},
  };
  for (const Case& c : cases) {
    at = playback_->frame();
    pushKey(SDL_KEYDOWN, c.key);
    pushKey(SDL_KEYUP, c.key);
    // Zero seconds pass, so the events are handled but playback time adds nothing: a step from
    // `at` to `at + 1` can only come from the key.
    window_->Frame(0);
    EXPECT_TRUE(c.seen()) << c.what;
  }
  pushKey(SDL_KEYDOWN, SDLK_ESCAPE);
  // Frame returns false once the window has been asked to close, which is the signal for a
  // caller's loop to end.
  EXPECT_FALSE(window_->Frame(kPicture)) << "Escape quits";
}

TEST_F(ReplayWindowTest, LookingFromAnywhereLeavesTheReplayAsRecorded) {
  open();
  // A second playback of the same recording with no window on it. It gets no input and no change
  // of view, so its state is the reference for the watched one.
  ReplayPlayback straight(recording_, frontend::PrepareGameDevice);
  ASSERT_GT(playback_->totalFrames(), 300u);
  playback_->SeekTo(playback_->totalFrames() - 200);  // in the hunt
  straight.SeekTo(playback_->frame());
  // Runs both playbacks side by side for the given number of pictures, calling `meanwhile` before
  // each, then compares frame number and state hash. The hash is taken once at the end, since a
  // change made along the way would normally still show there.
  const auto both = [&](int frames, const std::function<void()>& meanwhile) {
    for (int i = 0; i < frames; ++i) {
      meanwhile();
      window_->Frame(kPicture);
      straight.Advance(kPicture);
    }
    ASSERT_EQ(playback_->frame(), straight.frame());
    EXPECT_EQ(stateHash(playback_->world()), stateHash(straight.world())) << "at frame " << straight.frame();
  };
  // The game's own keys and a click on its fire button, as the game's window would take them.
  pushKey(SDL_KEYDOWN, SDLK_w);
  pushKey(SDL_KEYDOWN, SDLK_f);
  // Nothing is released until the 20 pictures below have been drawn, so keys and button count as
  // held for the whole stretch.
  pushClick(SDL_MOUSEBUTTONDOWN, {1140, 520});
  both(20, [] {});
  pushKey(SDL_KEYUP, SDLK_w);
  pushKey(SDL_KEYUP, SDLK_f);
  pushClick(SDL_MOUSEBUTTONUP, {1140, 520});
  // One more picture lets the window take the release events before the view changes.
  both(1, [] {});
  const frontend::PixelImage recorded = capture(0);
  // The free camera starts where the player looked from, then flies forward and turns, with
  // the game's own keys held: W, a right drag.
  window_->LookFree();
  {
    const std::vector<frontend::AvatarView> own = frontend::AvatarViews(playback_->world());
    ASSERT_FALSE(own.empty());
    // The free camera must begin at the first avatar's eye, within 0.01 units, so switching to it
    // does not make the view jump.
    EXPECT_LT(engine::Vector3::Distance(window_->freeCamera().position, own.front().view.position), 0.01f);
  }
  pushKey(SDL_KEYDOWN, SDLK_w);
  // The turn is applied directly to the camera between pictures, while the held W reaches it
  // through the window's events.
  both(20, [&] { window_->freeCamera().Look(4, 0); });
  pushKey(SDL_KEYUP, SDLK_w);
  both(1, [] {});
  window_->freeCamera().pitch = 80;  // down at the ground
  const frontend::PixelImage down = capture(0);
  window_->freeCamera().pitch = -80;  // up at the sky
  const frontend::PixelImage up = capture(0);
  // Only the upper 80% is averaged, which keeps the playback bar out; the sky must be bluer than
  // the ground by a tenth of the full range.
  EXPECT_GT(meanOf(up, 0, 0, 1, 0.8).b, meanOf(down, 0, 0, 1, 0.8).b + 0.1) << "the free camera looks where it is told";
  EXPECT_GT(differing(recorded, up), 10000);

  const std::vector<frontend::AvatarView> avatars = frontend::AvatarViews(playback_->world());
  ASSERT_FALSE(avatars.empty()) << "the hunter's avatar";
  for (const frontend::AvatarView& a : avatars) {
    ASSERT_TRUE(window_->LookFromAvatar(a.name));
    both(10, [] {});
  }
  // An unknown name is refused with false, so a caller can tell that the view was not changed to
  // it.
  EXPECT_FALSE(window_->LookFromAvatar("nobody"));
  {
    // The local player's avatar view is the recorded screen drawn from outside the world: the
    // same ground (the sky differs: the game's scene camera, drawn first, shows behind it).
    window_->SetHudShown(false);
    // Both pictures are captured with zero seconds and without the HUD, so they show the same
    // frame and differ only in how the view is made.
    window_->LookRecorded();
    const frontend::PixelImage screen = capture(0);
    ASSERT_TRUE(window_->LookFromAvatar(avatars.front().name));
    const frontend::PixelImage own = capture(0);
    // The band from 0.6 to 0.88 of the height lies below the horizon and above the playback bar,
    // which starts at about 0.92.
    const Mean ground = meanOf(own, 0, 0.6, 1, 0.88);
    // Shows that the band really holds grass; two blank pictures would also match each other in
    // the check below.
    EXPECT_GT(ground.g, ground.r + 0.1) << "the hunt's grass";
    EXPECT_LT(differingIn(screen, own, 0.6, 0.88), 0.01);
    window_->SetHudShown(true);
  }
  // C goes round every choice and back to the recorded screen.
  const std::size_t choices = window_->lookChoices().size();
  // The two beyond the avatars are the recorded screen and the free camera, so one avatar makes
  // three choices.
  EXPECT_EQ(choices, avatars.size() + 2);
  window_->LookRecorded();
  for (std::size_t i = 0; i < choices; ++i) window_->CycleLook();
  EXPECT_EQ(window_->look(), ReplayWindow::Look::Recorded);
  // Changes the view before every picture, so switching itself is also shown to leave the state
  // alone.
  both(5, [&] { window_->CycleLook(); });
  // The message is evaluated only when the expectation fails, that is, when there is a divergence
  // to read `what` from.
  EXPECT_FALSE(playback_->divergence().has_value()) << playback_->divergence()->what;
  // Without this, a replay in which no check ever ran would also report no divergence.
  EXPECT_GT(playback_->replayer().checksPassed(), 0) << "the recorded state checks passed all along";
}

TEST_F(ReplayWindowTest, ADivergencePausesThePlaybackAndShowsWhatDiffers) {
  // Test-only: the HUD's object is renamed at a frame of the hunt, as a non-deterministic step
  // would change something; the next state check finds it.
  const std::uint64_t fault = playback_frames(*recording_) - 100;
  replay::ReplayOptions options;
  // `fault` is captured by value because the playback keeps this hook until TearDown, after the
  // test's own variables are gone.
  options.afterFrame = [fault](engine::World& w) {
    // The frame number must match exactly, so the rename happens once in each replay that gets
    // that far, and not at all in one that stops earlier.
    if (static_cast<std::uint64_t>(w.time().frameCount) != fault) return;
    for (auto* g : w.objects())
      if (g->name() == "HUD") g->setName("HUD (changed)");
  };
  playback_ = std::make_unique<ReplayPlayback>(recording_, frontend::PrepareGameDevice, options);
  std::string error;
  window_ = ReplayWindow::Open(*playback_, {}, &error);
  ASSERT_NE(window_, nullptr) << error;
  playback_->SeekTo(fault - 2);
  // One picture after a seek to two frames before the fault leaves the playback one frame short of
  // it, so this shows the screen with no panel.
  const frontend::PixelImage before = capture();
  playback_->SetSpeedIndex(5);
  // Runs faster than normal until the divergence stops the playback; the limit of 60 pictures
  // keeps a missed divergence from looping for ever.
  for (int i = 0; i < 60 && playback_->playing(); ++i) window_->Frame(kPicture);
  ASSERT_TRUE(playback_->divergence().has_value()) << "the change was not caught";
  EXPECT_FALSE(playback_->playing()) << "a divergence pauses";
  EXPECT_GE(playback_->frame(), fault);
  // The hunt is recorded with a state check every 30 frames, so the change can go unnoticed for 30
  // frames at most.
  EXPECT_LE(playback_->frame(), fault + 30) << "caught at the next check";
  playback_->SetPlaying(true);
  EXPECT_FALSE(playback_->playing()) << "a diverged replay does not play on";
  const frontend::PixelImage after = capture(0);
  // The same strip is measured before and after. The second measurement must fail the red test, so
  // the colour cannot simply be that of the scene behind the panel.
  const Mean panel = meanOf(after, 0.3, 0.06, 0.7, 0.12), was = meanOf(before, 0.3, 0.06, 0.7, 0.12);
  EXPECT_GT(panel.r, 2.5 * panel.g) << "the red divergence panel at the top";
  EXPECT_LT(was.r, 2.5 * was.g);
  // Seeking back before the fault starts a good replay again.
  playback_->SeekTo(fault - 10);
  // Going backwards starts a new replay from the beginning, and ten frames before the fault the
  // hook has not yet renamed anything in it.
  EXPECT_FALSE(playback_->divergence().has_value());
}

// Two players in a co-op match, Bo's device recorded: in Bo's replay, the view of Ana's avatar is
// where Ana's own camera was on her device at that frame, looking the same way.
TEST_F(ReplayWindowTest, TheViewOfAnotherPlayerIsWhereThatPlayerLooksFrom) {
  // The match is played here without a window, both devices in one process, so Ana's true camera
  // can be noted down while Bo's device is recorded.
  frontend::HeadlessSession session(frontend::PrepareGameDevice);
  frontend::MatchShortcuts shortcuts(session);
  ASSERT_TRUE(session.StartServer());
  engine::World& ana = *session.AddDevice("Ana");
  engine::World& bo = *session.AddDevice("Bo");
  auto recording = std::make_shared<replay::Recording>();
  std::vector<engine::World*> devices{&ana, &bo};
  for (engine::World* d : devices) frontend::PrepareReturningPlayer(*d, true);
  replay::MemorySink sink(*recording);
  // The recorder is attached before the boot to the menu, so Bo's first frames are in the
  // recording too and the replay can start where his device did.
  replay::Recorder recorder(bo, sink, replay::Recorder::HeaderOf(bo, "test co-op", 60));
  ASSERT_TRUE(frontend::BootToMenu(session, devices));
  // An empty optional means that the step worked; a value would be the reason it did not.
  ASSERT_EQ(shortcuts.Online(ana, "Ana"), std::nullopt);
  ASSERT_EQ(shortcuts.Online(bo, "Bo"), std::nullopt);
  ASSERT_EQ(shortcuts.Random(ana, frontend::OnlineMode::Coop), std::nullopt);
  ASSERT_EQ(shortcuts.Random(bo, frontend::OnlineMode::Coop), std::nullopt);
  std::vector<frontend::Autopilot> pilots;
  for (std::size_t i = 0; i < devices.size(); ++i) pilots.emplace_back(*devices[i], 40 + i);
  // Where Ana's own camera (the one her rig aims with) is at each of Bo's frames.
  std::map<std::uint64_t, frontend::ViewOverride> anaSees;
  for (int f = 0; f < 60 * 30; ++f) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
      // Makes this device's world the current one while its pilot steps; the scope ends before the
      // session's frame, which moves both devices.
      engine::WorldScope scope(*devices[i]);
      pilots[i].Step(session.FrameStep());
    }
    session.Frame();
    // Read after the session's frame, so Ana's camera and Bo's frame count belong to the same
    // moment.
    engine::WorldScope scope(ana);
    for (kits::FPSPlayer* rig : ana.FindObjectsOfType<kits::FPSPlayer>())
      if (engine::GameObject* camera = rig->playerCamera.get()) {
        // Frames before Ana has a rig with a camera leave no entry, so a lookup by frame may find
        // nothing and has to be checked.
        frontend::ViewOverride& v = anaSees[static_cast<std::uint64_t>(bo.time().frameCount)];
        v.position = camera->transform().position();
        v.rotation = camera->transform().rotation();
      }
  }
  // The recording is finished before the playback below is built on it.
  recorder.Finish();
  ASSERT_FALSE(anaSees.empty()) << "Ana's avatar never came";

  playback_ = std::make_unique<ReplayPlayback>(recording, frontend::PrepareGameDevice);
  std::string error;
  window_ = ReplayWindow::Open(*playback_, {}, &error);
  ASSERT_NE(window_, nullptr) << error;
  playback_->SeekTo(playback_->totalFrames() - 30);
  // Each avatar's choice is its name after "View of "; on Bo's device his own avatar is called
  // "Bo(Local)", while Ana's copy has her plain name.
  const std::vector<std::string> choices = window_->lookChoices();
  EXPECT_NE(std::find(choices.begin(), choices.end(), "View of Ana"), choices.end());
  EXPECT_NE(std::find(choices.begin(), choices.end(), "View of Bo(Local)"), choices.end());
  const frontend::PixelImage own = capture(0);
  ASSERT_TRUE(window_->LookFromAvatar("Ana"));
  const frontend::PixelImage hers = capture(0);
  EXPECT_GT(differing(own, hers), 10000) << "another place, another picture";
  // Over the last five seconds, as she walks and turns.
  playback_->SetPlaying(false);
  int compared = 0, facing = 0;
  // From 300 frames before the end in steps of 30 gives ten samples, the last of them 30 frames
  // before the end, hence the 10 expected in `compared`.
  for (std::uint64_t frame = playback_->totalFrames() - 300; frame < playback_->totalFrames(); frame += 30) {
    playback_->SeekTo(frame);
    const auto seen = anaSees.find(frame);
    ASSERT_NE(seen, anaSees.end());
    for (const frontend::AvatarView& a : frontend::AvatarViews(playback_->world())) {
      if (a.name != "Ana") continue;
      ++compared;
      EXPECT_LT(engine::Vector3::Distance(a.view.position, seen->second.position), 1.5f)
          << "at frame " << frame << ": the other players' copies follow her with a little delay";
      // The two forward directions are flattened by dropping y and normalised again, so looking up
      // or down does not count. A dot product above 0.9 means headings less than about 26 degrees
      // apart.
      const engine::Vector3 f = a.view.rotation * engine::Vector3::forward(),
                            g = seen->second.rotation * engine::Vector3::forward();
      facing += engine::Vector3::Dot(engine::Vector3{f.x, 0, f.z}.normalized(),
                                     engine::Vector3{g.x, 0, g.z}.normalized()) > 0.9f;
    }
  }
  EXPECT_EQ(compared, 10);
  // Up to two of the ten samples may miss, as the copy turns a little later than Ana does.
  EXPECT_GE(facing, 8) << "facing her way (but for a turn the copy has not caught up with)";
  EXPECT_FALSE(playback_->divergence().has_value());
}

// Needs no window or display, so it is outside the fixture and also runs where the window tests
// are skipped.
TEST(ReplaySeek, BackwardsReachesTheSameFrameAndStateAsPlayingStraightThere) {
  const std::shared_ptr<const replay::Recording> recording = recordedHunt();
  ReplayPlayback p(recording, frontend::PrepareGameDevice);
  const std::uint64_t end = p.totalFrames(), target = end / 2 + 7;
  // Going to the end first makes the next seek a backward one.
  p.SeekTo(end);
  const auto t0 = std::chrono::steady_clock::now();
  p.SeekTo(target);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_EQ(p.frame(), target);
  // The first replay ran forward to the end; the backward seek cannot undo steps, so it starts a
  // second one from the beginning.
  EXPECT_EQ(p.replaysStarted(), 2);
  replay::Replayer straight(recording, frontend::PrepareGameDevice);
  straight.PlayTo(target);
  EXPECT_EQ(stateHash(p.world()), stateHash(straight.world()));
  EXPECT_FALSE(p.divergence().has_value());
  // Equal counts show that the replay started by the seek made its state checks on the way, just
  // like the straight one.
  EXPECT_EQ(p.replayer().checksPassed(), straight.checksPassed());
  // The speed is only printed, not asserted, as it depends on the machine; the test on `wall`
  // avoids a division by zero.
  std::cout << "seek back to frame " << target << " (" << p.seconds() << " s recorded): " << wall << " s, "
            << (wall > 0 ? p.seconds() / wall : 0) << "x real time\n";
}

TEST_F(ReplayWindowTest, RunPlaysForItsSecondsAndWritesTheLastPicture) {
  const std::string path = ::testing::TempDir() + "replay-run.png";
  // Removes a picture left by an earlier run, so that reading the file below proves that this run
  // wrote it.
  std::remove(path.c_str());
  frontend::RunOptions o;
  o.seconds = 0.5;
  o.screenshot = path;
  testing::internal::CaptureStderr();
  // This call opens a playback and a window of its own, so the fixture's stay null; the fixture
  // supplies the display and the recording.
  const int code = frontend::RunReplayWindow(recording_, frontend::PrepareGameDevice, o);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 0) << err;
  EXPECT_NE(err.find("in a window (1280x720"), std::string::npos) << "at the recorded screen's size: " << err;
  frontend::PixelImage shot;
  ASSERT_TRUE(frontend::ReadPng(path, shot, nullptr)) << err;
  EXPECT_EQ(shot.width, recording_->header.screenWidth);
  std::remove(path.c_str());

  // The folder does not exist, so the picture cannot be written: the run must return 1 and mention
  // the screenshot, even though playing went well.
  o.screenshot = "/no/such/folder/replay.png";
  testing::internal::CaptureStderr();
  EXPECT_EQ(frontend::RunReplayWindow(recording_, frontend::PrepareGameDevice, o), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("screenshot"), std::string::npos);
}

TEST(ReplayWindowHeadless, WithoutADisplayItSaysSoAndFails) {
  const char* saved = std::getenv("DISPLAY");
  // Copied before the environment is changed, because the pointer from getenv may not stay valid
  // after that.
  const std::string display = saved ? saved : "";
  // All three go, so that SDL has neither an X nor a Wayland display to find and no driver chosen
  // for it.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("SDL_VIDEODRIVER");
  testing::internal::CaptureStderr();
  const int code = frontend::RunReplayWindow(
      std::make_shared<replay::Recording>(), [](engine::World&) {}, frontend::RunOptions{});
  const std::string err = testing::internal::GetCapturedStderr();
  // Restored before the expectations, and only if it was set, so tests that run later find the
  // display variable as it was.
  if (saved) setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.find("no display"), std::string::npos) << err;
}

// ---- the recording

std::uint64_t playback_frames(const replay::Recording& r) {
  std::uint64_t n = 0;
  // A recording mixes several kinds of record; only frame records count, so state checks or input
  // in between do not shift the frame numbers.
  for (const replay::Record& record : r.records) n += std::holds_alternative<replay::FrameRecord>(record) ? 1 : 0;
  return n;
}

// The autopilot's offline hunt from the first start to 40 s into the match, recorded in
// memory once for every test here.
std::shared_ptr<const replay::Recording> recordedHunt() {
  // A local static is initialised once, on the first call, and later calls share the result. A
  // failed expectation inside is therefore reported in whichever test asks first.
  static const std::shared_ptr<const replay::Recording> hunt = [] {
    auto r = std::make_shared<replay::Recording>();
    replay::MemorySink sink(*r);
    frontend::PlayOptions o;
    o.mode = "offline";
    // A fixed seed, so that each run of the tests records the hunt from the same starting numbers.
    o.seed = 7;
    o.autopilot = true;
    o.seconds = 40;
    // The divergence test relies on this interval for its limit of 30 frames.
    o.checkEvery = 30;
    o.recordInto = &sink;
    const frontend::PlayReport report = frontend::PlayHeadless(o, frontend::PrepareGameDevice);
    // EXPECT and not ASSERT, because the lambda returns a value and a fatal assertion can only
    // return from a void function.
    EXPECT_EQ(report.error, "");
    EXPECT_EQ(report.scene, "GamePlay");
    return r;
  }();
  return hunt;
}

// Reduces the world's hash to its single total, which is enough to tell that two states differ,
// though not where.
std::uint64_t stateHash(engine::World& world) { return replay::HashWorld(world).total; }

}  // namespace
