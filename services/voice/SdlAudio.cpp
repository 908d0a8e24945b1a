// The microphone and the loudspeaker through SDL audio; the only file of the services that
// includes SDL.

#include <SDL.h>

#include <algorithm>
#include <mutex>

#include <fmt/core.h>

#include "services/voice/Voice.h"

namespace services {

namespace {

// Keeps SDL's audio subsystem up while a device of ours is open.
struct AudioSubsystem {
  bool ok = false;
  std::string error;
  // The outcome stays in `ok`, and SDL's message is copied at once because later SDL calls may
  // replace it; Open of either device reports it.
  AudioSubsystem() {
    ok = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (!ok) error = SDL_GetError();
  }
  // SDL counts subsystem starts, so closing the microphone leaves audio running for the
  // loudspeaker.
  ~AudioSubsystem() {
    if (ok) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  AudioSubsystem(const AudioSubsystem&) = delete;
  AudioSubsystem& operator=(const AudioSubsystem&) = delete;
};

// Describes 16-bit mono sound in the machine's byte order. A null callback makes the device work
// through SDL's queue instead. A block of 512 samples lasts about 10.7 ms at 48000 Hz.
SDL_AudioSpec Spec(int rate, SDL_AudioCallback callback, void* user) {
  SDL_AudioSpec s{};
  s.freq = rate;
  s.format = AUDIO_S16SYS;
  s.channels = 1;
  s.samples = 512;
  s.callback = callback;
  s.userdata = user;
  return s;
}

class SdlMicrophone : public VoiceSource {
 public:
  bool Open(const std::string& device, int rate, std::string& error) {
    if (!sdl_.ok) {
      error = sdl_.error;
      return false;
    }
    // OnAudio derives its cap from `rate_`, so it is set before the device can call back.
    rate_ = rate;
    SDL_AudioSpec want = Spec(rate, &SdlMicrophone::OnAudio, this), have{};
    // The final 0 permits no deviation from `want`: SDL converts where the hardware differs, so
    // `have` needs no check.
    id_ = SDL_OpenAudioDevice(device.empty() ? nullptr : device.c_str(), 1, &want, &have, 0);
    if (id_ == 0) {
      error = SDL_GetError();
      return false;
    }
    SDL_PauseAudioDevice(id_, 0);
    return true;
  }
  // Closing ends the callbacks before the mutex and buffer they use are destroyed; `sdl_` is
  // declared first and so goes last.
  ~SdlMicrophone() override {
    if (id_) SDL_CloseAudioDevice(id_);
  }
  // Elapsed time and rate are ignored: the caller gets whatever arrived since the last call, at
  // the rate given to Open.
  void Capture(double, int, std::vector<std::int16_t>& out) override {
    std::lock_guard lock(mutex_);
    out.insert(out.end(), captured_.begin(), captured_.end());
    captured_.clear();
  }
  void Restart() override {
    std::lock_guard lock(mutex_);
    captured_.clear();
  }
  const char* Name() const override { return "microphone"; }

 private:
  // SDL's audio thread.
  static void OnAudio(void* user, Uint8* stream, int len) {
    auto* self = static_cast<SdlMicrophone*>(user);
    const auto* samples = reinterpret_cast<const std::int16_t*>(stream);
    std::lock_guard lock(self->mutex_);
    self->captured_.insert(self->captured_.end(), samples, samples + len / 2);
    // Nobody reading (a stalled frame): keep the last two seconds only.
    const std::size_t cap = static_cast<std::size_t>(self->rate_) * 2;
    // At 48000 Hz the cap is 96000 samples, and the oldest are erased first.
    if (self->captured_.size() > cap)
      self->captured_.erase(self->captured_.begin(), self->captured_.end() - static_cast<std::ptrdiff_t>(cap));
  }

  AudioSubsystem sdl_;
  SDL_AudioDeviceID id_ = 0;
  int rate_ = 48000;
  std::mutex mutex_;
  std::vector<std::int16_t> captured_;
};

class SdlOutput : public VoiceOutput {
 public:
  bool Open(const std::string& device, int rate, std::string& error) {
    if (!sdl_.ok) {
      error = sdl_.error;
      return false;
    }
    SDL_AudioSpec want = Spec(rate, nullptr, nullptr), have{};
    id_ = SDL_OpenAudioDevice(device.empty() ? nullptr : device.c_str(), 0, &want, &have, 0);
    if (id_ == 0) {
      error = SDL_GetError();
      return false;
    }
    SDL_PauseAudioDevice(id_, 0);
    return true;
  }
  ~SdlOutput() override {
    if (id_) SDL_CloseAudioDevice(id_);
  }
  // The queue is measured in bytes: at 48000 Hz the limit is 12000 samples of two bytes, 24000.
  // Past it the whole mix of this call is dropped.
  void Play(const std::vector<std::int16_t>& mixed, int rate) override {
    // More than a quarter of a second queued: the device fell behind; drop rather than delay.
    if (SDL_GetQueuedAudioSize(id_) > static_cast<Uint32>(rate / 4 * 2)) return;
    SDL_QueueAudio(id_, mixed.data(), static_cast<Uint32>(mixed.size() * sizeof(std::int16_t)));
  }

 private:
  AudioSubsystem sdl_;
  SDL_AudioDeviceID id_ = 0;
};

}  // namespace

std::unique_ptr<VoiceSource> OpenSdlMicrophone(const std::string& device, int sampleRate, std::string& error) {
  auto mic = std::make_unique<SdlMicrophone>();
  // On failure `mic` is destroyed here with its id still 0, so no device is closed.
  if (!mic->Open(device, sampleRate, error)) return nullptr;
  return mic;
}

std::unique_ptr<VoiceOutput> OpenSdlOutput(const std::string& device, int sampleRate, std::string& error) {
  auto out = std::make_unique<SdlOutput>();
  if (!out->Open(device, sampleRate, error)) return nullptr;
  return out;
}

}  // namespace services
