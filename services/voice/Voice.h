#pragma once
// Voice chat of one device: a recorder that captures, encodes (Opus) and sends the local
// player's voice to the room over the room service's unreliable channel, and speakers that
// decode and play the voice of other players.
//
//   // on the local player's object
//   auto* rec = go.AddComponent<services::VoiceRecorder>();
//   rec->TransmitEnabled = true;                 // the microphone switch
//   // on each player's networked object (the speaker plays its network view's owner)
//   auto* spk = go.AddComponent<services::VoiceSpeaker>();
//   spk->setEnabled(false);                      // the loudspeaker switch
//
// Capture comes from the device's voice source (VoiceSystem): a generated test signal (tone
// bursts, deterministic) when headless, or the microphone through SDL capture when a window
// runs (UseMicrophone). Playback goes to the speakers' observable state (level, samples played,
// optionally the decoded samples themselves) and, after UseSpeakerOutput, to an SDL audio
// device mixing every speaker.
//
// Timing: the voice clock is the world's unscaled time (voice goes on while the game's time
// scale is 0). Once a frame, after LateUpdate, every recorder takes what its source captured and
// sends each complete Opus frame (40 ms by default: 25 packets a second, well inside the room
// service's per-player event rate), and every speaker plays out what is due. A speaker waits
// for `jitterFrames` packets before it starts a talk spurt, conceals a lost packet from the
// next one's forward error correction (or by packet-loss concealment), and ends the spurt after
// `maxConcealedFrames` missing ones.
//
// Packets are game events with code kVoiceEventCode: [int sequence, bytes opus]. The server
// stamps the sender, so a speaker only ever plays what its player sent. Malformed packets
// (wrong shape, empty or larger than an Opus packet can be) are dropped and counted.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"
#include "engine/core/World.h"
#include "net/client/Callbacks.h"

namespace services {

/// Game event code of voice packets (below the room service's reserved codes).
inline constexpr std::uint8_t kVoiceEventCode = 190;
/// The largest Opus packet.
inline constexpr std::size_t kMaxVoicePacketBytes = 1275;

struct VoiceSettings {
  int sampleRate = 48000;  ///< 8000, 12000, 16000, 24000 or 48000; mono
  int frameMs = 40;        ///< 10, 20, 40 or 60
  int bitrate = 24000;     ///< bits per second the encoder aims at
  int complexity = 5;      ///< 0..10
  bool inbandFec = true;
  int expectedLossPercent = 10;
  int jitterFrames = 2;
  int maxConcealedFrames = 3;
  int SamplesPerFrame() const { return sampleRate * frameMs / 1000; }
  double FrameSeconds() const { return frameMs / 1000.0; }
};

/// The generated signal of a headless device: bursts of a tone, `burstSeconds` long, every
/// `periodSeconds`, starting at the signal's time 0.
struct TestSignalSettings {
  double frequency = 440;
  double amplitude = 0.3;  ///< of full scale
  double burstSeconds = 0.2;
  double periodSeconds = 1.0;
};

/// Where captured samples come from.
class VoiceSource {
 public:
  virtual ~VoiceSource() = default;
  /// Appends what was captured over the last `elapsedSeconds` (16-bit mono at `sampleRate`).
  virtual void Capture(double elapsedSeconds, int sampleRate, std::vector<std::int16_t>& out) = 0;
  /// A recorder starts: a generated signal begins again at its time 0; what a device captured
  /// before is dropped.
  virtual void Restart() {}
  virtual const char* Name() const = 0;
};

/// Where the mixed playback goes (besides the speakers' own state).
class VoiceOutput {
 public:
  virtual ~VoiceOutput() = default;
  virtual void Play(const std::vector<std::int16_t>& mixed, int sampleRate) = 0;
};

class VoiceRecorder;
class VoiceSpeaker;

/// The voice service of one world: settings, the source, the output, and the routing of
/// received packets to speakers.
class VoiceSystem : public engine::WorldSystem, public net::IOnEventCallback {
 public:
  explicit VoiceSystem(engine::World& world);
  ~VoiceSystem() override;
  VoiceSystem(const VoiceSystem&) = delete;
  VoiceSystem& operator=(const VoiceSystem&) = delete;

  /// Takes effect for encoders and decoders made from now on (set it before voice starts).
  void SetSettings(const VoiceSettings& settings);
  const VoiceSettings& settings() const { return settings_; }

  /// The generated test signal (the default source).
  void UseTestSignal(const TestSignalSettings& signal = {});
  /// The microphone through SDL capture (`device` empty: the default one). False with the
  /// reason in the log when it cannot be opened; the source is then unchanged.
  bool UseMicrophone(const std::string& device = "");
  void SetSource(std::unique_ptr<VoiceSource> source);
  VoiceSource& source() { return *source_; }
  /// Plays the mix of every speaker on an SDL audio device. False (logged) when it cannot open.
  bool UseSpeakerOutput(const std::string& device = "");
  void SetOutput(std::unique_ptr<VoiceOutput> output) { output_ = std::move(output); }

  struct Stats {
    std::uint64_t packetsReceived = 0, packetsMalformed = 0, packetsUnrouted = 0;
  };
  const Stats& stats() const { return stats_; }

  void OnEvent(const net::EventData& event) override;

  // Used by the components.
  void Add(VoiceRecorder* r);
  void Remove(VoiceRecorder* r);
  void Add(VoiceSpeaker* s);
  void Remove(VoiceSpeaker* s);

 private:
  void Step();

  engine::World& world_;
  std::uint64_t hook_ = 0;
  VoiceSettings settings_;
  std::unique_ptr<VoiceSource> source_;
  std::unique_ptr<VoiceOutput> output_;
  std::vector<VoiceRecorder*> recorders_;
  std::vector<VoiceSpeaker*> speakers_;
  std::vector<std::int16_t> mix_;
  Stats stats_;
};

/// The local microphone stream.
class VoiceRecorder : public engine::Component {
  HUNT_COMPONENT(VoiceRecorder)
 public:
  static void Reflect(engine::TypeBuilder<VoiceRecorder>& t);
  VoiceRecorder();
  ~VoiceRecorder() override;

  /// Whether captured voice is sent to the room (the microphone switch).
  bool TransmitEnabled = false;

  /// True when the last captured frame was sent to the room.
  bool IsTransmitting() const { return transmitting_; }
  /// RMS level of the last captured frame (0..1).
  float level() const { return level_; }
  /// The world's unscaled time at which this recorder's source began (the test signal's time 0).
  double captureStart() const { return captureStart_; }

  struct Stats {
    std::uint64_t framesCaptured = 0, framesSent = 0, bytesSent = 0, framesDropped = 0;
  };
  const Stats& stats() const { return stats_; }

  void OnEnable() override;
  void OnDisable() override;

  /// Called by VoiceSystem once a frame.
  void Step(VoiceSystem& system, double elapsed);

 private:
  struct Encoder;
  std::unique_ptr<Encoder> encoder_;
  std::vector<std::int16_t> pending_;
  std::int32_t sequence_ = 0;
  bool transmitting_ = false;
  bool started_ = false;
  float level_ = 0;
  double captureStart_ = 0;
  Stats stats_;
};

/// Plays the voice of one player: `actorNumber`, or when that is 0, the owner of the network
/// view on the same object. A disabled speaker plays nothing (the loudspeaker switch).
class VoiceSpeaker : public engine::Component {
  HUNT_COMPONENT(VoiceSpeaker)
 public:
  static void Reflect(engine::TypeBuilder<VoiceSpeaker>& t);
  VoiceSpeaker();
  ~VoiceSpeaker() override;

  int actorNumber = 0;
  /// Keep every decoded sample and the time each frame was played (tests, benchmarks).
  bool keepSamples = false;

  /// The player this speaker plays (0: none).
  int PlayedActor() const;
  bool IsPlaying() const { return playing_; }
  float level() const { return level_; }
  const std::vector<std::int16_t>& samples() const { return samples_; }
  /// The world's unscaled time at which each played frame went out, in order.
  const std::vector<double>& frameTimes() const { return frameTimes_; }

  struct Stats {
    std::uint64_t packetsReceived = 0, framesPlayed = 0, framesConcealed = 0, framesRecovered = 0, packetsLate = 0,
                  packetsDropped = 0;
  };
  const Stats& stats() const { return stats_; }

  void OnEnable() override;
  void OnDisable() override;

  /// Called by VoiceSystem.
  void Receive(std::int32_t sequence, const std::vector<std::uint8_t>& packet);
  /// Plays out what is due; appends the played samples to `out`.
  void Step(VoiceSystem& system, double elapsed, std::vector<std::int16_t>& out);

 private:
  struct Decoder;
  void Stop();
  std::unique_ptr<Decoder> decoder_;
  std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>> buffer_;  // sorted by sequence
  std::int32_t next_ = 0;
  int missing_ = 0;
  double owed_ = 0;
  bool playing_ = false;
  float level_ = 0;
  std::vector<std::int16_t> samples_;
  std::vector<double> frameTimes_;
  Stats stats_;
};

/// An SDL capture device as a voice source, and an SDL playback device as the output
/// (services/voice/SdlAudio.cpp). Null with `error` set when the device cannot be opened.
std::unique_ptr<VoiceSource> OpenSdlMicrophone(const std::string& device, int sampleRate, std::string& error);
std::unique_ptr<VoiceOutput> OpenSdlOutput(const std::string& device, int sampleRate, std::string& error);

}  // namespace services
