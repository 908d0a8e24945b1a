/*
 * Runs the game's desktop window: each frame turns SDL events into input and window actions, steps
 * the world, and draws it with its canvases, overlays and panels on one OpenGL surface. GameWindow
 * only forwards to Impl, which holds the state. Open fills Impl in order of dependency: surface,
 * renderer, painter, input, then sound if wanted. Impl::frame serves both Frame and CaptureFrame,
 * and the flags paused, quit and showStats carry decisions from the event handling to later steps.
 * A quit does not cut a frame short; it shows in the frame's return value.
 */
#include "frontend/window/GameWindow.h"

#include <SDL2/SDL.h>
#include <backends/imgui_impl_sdl.h>
#include <epoxy/gl.h>
#include <imgui.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "engine/core/Resources.h"
#include "engine/core/World.h"
#include "frontend/window/AdOverlay.h"
#include "frontend/window/Audio.h"
#include "frontend/window/GlSurface.h"
#include "frontend/window/ImGuiPainter.h"
#include "frontend/window/InputMapper.h"
#include "frontend/window/UiPainter.h"

namespace frontend {

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// getenv gives null for an unset variable, which must not reach std::string's constructor, so
// unset and empty look the same to callers.
std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// With HUNT_GL_DEBUG=1 the driver's complaints go to the world's log.

void GLAPIENTRY glMessage(GLenum, GLenum type, GLuint, GLenum severity, GLsizei, const GLchar* message,
                          const void* user) {
  if (severity == GL_DEBUG_SEVERITY_NOTIFICATION) return;
  // The user pointer is the world that Open registered with the callback, so the world must
  // outlive the OpenGL context.
  auto* world = static_cast<engine::World*>(const_cast<void*>(user));
  engine::WorldScope scope(*world);
  world->log().Write(type == GL_DEBUG_TYPE_ERROR ? engine::LogLevel::Error : engine::LogLevel::Warning,
                     std::string("OpenGL: ") + message);
}

}  // namespace

// Looks only at the environment and connects to nothing, so opening the window can still fail
// after a true result.
bool DisplayPresent() {
  return !envOr("DISPLAY").empty() || !envOr("WAYLAND_DISPLAY").empty() || !envOr("SDL_VIDEODRIVER").empty();
}

// Members are destroyed in reverse order of declaration: the audio output goes before the bridge,
// and the bridge before the sounds and mixer it was built on.
struct GameWindow::Impl {
  engine::World* world = nullptr;
  WindowOptions options;
  std::unique_ptr<GlSurface> surface;  // first: it outlives what draws on it
  // This pointer and the ImGui context are borrowed from the surface, which destroys them.
  SDL_Window* window = nullptr;
  ImGuiContext* imgui = nullptr;
  std::unique_ptr<WorldRenderer> renderer;
  std::unique_ptr<ImGuiPainter> painter;
  std::unique_ptr<InputMapper> input;
  UiPainter ui;
  std::unique_ptr<Mixer> mixer;
  std::unique_ptr<SoundBank> sounds;
  std::unique_ptr<AudioBridge> bridge;
  AudioOutput audio;
  FrameStats stats;
  bool showStats = false;
  bool paused = false;
  bool quit = false;
  bool captured = false;   // the state SDL's relative mouse mode is in
  bool adShowing = false;  // a full-screen ad was on screen last frame
  Clock::time_point started = Clock::now();
  // A zero time point means that no frame has run yet.
  Clock::time_point lastFrame{};
  std::string rendererName;

  void log(engine::LogLevel level, const std::string& text) {
    engine::WorldScope scope(*world);
    world->log().Write(level, text);
  }

  // The painter and renderer are let go here, before any other member, while the surface still
  // keeps the OpenGL and ImGui contexts alive.
  ~Impl() {
    painter.reset();
    renderer.reset();
  }

  // Asking for the current state does nothing, so the world is told once per change. Held input is
  // released because the mapper gets no events during a pause and would miss the key coming up.
  void setPaused(bool p) {
    if (p == paused) return;
    paused = p;
    if (p) input->ReleaseAll();
    world->SetPaused(p);
    audio.SetPaused(p);
    log(engine::LogLevel::Info, p ? "paused" : "resumed");
  }

  // Must run before the buffers are swapped, as it reads the back buffer. The name holds local
  // time to the second and has 24 characters, well within the buffer.
  void saveScreenshotNow() {
    PixelImage img = readPixels();
    const std::time_t now = std::time(nullptr);
    char name[64];
    std::strftime(name, sizeof name, "hunt-%Y%m%d-%H%M%S.png", std::localtime(&now));
    std::string error;
    if (WritePng(name, img, &error))
      log(engine::LogLevel::Info, std::string("screenshot saved to ") + name);
    else
      log(engine::LogLevel::Warning, "screenshot: " + error);
  }

  PixelImage readPixels() { return surface->ReadPixels(); }

  void handleEvents(bool& screenshot) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      ImGui::SetCurrentContext(imgui);
      // ImGui sees each event before the game does, paused or not, which keeps the buttons of the
      // pause panel working.
      ImGui_ImplSDL2_ProcessEvent(&e);
      if (e.type == SDL_WINDOWEVENT) {
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
          world->application().isFocused = false;
          // Once focus is gone the key releases go to another window, so held input would
          // otherwise stick.
          input->ReleaseAll();
        } else if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
          world->application().isFocused = true;
        } else if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
          quit = true;
        }
        continue;
      }
      // While paused the mapper is bypassed. Ignoring key repeats matters: the Escape press that
      // paused the game, if held down, would otherwise resume it at once.
      if (paused) {
        if (e.type == SDL_QUIT) quit = true;
        if (e.type == SDL_KEYDOWN && !e.key.repeat && e.key.keysym.sym == SDLK_ESCAPE) setPaused(false);
        continue;
      }
      switch (input->Handle(e)) {
        case InputMapper::Action::Quit: quit = true; break;
        // Reached only when not paused, so the toggle can always pause; later events in the same
        // queue already take the paused branch above.
        case InputMapper::Action::TogglePause: setPaused(true); break;
        case InputMapper::Action::Screenshot: screenshot = true; break;
        case InputMapper::Action::ToggleStats: showStats = !showStats; break;
        case InputMapper::Action::None: break;
      }
    }
  }

  void paintStats(Painter2D& p, int w, int h) {
    // Averages over 120 frames, about two seconds at 60 fps, so the figures stay readable yet
    // follow changes.
    const FrameStats::Summary s = stats.Summarize(120);
    const RenderStats& r = renderer->stats();
    const std::string lines[] = {
        fmt::format("{:.1f} fps   frame {:.2f} ms (p50 {:.2f}, p99 {:.2f})", s.fps, s.mean, s.p50, s.p99),
        fmt::format("world {:.2f} ms   draw {:.2f} ms", s.stepMs, s.renderMs),
        fmt::format("{} draw calls, {} triangles, {} instances, {} camera(s){}", r.drawCalls, r.triangles, r.instances,
                    r.cameras, r.shadows ? ", shadows" : ""),
        fmt::format("{}x{} (scene {}x{}), {} objects", w, h, r.sceneWidth, r.sceneHeight, world->objects().size()),
        fmt::format("memory {:.1f} MB   {}", static_cast<double>(ResidentBytes()) / (1024.0 * 1024.0), rendererName),
    };
    const float size = 15;
    float width = 0;
    for (const auto& l : lines) width = std::max(width, p.TextWidth(size, l));
    // The factor 5 must match the number of lines. Text starts at x 14 and y 11 in a panel at 6,
    // leaving margins of 8 at the sides and 5 above and below.
    p.FillRect({6, 6, width + 16, p.LineHeight(size) * 5 + 10}, {0, 0, 0, 0.6f}, 4);
    float y = 11;
    for (const auto& l : lines) {
      p.DrawText({14, y}, size, {0.85f, 1, 0.85f, 1}, l);
      y += p.LineHeight(size);
    }
  }

  // The setting is a marker file beside the profile: it takes effect when the game starts, as a
  // recording holds a session from its first frame.
  void setRecordSessions(bool on) {
    const std::filesystem::path marker(options.recordSetting);
    std::error_code ec;
    if (on) {
      std::filesystem::create_directories(marker.parent_path(), ec);
      std::ofstream(marker)
          << "Sessions of this profile are recorded into recordings/ beside it (hunt replay plays them).\n";
    } else {
      // Removing a marker that is not there sets no error, so switching off twice is harmless.
      std::filesystem::remove(marker, ec);
    }
    // Writes to the log directly because frame already holds a WorldScope around the panel.
    if (ec)
      world->log().Write(engine::LogLevel::Warning, "the recording setting could not be changed: " + ec.message());
  }

  // Takes the size in window units, which ImGui's SDL backend uses, and not in drawable pixels.
  // The pivot of 0.5 centres the panel, and the height of 0 fits it to its content.
  void pausePanel(int w, int h) {
    ImGui::SetNextWindowPos({static_cast<float>(w) * 0.5f, static_cast<float>(h) * 0.5f}, ImGuiCond_Always,
                            {0.5f, 0.5f});
    ImGui::SetNextWindowSize({300, 0});
    ImGui::Begin("Paused", nullptr,
                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted("The game is paused.");
    ImGui::Spacing();
    if (ImGui::Button("Resume (Esc)", {-1, 0})) setPaused(false);
    if (ImGui::Button("Quit", {-1, 0})) quit = true;
    ImGui::Spacing();
    if (!options.recordSetting.empty()) {
      std::error_code ec;
      // Read from the disk on each paused frame, so the box shows whether the marker exists and
      // not just what was last clicked.
      bool record = std::filesystem::exists(options.recordSetting, ec);
      if (ImGui::Checkbox("Record my sessions", &record)) setRecordSessions(record);
      ImGui::TextWrapped("From the next start, into recordings/ beside the profile (hunt replay plays them).");
    }
    if (!options.recording.empty()) ImGui::TextWrapped("Recording this session to %s", options.recording.c_str());
    ImGui::Spacing();
    ImGui::TextWrapped("WASD move, drag or right-click to look, F1 key hints, F3 statistics, F12 screenshot.");
    ImGui::End();
  }

  bool frame(double seconds, PixelImage* picture) {
    engine::WorldScope scope(*world);
    const Clock::time_point start = Clock::now();
    const double interval =
        lastFrame.time_since_epoch().count() == 0 ? 0.0 : std::chrono::duration<double>(start - lastFrame).count();
    lastFrame = start;

    bool screenshot = false;
    handleEvents(screenshot);

    // w and h are drawable pixels, ww and wh window units. A 1280 wide window with a 2560 wide
    // drawable gives a pixel scale of 2.
    int w = 0, h = 0, ww = 0, wh = 0;
    surface->Sizes(w, h, ww, wh);
    auto& app = world->application();
    // At least 1, so that the world never sees an empty screen.
    app.screenWidth = std::max(w, 1);
    app.screenHeight = std::max(h, 1);
    input->SetPixelScale(ww > 0 ? static_cast<float>(w) / static_cast<float>(ww) : 1.0f,
                         wh > 0 ? static_cast<float>(h) / static_cast<float>(wh) : 1.0f);
    if (input->mouseCaptured() != captured) {
      captured = input->mouseCaptured();
      SDL_SetRelativeMouseMode(captured ? SDL_TRUE : SDL_FALSE);
    }

    const Clock::time_point stepStart = Clock::now();
    // Only the step is skipped in a pause; drawing goes on, so the panel stays live.
    if (!paused) world->Step(seconds);
    const double step = since(stepStart);
    if (app.quitRequested) quit = true;
    // A full-screen ad coming up lets go of what the player held and frees the mouse, so the
    // player stops moving and can reach the close button.
    const bool ad = FullScreenAdShowing(*world);
    // Acts only on the frame where the ad first shows; what is pressed during the ad is not
    // released again each frame.
    if (ad && !adShowing) input->ReleaseAll();
    adShowing = ad;

    // The bridge exists only when the sound device opened, and the mixer was made with it, so this
    // test covers both.
    if (bridge) {
      bridge->Update(*world);
      audio.Pump(*mixer);
    }

    const Clock::time_point renderStart = Clock::now();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, w, h);
    renderer->Render(*world, w, h, static_cast<float>(since(started)));

    surface->BeginImGui();
    // The draw list belongs to the current ImGui frame, so it is fetched anew between BeginImGui
    // and EndImGui. The background list lies beneath ImGui's windows, which keeps the pause panel
    // on top.
    painter->SetDrawList(ImGui::GetBackgroundDrawList());
    // The caret shows for the first 0.55 of each second: at 3.2 s the remainder 0.2 shows it, at
    // 3.7 s the remainder 0.7 hides it.
    const bool caret = std::fmod(since(started), 1.0) < 0.55;
    ui.PaintCanvases(*world, *painter, input->uiState(caret));
    ui.PaintOverlay(*world, *painter);
    PaintAds(*world, *painter, static_cast<float>(w), static_cast<float>(h));
    if (showStats) paintStats(*painter, w, h);
    if (paused) {
      painter->FillRect({0, 0, static_cast<float>(w), static_cast<float>(h)}, {0, 0, 0, 0.45f}, 0);
      pausePanel(ww, wh);
    }
    surface->EndImGui();
    const double render = since(renderStart);

    // Read after the ImGui frame is rendered, so overlays are in the picture, and before the swap,
    // which leaves the back buffer undefined.
    if (picture) *picture = readPixels();
    if (screenshot) saveScreenshotNow();
    surface->Swap();
    // Added last, so the overlay shows figures up to the previous frame. The work also covers
    // events, sound, captures and the swap, so it exceeds step plus render.
    stats.Add(since(start), interval, step, render);
    return !quit;
  }
};

GameWindow::GameWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
GameWindow::~GameWindow() = default;

// A missing surface or renderer is fatal and gives null; missing fonts, key bindings or sound are
// logged and the window opens without them.
std::unique_ptr<GameWindow> GameWindow::Open(engine::World& world, const WindowOptions& options, std::string* error) {
  const auto fail = [&](const std::string& what) {
    if (error) *error = what;
    return nullptr;
  };
  auto impl = std::make_unique<Impl>();
  impl->world = &world;
  impl->options = options;
  impl->showStats = options.stats;
  SurfaceOptions so;
  so.width = options.width;
  so.height = options.height;
  so.title = options.title;
  so.glDebug = envOr("HUNT_GL_DEBUG") == "1";
  impl->surface = GlSurface::Open(so, error);
  if (!impl->surface) return nullptr;
  impl->window = impl->surface->window();
  impl->imgui = impl->surface->imgui();
  if (so.glDebug && epoxy_has_gl_extension("GL_KHR_debug")) {
    glEnable(GL_DEBUG_OUTPUT);
    // Synchronous output makes the driver call back inside the OpenGL call at fault, on its
    // thread, so the log is not written from a driver thread.
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageCallback(glMessage, &world);
  }
  impl->rendererName = impl->surface->rendererName();

  const std::string assets = engine::Resources::AssetsDirectory();
  engine::World* w = &world;
  impl->renderer = std::make_unique<WorldRenderer>(assets, [w](const std::string& m) {
    engine::WorldScope scope(*w);
    w->log().Write(engine::LogLevel::Warning, m);
  });
  std::string why;
  if (!impl->renderer->Init(&why)) return fail("cannot set up the renderer: " + why);

  if (!impl->surface->fontsFound())
    impl->log(engine::LogLevel::Warning,
              "no DejaVu font found (install fonts-dejavu-core): using ImGui's built-in font");
  impl->painter = std::make_unique<ImGuiPainter>(nullptr, impl->surface->fontSmall(), impl->surface->fontLarge(),
                                                 assets + "/sprites");

  impl->input = std::make_unique<InputMapper>(world);
  {
    std::ifstream in(assets + "/input/bindings.json");
    std::stringstream text;
    text << in.rdbuf();
    std::vector<KeyBinding> bindings;
    if (!in)
      impl->log(engine::LogLevel::Warning, "input/bindings.json is missing: no keys for the touch buttons");
    else if (!ParseBindings(text.str(), bindings, &why))
      impl->log(engine::LogLevel::Warning, "input/bindings.json: " + why);
    else
      impl->input->SetBindings(std::move(bindings));
  }

  if (options.audio) {
    // The device opens first because the mixer and sound bank are built for the rate it reports.
    if (impl->audio.Open(&why)) {
      impl->mixer = std::make_unique<Mixer>(impl->audio.rate());
      impl->sounds = std::make_unique<SoundBank>(assets + "/sounds", impl->audio.rate());
      impl->bridge = std::make_unique<AudioBridge>(*impl->sounds, *impl->mixer);
    } else {
      impl->log(engine::LogLevel::Warning, "no sound device (" + why + "): playing silently");
    }
  }
  // The constructor is private, so make_unique cannot call it.
  return std::unique_ptr<GameWindow>(new GameWindow(std::move(impl)));
}

bool GameWindow::Frame(double seconds) { return impl_->frame(seconds, nullptr); }
bool GameWindow::CaptureFrame(double seconds, PixelImage& picture) { return impl_->frame(seconds, &picture); }
bool GameWindow::paused() const { return impl_->paused; }
// Takes the same path as Escape, so callers get the same release of input, notice to the world and
// silencing.
void GameWindow::SetPaused(bool paused) { impl_->setPaused(paused); }
bool GameWindow::statsShown() const { return impl_->showStats; }
const FrameStats& GameWindow::stats() const { return impl_->stats; }
const RenderStats& GameWindow::renderStats() const { return impl_->renderer->stats(); }
InputMapper& GameWindow::input() { return *impl_->input; }
std::string GameWindow::rendererDescription() const { return impl_->rendererName; }
bool GameWindow::audioOpen() const { return impl_->audio.open(); }

}  // namespace frontend
