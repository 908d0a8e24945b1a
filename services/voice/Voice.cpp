/*
 * Carries voice from a sample source to the room and from the room to an output, one step per
 * world frame. In that step the recorders first pull samples from the shared source, cut them into
 * Opus frames and raise them as numbered events; then the speakers decode what is due and their
 * samples are summed into one mix. Incoming events take a separate path: they are checked, matched
 * to speakers by sender and left in each speaker's sorted buffer until a step plays them.
 * Recorders and speakers are registered only while enabled, and all of them read the system's one
 * set of settings.
 */
#include "services/voice/Voice.h"

#include <opus/opus.h>

#include <algorithm>
#include <cmath>

#include <fmt/core.h>

#include "net/client/RoomClient.h"
#include "net/views/NetworkView.h"

namespace services {

namespace {

constexpr double kPi = 3.14159265358979323846;
// With 40 ms frames this is two seconds of voice.
constexpr std::size_t kMaxBufferedPackets = 50;

// Root mean square as a share of full scale: a frame holding only 16384 gives 0.5. The sum is kept
// in double because squares of 16-bit samples would soon overflow an int.
float Rms(const std::int16_t* p, std::size_t n) {
  if (n == 0) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(p[i]) * p[i];
  return static_cast<float>(std::sqrt(sum / static_cast<double>(n)) / 32768.0);
}

class TestSignal : public VoiceSource {
 public:
  explicit TestSignal(TestSignalSettings s) : s_(s) {}
  void Capture(double elapsed, int rate, std::vector<std::int16_t>& out) override {
    // The fraction of a sample left over is carried to the next call, so no time is lost. At 8000
    // Hz and 60 calls a second, each is worth 133.33 samples: two calls give 133 and the third
    // 134. The small addition keeps a sum such as 133.9999999 from being cut to 133.
    carry_ += elapsed * rate;
    const auto n = static_cast<std::int64_t>(std::floor(carry_ + 1e-6));
    carry_ -= static_cast<double>(n);
    for (std::int64_t i = 0; i < n; ++i, ++index_) {
      // Time comes from the running sample index, not from the call, so the tone has no jump
      // between captures. With the defaults, t = 1.1 falls 0.1 s into a period and sounds, while t
      // = 1.3 is silent.
      const double t = static_cast<double>(index_) / rate;
      const bool on = std::fmod(t, s_.periodSeconds) < s_.burstSeconds;
      const double v = on ? s_.amplitude * std::sin(2 * kPi * s_.frequency * t) : 0.0;
      out.push_back(static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767)));
    }
  }
  void Restart() override {
    carry_ = 0;
    index_ = 0;
  }
  const char* Name() const override { return "test signal"; }

 private:
  TestSignalSettings s_;
  double carry_ = 0;
  std::int64_t index_ = 0;
};

// Accepts only the rates and a subset of the frame lengths that Opus takes, which also keeps a
// frame a whole number of samples: 8000 Hz at 10 ms is 80. At least one jitter frame is required
// because VoiceSpeaker::Step reads the front of its buffer once that many packets wait.
bool ValidSettings(const VoiceSettings& s) {
  const bool rate = s.sampleRate == 8000 || s.sampleRate == 12000 || s.sampleRate == 16000 || s.sampleRate == 24000 ||
                    s.sampleRate == 48000;
  const bool frame = s.frameMs == 10 || s.frameMs == 20 || s.frameMs == 40 || s.frameMs == 60;
  return rate && frame && s.bitrate >= 6000 && s.bitrate <= 510000 && s.complexity >= 0 && s.complexity <= 10 &&
         s.jitterFrames >= 1 && s.maxConcealedFrames >= 0;
}

}  // namespace

// ---- VoiceSystem

VoiceSystem::VoiceSystem(engine::World& world)
    : world_(world), source_(std::make_unique<TestSignal>(TestSignalSettings{})) {
  // Both registrations hold `this`, so the destructor has to undo them.
  hook_ = world_.AddHook(engine::Phase::AfterLateUpdate, [this] { Step(); });
  world_.system<net::RoomClient>().AddCallbackTarget(static_cast<net::IOnEventCallback*>(this));
}

VoiceSystem::~VoiceSystem() {
  world_.RemoveHook(hook_);
  if (auto* client = world_.findSystem<net::RoomClient>())
    client->RemoveCallbackTarget(static_cast<net::IOnEventCallback*>(this));
}

// Settings are taken whole or not at all. Choose them before opening a device, which keeps the
// rate it was opened with.
void VoiceSystem::SetSettings(const VoiceSettings& settings) {
  if (!ValidSettings(settings)) {
    world_.log().Write(engine::LogLevel::Error,
                       "voice: settings refused (see services/voice/Voice.h for the allowed values)");
    return;
  }
  settings_ = settings;
}

void VoiceSystem::UseTestSignal(const TestSignalSettings& signal) { source_ = std::make_unique<TestSignal>(signal); }

void VoiceSystem::SetSource(std::unique_ptr<VoiceSource> source) {
  // A null source is ignored, because source() dereferences the pointer without a check.
  if (source) source_ = std::move(source);
}

bool VoiceSystem::UseMicrophone(const std::string& device) {
  std::string error;
  auto mic = OpenSdlMicrophone(device, settings_.sampleRate, error);
  if (!mic) {
    world_.log().Write(engine::LogLevel::Error, "voice: cannot open the microphone: " + error);
    return false;
  }
  source_ = std::move(mic);
  return true;
}

bool VoiceSystem::UseSpeakerOutput(const std::string& device) {
  std::string error;
  auto out = OpenSdlOutput(device, settings_.sampleRate, error);
  if (!out) {
    world_.log().Write(engine::LogLevel::Error, "voice: cannot open the audio output: " + error);
    return false;
  }
  output_ = std::move(out);
  return true;
}

void VoiceSystem::Add(VoiceRecorder* r) {
  // A component listed twice would be stepped twice a frame and count the same elapsed time
  // double.
  if (std::find(recorders_.begin(), recorders_.end(), r) == recorders_.end()) recorders_.push_back(r);
}
void VoiceSystem::Remove(VoiceRecorder* r) { std::erase(recorders_, r); }
void VoiceSystem::Add(VoiceSpeaker* s) {
  if (std::find(speakers_.begin(), speakers_.end(), s) == speakers_.end()) speakers_.push_back(s);
}
void VoiceSystem::Remove(VoiceSpeaker* s) { std::erase(speakers_, s); }

void VoiceSystem::OnEvent(const net::EventData& e) {
  if (e.code != kVoiceEventCode) return;
  stats_.packetsReceived++;
  const net::ValueArray* parts = e.data.isArray() ? &e.data.asArray() : nullptr;
  std::int32_t seq = 0;
  // The order of the tests matters: the elements are read only once the value is known to be an
  // array of two.
  if (!parts || parts->size() != 2 || !(*parts)[0].tryGetInt(seq) || !(*parts)[1].isBytes() ||
      (*parts)[1].asBytes().empty() || (*parts)[1].asBytes().size() > kMaxVoicePacketBytes) {
    stats_.packetsMalformed++;
    return;
  }
  bool routed = false;
  // There is no early exit, as several speakers may play the same actor; each stores its own copy
  // of the packet.
  for (VoiceSpeaker* s : speakers_)
    if (s->PlayedActor() == e.sender) {
      s->Receive(seq, (*parts)[1].asBytes());
      routed = true;
    }
  if (!routed) stats_.packetsUnrouted++;
}

void VoiceSystem::Step() {
  const double dt = world_.time().unscaledDeltaTime;
  // Iterates over a copy, so a change to `recorders_` during a step does not invalidate the loop.
  for (VoiceRecorder* r : std::vector<VoiceRecorder*>(recorders_)) r->Step(*this, dt);
  mix_.clear();
  std::vector<std::int16_t> one;
  for (VoiceSpeaker* s : speakers_) {
    one.clear();
    s->Step(*this, dt, one);
    // Speakers may yield different lengths in one step; the mix grows to the longest, with silence
    // filling the rest. Sums saturate instead of wrapping: 30000 + 10000 becomes 32767.
    if (one.size() > mix_.size()) mix_.resize(one.size(), 0);
    for (std::size_t i = 0; i < one.size(); ++i)
      mix_[i] = static_cast<std::int16_t>(std::clamp(static_cast<int>(mix_[i]) + one[i], -32768, 32767));
  }
  if (output_ && !mix_.empty()) output_->Play(mix_, settings_.sampleRate);
}

// ---- VoiceRecorder

struct VoiceRecorder::Encoder {
  OpusEncoder* enc = nullptr;
  ~Encoder() {
    if (enc) opus_encoder_destroy(enc);
  }
};

void VoiceRecorder::Reflect(engine::TypeBuilder<VoiceRecorder>& t) {
  t.field("TransmitEnabled", &VoiceRecorder::TransmitEnabled);
  t.property("transmitting", [](const VoiceRecorder& r) { return r.IsTransmitting(); });
}

// Defined here, where Encoder is complete, since unique_ptr needs the full type to delete it.
VoiceRecorder::VoiceRecorder() = default;
VoiceRecorder::~VoiceRecorder() = default;

// Dropping the leftovers and clearing `started_` makes the next Step restart the source.
// `sequence_` runs on, because a speaker still playing would reject lower numbers as late.
void VoiceRecorder::OnEnable() {
  started_ = false;
  pending_.clear();
  world().system<VoiceSystem>().Add(this);
}

void VoiceRecorder::OnDisable() {
  transmitting_ = false;
  if (auto* sys = world().findSystem<VoiceSystem>()) sys->Remove(this);
}

// The first call after enabling only restarts the source. Later calls add its samples to
// `pending_`, send each complete frame and keep the rest: with 1920-sample frames and 800 samples
// a call, the third call holds 2400, sends one frame and keeps 480.
void VoiceRecorder::Step(VoiceSystem& system, double elapsed) {
  const VoiceSettings& s = system.settings();
  if (!started_) {
    started_ = true;
    captureStart_ = world().time().unscaledTime;
    system.source().Restart();
    return;  // the source's time 0 is now
  }
  system.source().Capture(elapsed, s.sampleRate, pending_);
  const auto spf = static_cast<std::size_t>(s.SamplesPerFrame());
  std::size_t used = 0;
  auto* client = world().findSystem<net::RoomClient>();
  for (; pending_.size() - used >= spf; used += spf) {
    const std::int16_t* frame = pending_.data() + used;
    level_ = Rms(frame, spf);
    stats_.framesCaptured++;
    // Frames are consumed even when they are not sent, so switching transmission on does not
    // release old sound. The level has already been updated by then.
    if (!TransmitEnabled || !client || !client->InRoom()) {
      stats_.framesDropped++;
      transmitting_ = false;
      continue;
    }
    // Made on the first frame to be sent and kept afterwards. If creation fails, that frame is
    // dropped and the next one tries again.
    if (!encoder_) {
      int err = 0;
      auto e = std::make_unique<Encoder>();
      e->enc = opus_encoder_create(s.sampleRate, 1, OPUS_APPLICATION_VOIP, &err);
      if (err != OPUS_OK || !e->enc) {
        world().log().Write(engine::LogLevel::Error, fmt::format("voice: encoder: {}", opus_strerror(err)));
        stats_.framesDropped++;
        continue;
      }
      opus_encoder_ctl(e->enc, OPUS_SET_BITRATE(s.bitrate));
      opus_encoder_ctl(e->enc, OPUS_SET_COMPLEXITY(s.complexity));
      opus_encoder_ctl(e->enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
      opus_encoder_ctl(e->enc, OPUS_SET_INBAND_FEC(s.inbandFec ? 1 : 0));
      opus_encoder_ctl(e->enc, OPUS_SET_PACKET_LOSS_PERC(s.expectedLossPercent));
      encoder_ = std::move(e);
    }
    net::ByteArray packet(kMaxVoicePacketBytes);
    const int bytes =
        opus_encode(encoder_->enc, frame, static_cast<int>(spf), packet.data(), static_cast<opus_int32>(packet.size()));
    if (bytes <= 0) {
      stats_.framesDropped++;
      continue;
    }
    packet.resize(static_cast<std::size_t>(bytes));
    stats_.framesSent++;
    stats_.bytesSent += static_cast<std::uint64_t>(bytes);
    transmitting_ = true;
    net::RaiseEventOptions to;
    to.receivers = net::ReceiverGroup::Others;
    // The number advances only for packets handed to the client, so frames dropped above leave no
    // gap for a speaker to conceal. Sending is unreliable because a resent packet would usually
    // miss its turn.
    client->RaiseEvent(kVoiceEventCode,
                       net::Value(net::ValueArray{net::Value(sequence_++), net::Value(std::move(packet))}), to,
                       /*reliable=*/false);
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
}

// ---- VoiceSpeaker

struct VoiceSpeaker::Decoder {
  OpusDecoder* dec = nullptr;
  ~Decoder() {
    if (dec) opus_decoder_destroy(dec);
  }
};

void VoiceSpeaker::Reflect(engine::TypeBuilder<VoiceSpeaker>& t) {
  t.field("actorNumber", &VoiceSpeaker::actorNumber);
  // What a scenario reads: whether a voice plays, and how many frames arrived and played.
  t.property("playing", [](const VoiceSpeaker& s) { return s.IsPlaying(); });
  t.property("packetsReceived", [](const VoiceSpeaker& s) { return static_cast<int>(s.stats().packetsReceived); });
  t.property("framesPlayed", [](const VoiceSpeaker& s) { return static_cast<int>(s.stats().framesPlayed); });
}

VoiceSpeaker::VoiceSpeaker() = default;
VoiceSpeaker::~VoiceSpeaker() = default;

// Worked out on each call, so a change of the view's owner applies from the next packet.
int VoiceSpeaker::PlayedActor() const {
  if (actorNumber > 0) return actorNumber;
  auto* view = gameObject().GetComponent<net::NetworkView>();
  return view ? view->OwnerActorNr() : 0;
}

void VoiceSpeaker::OnEnable() { world().system<VoiceSystem>().Add(this); }

void VoiceSpeaker::OnDisable() {
  Stop();
  buffer_.clear();
  if (auto* sys = world().findSystem<VoiceSystem>()) sys->Remove(this);
}

// Buffered packets are kept, as they may open the next spurt. Resetting the decoder stops that
// spurt from building on the old one's sound; there is no decoder yet if nothing was ever played.
void VoiceSpeaker::Stop() {
  playing_ = false;
  missing_ = 0;
  owed_ = 0;
  level_ = 0;
  if (decoder_) opus_decoder_ctl(decoder_->dec, OPUS_RESET_STATE);
}

void VoiceSpeaker::Receive(std::int32_t sequence, const std::vector<std::uint8_t>& packet) {
  stats_.packetsReceived++;
  // Its slot has already been played or concealed. Outside a spurt any number is accepted, because
  // Step takes `next_` from the buffer's front when it starts.
  if (playing_ && sequence < next_) {
    stats_.packetsLate++;
    return;
  }
  // Finds both the place to insert and a possible duplicate: with 5 and 7 waiting, 6 goes between
  // them.
  auto it = std::lower_bound(buffer_.begin(), buffer_.end(), sequence,
                             [](const auto& entry, std::int32_t s) { return entry.first < s; });
  if (it != buffer_.end() && it->first == sequence) return;  // a duplicate
  buffer_.insert(it, {sequence, packet});
  // The lowest number gives way, which can be the packet just inserted.
  if (buffer_.size() > kMaxBufferedPackets) {
    buffer_.erase(buffer_.begin());
    stats_.packetsDropped++;
  }
}

void VoiceSpeaker::Step(VoiceSystem& system, double elapsed, std::vector<std::int16_t>& out) {
  const VoiceSettings& s = system.settings();
  if (!playing_) {
    if (static_cast<int>(buffer_.size()) < s.jitterFrames) return;
    playing_ = true;
    next_ = buffer_.front().first;
    owed_ = 0;
    missing_ = 0;
    // Exactly one frame is due at the start, however long the world's frame was.
    elapsed = s.FrameSeconds();  // the spurt's first frame goes out now
  }
  if (!decoder_) {
    int err = 0;
    auto d = std::make_unique<Decoder>();
    d->dec = opus_decoder_create(s.sampleRate, 1, &err);
    if (err != OPUS_OK || !d->dec) {
      world().log().Write(engine::LogLevel::Error, fmt::format("voice: decoder: {}", opus_strerror(err)));
      // Emptying the buffer makes the speaker wait for `jitterFrames` new packets before it tries
      // again.
      buffer_.clear();
      Stop();
      return;
    }
    decoder_ = std::move(d);
  }
  const int spf = s.SamplesPerFrame();
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(spf));
  owed_ += elapsed;
  // A long step plays several frames: 100 ms at 40 ms a frame gives two and leaves 20 ms owed. The
  // tolerance keeps rounding from delaying a frame that is just due.
  while (playing_ && owed_ + 1e-9 >= s.FrameSeconds()) {
    owed_ -= s.FrameSeconds();
    while (!buffer_.empty() && buffer_.front().first < next_) buffer_.erase(buffer_.begin());
    int n = 0;
    if (!buffer_.empty() && buffer_.front().first == next_) {
      const auto& p = buffer_.front().second;
      n = opus_decode(decoder_->dec, p.data(), static_cast<opus_int32>(p.size()), pcm.data(), spf, 0);
      buffer_.erase(buffer_.begin());
      missing_ = 0;
    } else {
      // Counts misses in a row, as a packet that arrives sets it back to 0. With a limit of 3,
      // three frames are filled in and the fourth miss ends the spurt.
      if (++missing_ > s.maxConcealedFrames) {
        Stop();  // the talker went quiet (or the link did); wait for the next spurt
        break;
      }
      // If 7 is missing and 8 is here, 8 may carry a coarse copy of 7, which the final argument 1
      // asks for. Packet 8 stays buffered and is decoded normally on the next turn.
      if (!buffer_.empty() && buffer_.front().first == next_ + 1 && s.inbandFec) {
        const auto& p = buffer_.front().second;
        n = opus_decode(decoder_->dec, p.data(), static_cast<opus_int32>(p.size()), pcm.data(), spf, 1);
        stats_.framesRecovered++;
      } else {
        // A null packet makes Opus extrapolate from what it decoded before.
        n = opus_decode(decoder_->dec, nullptr, 0, pcm.data(), spf, 0);
        stats_.framesConcealed++;
      }
    }
    // Advances before the result is checked, so a packet that fails to decode uses up its slot
    // instead of stalling the stream.
    ++next_;
    if (n <= 0) continue;  // a broken packet: nothing to play for that frame
    level_ = Rms(pcm.data(), static_cast<std::size_t>(n));
    stats_.framesPlayed++;
    out.insert(out.end(), pcm.begin(), pcm.begin() + n);
    if (keepSamples) {
      samples_.insert(samples_.end(), pcm.begin(), pcm.begin() + n);
      frameTimes_.push_back(world().time().unscaledTime);
    }
  }
}

}  // namespace services
