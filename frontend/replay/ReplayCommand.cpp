/*
 * Runs one replay from a command line: it checks the options, reads the recording, and hands it
 * either to the window callback or to a Replayer that it drives to the end. Usage errors are found
 * before the file is opened, so they return 2 without touching it. A partly readable file is still
 * replayed, and its read error is kept to the end, where it turns the exit status into 1. Results
 * go to `out` as text or as one line of JSON; complaints go to `err`.
 */
#include "frontend/replay/ReplayCommand.h"

#include <chrono>
#include <cmath>
#include <ostream>
#include <sstream>

#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "frontend/replay/StateHash.h"

namespace frontend::replay {

int RunReplayCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                     Replayer::Prepare prepare, const WindowPlayback& window, Replayer::Prepare prepareWindowed) {
  CLI::App app{"Plays a recorded match again (hunt play --record FILE, hunt --record FILE make them).", "hunt replay"};
  std::string file, report = "text";
  bool verify = false, inWindow = false;
  app.add_option("FILE", file, "The recording")->required();
  app.add_flag("--verify", verify, "Compare the game state with the recording at every recorded check");
  app.add_option("--report", report, "Report format: text or json (the last line of output)")
      ->check(CLI::IsMember({"text", "json"}));
  app.add_flag("--window", inWindow, "Play the recording in the game's window, with playback controls");
  WindowReplayOptions windowed;
  std::string size;
  app.add_option("--size", size, "With --window: the window's size, WIDTHxHEIGHT (default the recorded screen's)");
  app.add_option("--seconds", windowed.seconds, "With --window: close after this many seconds (default: when closed)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--screenshot", windowed.screenshot, "With --window: write the last picture to this PNG file");
  std::uint64_t dumpFrame = 0;
  app.add_option("--dump-state", dumpFrame,
                 "Print the replayed world's state (every object, component and bound field) after this frame");
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes the arguments last first
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // `exit` prints the help or the error and returns 0 for a request such as --help, so help ends
    // with 0 and every other parse failure becomes the usage status 2.
    const int code = app.exit(e, out, err);
    return code == 0 ? 0 : 2;
  }

  if (!size.empty()) {
    char x = 0;
    std::istringstream in(size);
    // The whole text must be used up: "1280x720" gives 1280, 'x', 720 and ends the stream, while
    // "1280x720p" leaves a character, so `eof` is not set and the size is refused.
    if (!(in >> windowed.width >> x >> windowed.height) || x != 'x' || !in.eof() || windowed.width < 64 ||
        windowed.height < 64 || windowed.width > 16384 || windowed.height > 16384) {
      err << "hunt replay: --size '" << size << "' is not WIDTHxHEIGHT (64 to 16384 each)\n";
      return 2;
    }
  }
  if (!inWindow && (!size.empty() || windowed.seconds > 0 || !windowed.screenshot.empty())) {
    err << "hunt replay: --size, --seconds and --screenshot go with --window\n";
    return 2;
  }
  // NaN compares false with everything, so the `> 0` test above does not stop it; this one does,
  // with or without --window.
  if (!std::isfinite(windowed.seconds)) {
    err << "hunt replay: --seconds must be a finite number\n";
    return 2;
  }

  ReadResult read = ReadRecordingFile(file);
  if (!read.recording) {
    err << "hunt replay: " << file << ": " << read.error << '\n';
    return 1;
  }
  if (!read.error.empty())
    err << "hunt replay: " << file << ": " << read.error
        << (read.truncated ? " (replaying what was recorded before the cut)" : "") << '\n';
  auto recording = std::make_shared<const Recording>(std::move(*read.recording));
  const Header& h = recording->header;
  // Chosen before the window branch, so a recording of the windowed game gets its own preparation
  // in headless replays too.
  if (h.source == kWindowSource && prepareWindowed) prepare = std::move(prepareWindowed);
  if (inWindow) {
    if (!window) {
      err << "hunt replay: this build has no window\n";
      return 1;
    }
    // Only the three window options go along. A failure of the window wins over the read error,
    // which still makes the status 1 when the window itself returned 0.
    const int status = window(recording, std::move(prepare), windowed);
    return status != 0 ? status : read.error.empty() ? 0 : 1;
  }

  // Started before the Replayer is built, so the wall time and the speed include building the
  // world and printing a state dump.
  const auto start = std::chrono::steady_clock::now();
  ReplayOptions options;
  options.verify = verify;
  Replayer replay(recording, std::move(prepare), options);
  // Frame 0 means no dump. PlayTo stops early when the recording ends or diverges, so the heading
  // prints the frame reached: asking for 500 in a recording of 300 frames prints "state after
  // frame 300".
  if (dumpFrame > 0) {
    replay.PlayTo(dumpFrame);
    out << fmt::format("state after frame {}:\n", replay.frame()) << DescribeWorld(replay.world());
  }
  replay.PlayToEnd();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto& d = replay.divergence();
  int checks = 0;
  // Counts the checks in the recording even without --verify, when none of them is compared and
  // the number passed stays 0.
  for (const Record& r : recording->records) checks += std::holds_alternative<CheckRecord>(r) ? 1 : 0;

  if (report == "json") {
    nlohmann::ordered_json j;
    j["file"] = file;
    j["producer"] = h.producer;
    j["source"] = h.source;
    j["device"] = h.device;
    j["seed"] = h.seed;
    j["frames"] = replay.frame();
    j["recorded_frames"] = replay.totalFrames();
    j["game_seconds"] = replay.seconds();
    j["wall_seconds"] = wall;
    j["speed"] = wall > 0 ? replay.seconds() / wall : 0.0;
    j["inputs"] = replay.inputsFed();
    j["checks"] = checks;
    j["checks_passed"] = replay.checksPassed();
    j["verified"] = verify && !d && read.error.empty();
    if (d) j["divergence"] = {{"frame", d->frame}, {"what", d->what}, {"objects", d->objects}};
    if (!read.error.empty()) j["error"] = read.error;
    out << j.dump() << '\n';
  } else {
    out << fmt::format("{}: {} \"{}\" on device \"{}\" (seed {}), recorded {} by {}\n", file,
                       h.source.empty() ? "a match" : "a match of", h.source, h.device, h.seed, h.createdUtc,
                       h.producer);
    out << fmt::format("replayed {} of {} frames ({:.1f} s of game) in {:.3f} s ({:.0f}x real time), {} inputs\n",
                       replay.frame(), replay.totalFrames(), replay.seconds(), wall,
                       wall > 0 ? replay.seconds() / wall : 0.0, replay.inputsFed());
    if (verify) out << fmt::format("state checks: {} of {} passed\n", replay.checksPassed(), checks);
    if (d) {
      out << fmt::format("diverged at frame {}: {}\n", d->frame, d->what);
      for (const std::string& o : d->objects) out << "  " << o << '\n';
    }
  }
  if (d) err << fmt::format("hunt replay: the replay diverged from the recording at frame {}\n", d->frame);
  return d || !read.error.empty() ? 1 : 0;
}

}  // namespace frontend::replay
