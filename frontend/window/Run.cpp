/*
 * Drives a live game world from command-line options, in a window or without one. AddRunOptions
 * fills a RunOptions, PrepareWindowDevice and StartScenes ready the world, and Run then loops
 * until `stop`, the time limit or a quit ends it. When no window is wanted or none can be opened,
 * Run hands over to runHeadless, unless a screenshot was asked for, which is an error there.
 */
#include "frontend/window/Run.h"

#include <chrono>
#include <iostream>
#include <thread>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "engine/core/World.h"
#include "engine/ui/Widgets.h"
#include "frontend/headless/GameDevice.h"
#include "frontend/window/DemoScene.h"
#include "frontend/window/GameWindow.h"
#include "services/voice/Voice.h"

namespace frontend {

namespace {

using Clock = std::chrono::steady_clock;

// Enters the world's scope itself, because Run() logs at points where it holds none.
void info(engine::World& world, const std::string& text, engine::LogLevel level = engine::LogLevel::Info) {
  engine::WorldScope scope(world);
  world.log().Write(level, text);
}

int runHeadless(engine::World& world, const RunOptions& o, const std::function<bool()>& stop) {
  // A negative duration means 3 seconds here, and zero means no limit. The limit is wall time,
  // while each pass advances the world by one frame step.
  const double seconds = o.seconds < 0 ? 3.0 : o.seconds;
  const double step = world.frameStep();
  const Clock::time_point begin = Clock::now();
  while (!stop() && (seconds <= 0 || std::chrono::duration<double>(Clock::now() - begin).count() < seconds) &&
         !world.application().quitRequested)
    world.RunFor(step);
  if (o.stats)
    std::cout << fmt::format("frames {}, {:.1f} s headless", world.time().frameCount,
                             std::chrono::duration<double>(Clock::now() - begin).count())
              << std::endl;
  return 0;
}

}  // namespace

// The options are bound by reference, so `o` must still exist when `app` parses.
void AddRunOptions(CLI::App& app, RunOptions& o) {
  app.add_flag("--headless", o.headless, "Run without a window even when a display is present");
  app.add_option("--screenshot", o.screenshot, "Write the last frame to this PNG file (needs a window)");
  app.add_flag("--stats", o.stats, "Show frame times (F3 toggles) and print a summary at the end");
  app.add_option(
         "--size",
         [&o](const CLI::results_t& r) {
           const std::string& s = r.front();
           const auto x = s.find('x');
           try {
             if (x == std::string::npos) return false;
             std::size_t a = 0, b = 0;
             const int w = std::stoi(s.substr(0, x), &a), h = std::stoi(s.substr(x + 1), &b);
             // Both numbers must use up their whole part: in "1280x720p" stoi reads 3 of 4
             // characters, so it is refused. Text without digits or out of range throws and is
             // refused below. `o` changes only when both sides pass.
             if (a != x || b != s.size() - x - 1 || w < 64 || h < 64 || w > 16384 || h > 16384) return false;
             o.width = w;
             o.height = h;
             return true;
           } catch (const std::exception&) {
             return false;
           }
         },
         "Window size, WIDTHxHEIGHT (default 1280x720)")
      ->type_name("WxH");
  app.add_flag_callback(
      "--mute", [&o] { o.audio = false; }, "No sound");
  app.add_flag("--voice", o.voice,
               "Talk in the room's voice chat through the microphone and hear it through the speakers");
  app.add_option("--scene", o.scene, "Start in this scene instead of the splash (Demo: the window's demo hunt)");
}

void PrepareWindowDevice(engine::World& world) {
  PrepareGameDevice(world);
  engine::WorldScope scope(world);
  // The check keeps a second call on the same world from registering the scene twice.
  if (!world.scenes().Has(kDemoSceneName)) RegisterDemoScene(world);
}

bool StartScenes(engine::World& world, const RunOptions& o) {
  engine::WorldScope scope(world);
  auto& scenes = world.scenes();
  if (o.scene.empty()) {
    scenes.LoadScene(0);
    return true;
  }
  if (!scenes.Has(o.scene)) {
    world.log().Write(engine::LogLevel::Error, "no scene named '" + o.scene + "'");
    return false;
  }
  scenes.LoadScene(o.scene);
  return true;
}

int Run(engine::World& world, const RunOptions& o, const std::function<bool()>& stop) {
  // Holds the reason for running headless; GameWindow::Open gets it to fill in when it fails.
  std::string why = "asked for with --headless";
  std::unique_ptr<GameWindow> window;
  if (!o.headless) {
    WindowOptions wo;
    wo.width = o.width;
    wo.height = o.height;
    wo.stats = o.stats;
    wo.audio = o.audio;
    wo.recording = o.recording;
    wo.recordSetting = o.recordSetting;
    window = GameWindow::Open(world, wo, &why);
  }
  if (!window) {
    info(world, "running headless (" + why + ")");
    // Refused before anything runs, since no picture could ever be written.
    if (!o.screenshot.empty()) {
      info(world, "--screenshot needs a window: " + why, engine::LogLevel::Error);
      return 1;
    }
    return runHeadless(world, o, stop);
  }
  info(world, fmt::format("running in a window ({}x{}, {})", o.width, o.height, window->rendererDescription()));
  // Voice needs sound, so --mute turns it off too. Microphone and speakers are tried separately,
  // and one can work without the other.
  if (o.voice && o.audio) {
    auto& voice = world.system<services::VoiceSystem>();
    if (voice.UseMicrophone()) info(world, "voice: the microphone is the voice chat's source");
    if (voice.UseSpeakerOutput()) info(world, "voice: the voice chat plays through the speakers");
  }

  // Unlike the headless run, a negative duration means no limit here.
  const double seconds = o.seconds < 0 ? 0 : o.seconds;
  const Clock::time_point begin = Clock::now();
  Clock::time_point next = begin;
  PixelImage last;
  bool running = true;
  while (running) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    // Checked before the frame is drawn, so the capture replaces the last ordinary frame.
    const bool final = stop() || (seconds > 0 && elapsed >= seconds);
    if (final && !o.screenshot.empty()) {
      window->CaptureFrame(world.frameStep(), last);
      break;
    }
    if (final) break;
    running = window->Frame(world.frameStep());
    // Closing the window ends the loop before any capture, so one more frame is drawn to fill
    // `last`.
    if (!running && !o.screenshot.empty()) window->CaptureFrame(world.frameStep(), last);
    // Frame pacing: sleep to the next frame of the target rate; a late frame does not make the
    // next ones hurry.
    const int fps = world.application().targetFrameRate > 0 ? world.application().targetFrameRate : 60;
    next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
    const Clock::time_point now = Clock::now();
    if (next < now)
      next = now;
    else
      std::this_thread::sleep_until(next);
  }

  int status = 0;
  if (!o.screenshot.empty()) {
    std::string error;
    // A failed write changes only the status, so the statistics are still printed.
    if (WritePng(o.screenshot, last, &error)) {
      info(world, "screenshot written to " + o.screenshot);
    } else {
      info(world, "screenshot: " + error, engine::LogLevel::Error);
      status = 1;
    }
  }
  if (o.stats) std::cout << FrameStats::Format(window->stats().Summarize(), PeakResidentBytes()) << std::endl;
  return status;
}

}  // namespace frontend
