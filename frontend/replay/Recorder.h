#pragma once
// Records one device world: its starting point, every input from outside its frames, every call
// of its room client on a link to the room service with the answer, and a hash of its state
// every `checkEvery` frames (see Recording.h).
//
//   replay::RecordingWriter* writer = ...;           // or a MemorySink in tests
//   replay::Recorder recorder(device, sink, replay::Recorder::HeaderOf(device, "play --mode coop"));
//   ... play: the world's frames and inputs are recorded as they happen ...
//   recorder.Finish();                                // a last check and the End record
//
// Start recording before the world's first frame and first scene load, before anything else
// reaches it: the recording holds what the world was given from then on. The recorder observes the
// world (World::SetObserver), gives the room client its links (RoomClient::SetLinkSource) and
// hears the remote configuration's answers (RemoteConfig::SetAnswerListener) until Finish. Links made while recording
// keep working after it (they stop being recorded).

#include <cstdint>
#include <memory>
#include <string>

#include "frontend/replay/Recording.h"
#include "net/client/LinkFactory.h"
#include "services/remoteconfig/RemoteConfig.h"

namespace engine {
class World;
}

namespace frontend::replay {

/// Where the records go.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  /// The recording's header, before any record (a file writer was opened with it).
  virtual void Begin(const Header& /*header*/) {}
  virtual void Add(const Record& record) = 0;
  /// The end of a frame: what was added may be handed on.
  virtual void EndFrame() {}
};

/// Records kept in memory (tests, benchmarks).
class MemorySink : public RecordSink {
 public:
  explicit MemorySink(Recording& into) : into_(into) {}
  void Begin(const Header& header) override { into_.header = header; }
  void Add(const Record& record) override { into_.records.push_back(record); }

 private:
  Recording& into_;
};

class RecordingWriter;
/// Records written to a file through a RecordingWriter. The writer writes the End record
/// itself when it is closed: close it with endReason().
class WriterSink : public RecordSink {
 public:
  explicit WriterSink(RecordingWriter& writer) : writer_(writer) {}
  void Add(const Record& record) override;
  void EndFrame() override;
  /// The reason of the End record the recorder gave ("" for a normal end).
  const std::string& endReason() const { return endReason_; }

 private:
  RecordingWriter& writer_;
  std::string endReason_;
};

class Recorder : public engine::WorldObserver, public net::LinkSource, public services::RemoteAnswerListener {
 public:
  /// Starts recording; `header` is the world's starting point (HeaderOf), which a file writer
  /// was opened with.
  Recorder(engine::World& world, RecordSink& sink, Header header);
  /// Finishes when that was not done.
  ~Recorder() override;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  /// The header of this recording (the world's starting point); a file writer needs it first.
  const Header& header() const { return header_; }
  /// A last state check (unless the last frame had one) and the End record; recording stops.
  void Finish(const std::string& reason = "");
  bool finished() const { return finished_; }

  struct Stats {
    std::uint64_t frames = 0, inputs = 0, linkCalls = 0, checks = 0;
    double observeSeconds = 0;  ///< time spent recording (main thread), state checks included
    double checkSeconds = 0;    ///< of which state checks
  };
  Stats stats() const { return stats_; }

  void OnFrameBegin(engine::World& world, double realDelta) override;
  void OnFrameEnd(engine::World& world) override;
  void OnInput(engine::World& world, const engine::InputEvent& input) override;
  std::unique_ptr<net::ClientLink> Connect(std::string_view address, std::string_view region,
                                           std::string* error) override;
  std::vector<net::RegionInfo> Regions(std::string_view address) override;
  void OnRemoteAnswer(const services::RemoteAnswer& answer) override;

  /// The header a recording of `world` would start with now: `source` says how it was made
  /// ("play --mode offline", "window"), `checkEvery` how many frames pass between state checks
  /// (0: only at the end).
  static Header HeaderOf(engine::World& world, const std::string& source, std::uint32_t checkEvery = 60);

 private:
  struct Journal;
  class RecordingLink;
  void Check();

  engine::World& world_;
  std::shared_ptr<Journal> journal_;
  Header header_;
  Stats stats_;
  std::uint32_t nextLink_ = 0;
  std::uint64_t lastCheck_ = ~std::uint64_t{0};
  std::vector<std::pair<std::uint64_t, std::uint32_t>> previous_;  ///< the last check's objects
  bool finished_ = false;
};

/// A device recorded into memory from now on (tests, benchmarks).
class MemoryRecorder {
 public:
  MemoryRecorder(engine::World& device, const std::string& source, std::uint32_t checkEvery = 60)
      : sink_(*recording_), recorder_(device, sink_, Recorder::HeaderOf(device, source, checkEvery)) {}
  Recorder& recorder() { return recorder_; }
  /// The recording so far (whole once the recorder has finished).
  const std::shared_ptr<Recording>& recording() const { return recording_; }

 private:
  std::shared_ptr<Recording> recording_ = std::make_shared<Recording>();
  MemorySink sink_;
  Recorder recorder_;
};

/// Converts an input's argument to its stored form and back (references by target).
Value ToValue(const engine::Variant& v);
engine::Variant FromValue(engine::World& world, const Value& v);

}  // namespace frontend::replay
