/*
 * Shows a replay in an interactive window. One pass of Impl::frame handles input, carries out the
 * waiting playback requests, advances the replay, moves the free camera, then draws world, HUD and
 * panels before swapping buffers. Keys and bar widgets only set flags for playback changes, and
 * applyPending is the one place that acts on them. RunReplayWindow creates the playback before the
 * window that borrows it, paces the loop at 60 frames a second, and turns a divergence or a failed
 * screenshot into the exit status.
 */
#include "frontend/window/ReplayWindow.h"

#include <SDL2/SDL.h>
#include <backends/imgui_impl_sdl.h>
#include <epoxy/gl.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <iostream>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "engine/core/Resources.h"
#include "engine/core/World.h"
#include "frontend/window/AdOverlay.h"
#include "frontend/window/GameWindow.h"
#include "frontend/window/GlSurface.h"
#include "frontend/window/ImGuiPainter.h"
#include "frontend/window/ReplayPlayback.h"
#include "frontend/window/ReplayViews.h"
#include "frontend/window/Run.h"
#include "frontend/window/UiPainter.h"
#include "frontend/window/WorldRenderer.h"

namespace frontend {

namespace {

using Clock = std::chrono::steady_clock;

// Wall time from the steady clock, so a change of the system time cannot disturb pacing or time
// limits.
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

constexpr const char* kRecordedChoice = "Recorded screen";
constexpr const char* kFreeChoice = "Free camera";
constexpr float kBarHeight = 74;

std::string avatarChoice(const std::string& name) { return "View of " + name; }

// Scales what was drawn into `list` from vertex `v0` and command `c0` on: the HUD is laid out
// on the recorded screen, the window may be another size.
void scaleDrawn(ImDrawList& list, int v0, int c0, float sx, float sy) {
  // Only positions change; texture coordinates stay, so text and images stretch with the layout.
  // For a 1920x1080 recording in a 960x540 window both factors are 0.5, and a vertex at x 1000
  // lands at 500.
  for (int i = v0; i < list.VtxBuffer.Size; ++i) {
    list.VtxBuffer[i].pos.x *= sx;
    list.VtxBuffer[i].pos.y *= sy;
  }
  // Clip rectangles use the same coordinates as the vertices and must shrink or grow with them, or
  // the HUD would be cut at the recorded size. The max guards against an index of -1 from a list
  // without commands.
  for (int i = std::max(c0, 0); i < list.CmdBuffer.Size; ++i) {
    ImVec4& r = list.CmdBuffer[i].ClipRect;
    r = {r.x * sx, r.y * sy, r.z * sx, r.w * sy};
  }
}

}  // namespace

// Everything the window keeps from one frame to the next. `playback` is borrowed from the caller,
// while surface, renderer and painter are owned here.
struct ReplayWindow::Impl {
  ReplayPlayback* playback = nullptr;
  std::unique_ptr<GlSurface> surface;  // first: it outlives what draws on it
  std::unique_ptr<WorldRenderer> renderer;
  std::unique_ptr<ImGuiPainter> painter;
  UiPainter ui;
  FreeCamera free;
  Look look = Look::Recorded;
  // Kept by name, not by pointer or index, so the choice survives a seek that replaces the world
  // and a change in the number of players.
  std::string avatar;
  bool hud = true;
  bool bar = true;  // the playback bar (Tab hides it, to see the whole recorded screen)
  bool quit = false;
  bool looking = false;  // the right button is held: the mouse turns the free camera
  Clock::time_point started = Clock::now();
  // What the playback bar asked for, done at the start of the next frame (never while the
  // world is being drawn: seeking back replaces the world).
  std::optional<std::uint64_t> seek;
  bool togglePlay = false, step = false, restart = false, screenshot = false;
  int speedChange = 0;
  int sliderFrame = 0;  // while the slider is held
  bool sliderHeld = false;
  std::string lastSeek;  // "seek to 00:42: 2520 frames played in 0.31 s"
  // Filled by the renderer's message callback; frame() prints and empties it after the swap.
  std::vector<std::string> warnings;

  // Asked of the playback on each use; a reference stored across a seek could point at a world
  // that is gone.
  engine::World& world() { return playback->world(); }

  // The view the picture is drawn from; null for the recorded screen (the world's cameras).
  std::optional<ViewOverride> currentView() {
    if (look == Look::Free) return free.view();
    if (look == Look::Avatar)
      for (const AvatarView& a : AvatarViews(world()))
        if (a.name == avatar) return a.view;
    // Also reached when the chosen avatar is absent. The recorded screen is drawn then, but `look`
    // stays Avatar, so that player's view returns as soon as the name is found again.
    return std::nullopt;
  }

  // Takes the starting place from the view in use, else from the world's last camera, else from
  // the free camera's own earlier place. The source must be read before `look` changes, because
  // currentView() answers from `free` once it is Free. Only place, facing and field of view carry
  // over, not the clip planes or the culling mask.
  void lookFree() {
    ViewOverride v;
    const std::optional<ViewOverride> now = currentView();
    if (now)
      v = *now;
    else if (!RecordedView(world(), v))
      v = free.view();
    free.PlaceAt(v.position, v.rotation);
    free.fieldOfView = v.fieldOfView;
    look = Look::Free;
  }

  // The positions in this list are the indices that currentChoice() returns and choose() accepts:
  // 0 recorded, 1 free, avatar i at i + 2. A new fixed entry means changing all three together.
  std::vector<std::string> choices() {
    std::vector<std::string> out{kRecordedChoice, kFreeChoice};
    for (const AvatarView& a : AvatarViews(world())) out.push_back(avatarChoice(a.name));
    return out;
  }

  int currentChoice() {
    if (look == Look::Recorded) return 0;
    if (look == Look::Free) return 1;
    const std::vector<AvatarView> avatars = AvatarViews(world());
    for (std::size_t i = 0; i < avatars.size(); ++i)
      if (avatars[i].name == avatar) return static_cast<int>(i) + 2;
    return -1;  // that avatar is not in the world (yet, or any more)
  }

  void choose(int index) {
    if (index <= 0) {
      look = Look::Recorded;
    } else if (index == 1) {
      lookFree();
    } else {
      const std::vector<AvatarView> avatars = AvatarViews(world());
      // Index 4 means avatars[2]. The avatars are looked up anew here, so an index taken from an
      // earlier list may be past the end; it then falls back to the recorded screen.
      const auto i = static_cast<std::size_t>(index - 2);
      if (i >= avatars.size()) {
        look = Look::Recorded;
        return;
      }
      look = Look::Avatar;
      avatar = avatars[i].name;
    }
  }

  void cycle() {
    const int n = static_cast<int>(choices().size());
    const int current = currentChoice();
    // With two avatars n is 4, so from the last entry (3 + 1) % 4 leads back to 0, the recorded
    // screen. An avatar that has gone gives -1 and also leads to 0.
    choose(current < 0 ? 0 : (current + 1) % n);
  }

  void doSeek(std::uint64_t frame) {
    const Clock::time_point t = Clock::now();
    // Position and replay count have to be read before SeekTo changes them; both are needed to
    // work out how many frames were played.
    const std::uint64_t from = playback->frame();
    const int before = playback->replaysStarted();
    playback->SeekTo(frame);
    // A replay started anew counts from 0, so its frame number is the work done. Going from 600 to
    // 900 in the same replay counts 300; going back from 900 to 600 through a new one counts 600.
    const std::uint64_t played = playback->replaysStarted() != before ? playback->frame() : playback->frame() - from;
    lastSeek =
        fmt::format("seek to {}: {} frames played in {:.2f} s", FormatClock(playback->seconds()), played, since(t));
  }

  // Runs after the events and before the world is advanced or drawn. Keys therefore act in the
  // same frame, and bar buttons, which are set during drawing, in the next. Restart comes before
  // seek, so when both are waiting the seek decides where playback ends up. speedChange holds only
  // a direction, so several presses within one frame make a single step.
  void applyPending() {
    if (restart) doSeek(0);
    if (seek) doSeek(*seek);
    if (togglePlay) playback->TogglePlaying();
    if (step) playback->StepFrame();
    if (speedChange > 0) playback->Faster();
    if (speedChange < 0) playback->Slower();
    seek.reset();
    restart = togglePlay = step = false;
    speedChange = 0;
  }

  // F12: the picture into the current folder under a dated name.
  void saveScreenshot() {
    screenshot = false;
    const std::time_t now = std::time(nullptr);
    // The name takes 31 characters plus the terminator, well within the buffer.
    char name[64];
    std::strftime(name, sizeof name, "hunt-replay-%Y%m%d-%H%M%S.png", std::localtime(&now));
    std::string error;
    if (WritePng(name, surface->ReadPixels(), &error))
      std::cerr << "hunt replay: screenshot saved to " << name << '\n';
    else
      std::cerr << "hunt replay: screenshot: " << error << '\n';
  }

  // Playback keys leave a request for applyPending(), whereas view, HUD and bar switch at once
  // because they do not move the replay.
  void handleKey(SDL_Keycode key) {
    switch (key) {
      case SDLK_ESCAPE: quit = true; break;
      case SDLK_SPACE: togglePlay = true; break;
      case SDLK_PERIOD:
      case SDLK_KP_PERIOD: step = true; break;
      case SDLK_MINUS:
      case SDLK_KP_MINUS: speedChange = -1; break;
      case SDLK_PLUS:
      // The key symbol ignores Shift, so on layouts where plus is Shift and = the key arrives as
      // SDLK_EQUALS.
      case SDLK_EQUALS:
      case SDLK_KP_PLUS: speedChange = 1; break;
      case SDLK_c: cycle(); break;
      case SDLK_h: hud = !hud; break;
      case SDLK_TAB: bar = !bar; break;
      case SDLK_HOME: restart = true; break;
      case SDLK_F12: screenshot = true; break;
      default: break;
    }
  }

  void handleEvents() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      // ImGui works on a global current context, so this window's own is selected before the event
      // is passed on and its capture flags are read.
      ImGui::SetCurrentContext(surface->imgui());
      ImGui_ImplSDL2_ProcessEvent(&e);
      const ImGuiIO& io = ImGui::GetIO();
      switch (e.type) {
        case SDL_QUIT: quit = true; break;
        case SDL_WINDOWEVENT:
          if (e.window.event == SDL_WINDOWEVENT_CLOSE) quit = true;
          // The button may be released over another program, and that release would never arrive
          // here; without this the mouse would stay captured.
          if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) looking = false;
          break;
        case SDL_KEYDOWN:
          // Auto-repeat is dropped so that a held Space does not keep toggling. Keys typed into an
          // ImGui text field, such as the slider after a Ctrl-click, are not treated as controls.
          if (!e.key.repeat && !io.WantTextInput) handleKey(e.key.keysym.sym);
          break;
        case SDL_MOUSEBUTTONDOWN:
          if (e.button.button == SDL_BUTTON_RIGHT && !io.WantCaptureMouse) {
            // Dragging from another view switches to the free camera at that view's place, so the
            // picture does not jump.
            if (look != Look::Free) lookFree();
            looking = true;
          }
          break;
        case SDL_MOUSEBUTTONUP:
          // Not tested against WantCaptureMouse: a drag that ends over the bar has to end as well.
          if (e.button.button == SDL_BUTTON_RIGHT) looking = false;
          break;
        case SDL_MOUSEMOTION:
          if (looking) free.Look(static_cast<float>(e.motion.xrel), static_cast<float>(e.motion.yrel));
          break;
        default: break;
      }
    }
    // Compared once after the whole queue is read, so a press and release in one batch switch
    // nothing. Relative mode hides the pointer and keeps motion coming when it would have hit the
    // screen edge.
    const bool relative = SDL_GetRelativeMouseMode() == SDL_TRUE;
    if (looking != relative) SDL_SetRelativeMouseMode(looking ? SDL_TRUE : SDL_FALSE);
  }

  void fly(double seconds) {
    // Driven by wall time, so the camera can fly while the replay is paused.
    if (look != Look::Free || ImGui::GetIO().WantTextInput) return;
    const Uint8* k = SDL_GetKeyboardState(nullptr);
    // Two keys for the same direction count once, and opposite keys cancel: D with Right gives 1,
    // D with A gives 0. Reading the key state rather than events gives steady motion while a key
    // is down.
    const auto held = [&](SDL_Scancode a, SDL_Scancode b) { return (k[a] || k[b]) ? 1.0f : 0.0f; };
    const engine::Vector3 d{held(SDL_SCANCODE_D, SDL_SCANCODE_RIGHT) - held(SDL_SCANCODE_A, SDL_SCANCODE_LEFT),
                            held(SDL_SCANCODE_E, SDL_SCANCODE_PAGEUP) - held(SDL_SCANCODE_Q, SDL_SCANCODE_PAGEDOWN),
                            held(SDL_SCANCODE_W, SDL_SCANCODE_UP) - held(SDL_SCANCODE_S, SDL_SCANCODE_DOWN)};
    if (d.x != 0 || d.y != 0 || d.z != 0) free.Fly(d, seconds, k[SDL_SCANCODE_LSHIFT] || k[SDL_SCANCODE_RSHIFT]);
  }

  void paintHud(int w, int h) {
    engine::World& wd = world();
    const auto& app = wd.application();
    // A recording without a screen size is laid out on the window itself, which makes the scale 1.
    const float screenW = static_cast<float>(app.screenWidth > 0 ? app.screenWidth : w);
    const float screenH = static_cast<float>(app.screenHeight > 0 ? app.screenHeight : h);
    // The background list is drawn behind every ImGui window, so the bar and the divergence panel
    // stay on top of the HUD.
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    // Taken before anything is painted, so that only the HUD's own vertices are scaled later.
    const int v0 = list->VtxBuffer.Size;
    // The last argument stops ImGui from intersecting with the current clip. A recorded screen
    // larger than the window would otherwise be cut before it is scaled down.
    list->PushClipRect({0, 0}, {screenW, screenH}, false);
    const int c0 = list->CmdBuffer.Size - 1;  // the command the clip opened
    painter->SetDrawList(list);
    ui.PaintCanvases(wd, *painter, UiState{});
    ui.PaintOverlay(wd, *painter);
    PaintAds(wd, *painter, screenW, screenH);
    // Must come before the clip is popped: a command opened by the pop would carry the window's
    // own clip and be scaled too.
    scaleDrawn(*list, v0, c0, static_cast<float>(w) / screenW, static_cast<float>(h) / screenH);
    list->PopClipRect();
  }

  void divergencePanel(int ww) {
    const std::optional<replay::Divergence>& d = playback->divergence();
    if (!d) return;
    // The pivot of 0.5 centres the panel on that point. Its width is 620, or the window's less 24
    // when that is smaller: a window of 500 gives 476. The height of 0 fits the text.
    ImGui::SetNextWindowPos({static_cast<float>(ww) * 0.5f, 12}, ImGuiCond_Always, {0.5f, 0});
    ImGui::SetNextWindowSize({std::min(620.0f, static_cast<float>(ww) - 24), 0});
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.45f, 0.05f, 0.05f, 0.92f));
    ImGui::Begin("Divergence", nullptr,
                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextWrapped("The replay diverged from the recording at frame %llu: %s",
                       static_cast<unsigned long long>(d->frame), d->what.c_str());
    // At most 12 objects are listed, so a wide divergence cannot fill the window; 15 of them show
    // 12 and "... and 3 more".
    for (std::size_t i = 0; i < d->objects.size() && i < 12; ++i) ImGui::BulletText("%s", d->objects[i].c_str());
    if (d->objects.size() > 12) ImGui::Text("... and %zu more", d->objects.size() - 12);
    ImGui::TextDisabled("The replay cannot go on from here: seek back or restart to watch it again.");
    ImGui::End();
    ImGui::PopStyleColor();
  }

  void playbackBar(int ww, int wh) {
    ReplayPlayback& p = *playback;
    ImGui::SetNextWindowPos({0, static_cast<float>(wh) - kBarHeight}, ImGuiCond_Always);
    ImGui::SetNextWindowSize({static_cast<float>(ww), kBarHeight}, ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(0.75f);
    ImGui::Begin("Playback", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    if (ImGui::Button("Restart")) restart = true;
    ImGui::SameLine();
    // As wide as its longer label, so that the bar does not shift when it changes.
    const float playWidth = ImGui::CalcTextSize("Pause (Space)").x + ImGui::GetStyle().FramePadding.x * 2;
    if (ImGui::Button(p.playing() ? "Pause (Space)" : "Play (Space)", {playWidth, 0})) togglePlay = true;
    ImGui::SameLine();
    ImGui::BeginDisabled(p.playing());
    if (ImGui::Button("Step (.)")) step = true;
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button(" - ")) speedChange = -1;
    ImGui::SameLine();
    ImGui::Text("%gx", p.speed());
    ImGui::SameLine();
    if (ImGui::Button(" + ")) speedChange = 1;
    ImGui::SameLine();
    // While the slider is dragged the text shows the frame it points at, not the one being played.
    const std::uint64_t shown = sliderHeld ? static_cast<std::uint64_t>(sliderFrame) : p.frame();
    ImGui::Text("%s / %s   frame %llu / %llu", FormatClock(p.SecondsAt(shown)).c_str(),
                FormatClock(p.totalSeconds()).c_str(), static_cast<unsigned long long>(shown),
                static_cast<unsigned long long>(p.totalFrames()));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(220);
    const std::vector<std::string> list = choices();
    const int current = currentChoice();
    // `list` and `current` come from the same world within one frame, so the index fits the list.
    // A negative one has no entry and gets its label from the remembered name.
    const std::string label = current >= 0 ? list[static_cast<std::size_t>(current)] : avatarChoice(avatar) + " (gone)";
    if (ImGui::BeginCombo("##camera", label.c_str())) {
      for (std::size_t i = 0; i < list.size(); ++i)
        if (ImGui::Selectable(list[i].c_str(), static_cast<int>(i) == current)) choose(static_cast<int>(i));
      ImGui::EndCombo();
    }
    ImGui::SameLine();
    ImGui::Text("(C)");
    ImGui::SameLine();
    ImGui::Checkbox("HUD (H)", &hud);
    if (!lastSeek.empty()) {
      ImGui::SameLine();
      ImGui::TextDisabled("%s", lastSeek.c_str());
    }

    // Follows the playback only while nobody holds the slider; otherwise each frame would pull the
    // handle back from under the mouse.
    if (!sliderHeld) sliderFrame = static_cast<int>(p.frame());
    ImGui::SetNextItemWidth(-1);
    // SliderInt works on int, so a longer recording is capped at the largest value it can hold.
    const int last = static_cast<int>(std::min<std::uint64_t>(p.totalFrames(), 0x7fffffff));
    const std::string time = FormatClock(p.SecondsAt(static_cast<std::uint64_t>(sliderFrame)));
    // The clock text is passed as the number format, so the slider shows the time in place of the
    // frame number.
    ImGui::SliderInt("##frame", &sliderFrame, 0, last, time.c_str());
    // This and the next query refer to the last submitted item, so no widget may come between them
    // and the slider.
    sliderHeld = ImGui::IsItemActive();
    // Seeking costs a replay from the start when it goes back: once, when the slider is let go.
    if (ImGui::IsItemDeactivatedAfterEdit()) seek = static_cast<std::uint64_t>(std::max(sliderFrame, 0));
    ImGui::End();
  }

  bool frame(double realSeconds, PixelImage* picture) {
    handleEvents();
    applyPending();
    playback->Advance(realSeconds);
    fly(realSeconds);

    engine::World& wd = world();
    // Entered only after applyPending() and Advance(), so that the scope belongs to the world
    // which is about to be drawn.
    engine::WorldScope scope(wd);
    int w = 0, h = 0, ww = 0, wh = 0;
    surface->Sizes(w, h, ww, wh);
    // A window without area would otherwise lead to divisions by zero when the HUD scale is worked
    // out.
    w = std::max(w, 1);
    h = std::max(h, 1);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, w, h);
    // Kept in a local because Render() gets a pointer into it.
    const std::optional<ViewOverride> view = currentView();
    renderer->Render(wd, w, h, static_cast<float>(since(started)), view ? &*view : nullptr);

    surface->BeginImGui();
    if (hud) paintHud(w, h);
    divergencePanel(ww);
    if (bar) playbackBar(ww, wh);
    surface->EndImGui();
    // Read after the panels are drawn and before the swap, since OpenGL leaves the back buffer
    // undefined afterwards. HUD and bar are therefore part of the picture.
    if (picture) *picture = surface->ReadPixels();
    if (screenshot) saveScreenshot();
    surface->Swap();
    for (const std::string& m : warnings) std::cerr << "hunt replay: " << m << '\n';
    warnings.clear();
    return !quit;
  }
};

ReplayWindow::ReplayWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ReplayWindow::~ReplayWindow() {
  if (!impl_) return;
  // Both go before the surface, whose OpenGL context is needed to release what they hold.
  impl_->painter.reset();
  impl_->renderer.reset();
}

std::unique_ptr<ReplayWindow> ReplayWindow::Open(ReplayPlayback& playback, const ReplayWindowOptions& options,
                                                 std::string* error) {
  auto impl = std::make_unique<Impl>();
  impl->playback = &playback;
  SurfaceOptions so;
  so.width = options.width;
  so.height = options.height;
  so.title = options.title;
  impl->surface = GlSurface::Open(so, error);
  if (!impl->surface) return nullptr;
  const std::string assets = engine::Resources::AssetsDirectory();
  // The callback keeps this plain pointer. It stays valid because moving the unique_ptr into the
  // window does not move the Impl itself.
  Impl* self = impl.get();
  impl->renderer =
      std::make_unique<WorldRenderer>(assets, [self](const std::string& m) { self->warnings.push_back(m); });
  std::string why;
  if (!impl->renderer->Init(&why)) {
    if (error) *error = "cannot set up the renderer: " + why;
    // Released while the surface still exists, in the same order as in the destructor.
    impl->renderer.reset();
    return nullptr;
  }
  if (!impl->surface->fontsFound())
    std::cerr << "hunt replay: no DejaVu font found (install fonts-dejavu-core): using ImGui's built-in font\n";
  // No draw list yet: paintHud() sets the current one before each use.
  impl->painter = std::make_unique<ImGuiPainter>(nullptr, impl->surface->fontSmall(), impl->surface->fontLarge(),
                                                 assets + "/sprites");
  // The constructor is private, so make_unique could not call it.
  return std::unique_ptr<ReplayWindow>(new ReplayWindow(std::move(impl)));
}

bool ReplayWindow::Frame(double realSeconds) { return impl_->frame(realSeconds, nullptr); }
bool ReplayWindow::CaptureFrame(double realSeconds, PixelImage& picture) { return impl_->frame(realSeconds, &picture); }
ReplayWindow::Look ReplayWindow::look() const { return impl_->look; }
const std::string& ReplayWindow::avatar() const { return impl_->avatar; }
void ReplayWindow::LookRecorded() { impl_->look = Look::Recorded; }
void ReplayWindow::LookFree() { impl_->lookFree(); }
bool ReplayWindow::LookFromAvatar(const std::string& name) {
  for (const AvatarView& a : AvatarViews(impl_->world()))
    if (a.name == name) {
      impl_->look = Look::Avatar;
      impl_->avatar = name;
      return true;
    }
  return false;
}
void ReplayWindow::CycleLook() { impl_->cycle(); }
std::vector<std::string> ReplayWindow::lookChoices() { return impl_->choices(); }
FreeCamera& ReplayWindow::freeCamera() { return impl_->free; }
bool ReplayWindow::hudShown() const { return impl_->hud; }
void ReplayWindow::SetHudShown(bool shown) { impl_->hud = shown; }
std::string ReplayWindow::rendererDescription() const { return impl_->surface->rendererName(); }

int RunReplayWindow(std::shared_ptr<const replay::Recording> recording, replay::Replayer::Prepare prepare,
                    const RunOptions& run) {
  if (!DisplayPresent()) {
    std::cerr << "hunt replay: no display ($DISPLAY is not set): the window cannot open "
                 "(without --window the replay runs headless)\n";
    return 1;
  }
  // Bound before `recording` is moved from. It refers to the Recording itself, not to the
  // shared_ptr.
  const replay::Header& header = recording->header;
  ReplayPlayback playback(std::move(recording), std::move(prepare));
  ReplayWindowOptions wo;
  // The recorded screen's size unless one was asked for, so that the HUD shows as it was seen.
  const bool sized = run.width != RunOptions{}.width || run.height != RunOptions{}.height;
  // Each side is chosen separately: a recorded 2400x1080 opens at that size, a recorded side below
  // 64 uses the run option, and one above 16384 is cut to that.
  wo.width = !sized && header.screenWidth >= 64 ? std::min(header.screenWidth, 16384) : run.width;
  wo.height = !sized && header.screenHeight >= 64 ? std::min(header.screenHeight, 16384) : run.height;
  std::string why;
  std::unique_ptr<ReplayWindow> window = ReplayWindow::Open(playback, wo, &why);
  if (!window) {
    std::cerr << "hunt replay: " << why << '\n';
    return 1;
  }
  std::cerr << fmt::format("hunt replay: playing {} frames ({}) in a window ({}x{}, {})\n", playback.totalFrames(),
                           FormatClock(playback.totalSeconds()), wo.width, wo.height, window->rendererDescription());

  // Zero means no limit, and a negative value is treated the same way.
  const double seconds = run.seconds < 0 ? 0 : run.seconds;
  const Clock::time_point begin = Clock::now();
  Clock::time_point last = begin, next = begin;
  PixelImage picture;
  for (;;) {
    const Clock::time_point now = Clock::now();
    const double real = std::chrono::duration<double>(now - last).count();
    last = now;
    if (seconds > 0 && since(begin) >= seconds) {
      // Takes the place of the ordinary frame, so the saved picture is the last one drawn.
      if (!run.screenshot.empty()) window->CaptureFrame(real, picture);
      break;
    }
    if (!window->Frame(real)) {
      // Frame() hands back no picture, so one more is drawn after quitting, with zero elapsed
      // time.
      if (!run.screenshot.empty()) window->CaptureFrame(0, picture);
      break;
    }
    // Deadlines are spaced 16.7 ms apart from each other, not from the end of the sleep, so small
    // oversleeps do not add up. A frame that took 40 ms restarts the schedule from now instead of
    // causing a burst of short ones.
    next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 60));
    if (next < Clock::now())
      next = Clock::now();
    else
      std::this_thread::sleep_until(next);
  }
  int status = 0;
  // A divergence sets the status but does not return, so the screenshot is still written.
  if (const auto& d = playback.divergence()) {
    std::cerr << fmt::format("hunt replay: diverged at frame {}: {}\n", d->frame, d->what);
    status = 1;
  }
  if (!run.screenshot.empty()) {
    std::string error;
    if (!WritePng(run.screenshot, picture, &error)) {
      std::cerr << "hunt replay: screenshot: " << error << '\n';
      return 1;
    }
    std::cerr << "hunt replay: screenshot written to " << run.screenshot << '\n';
  }
  return status;
}

}  // namespace frontend
