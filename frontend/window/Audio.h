#pragma once
// Sound for the window: the samples of each clip, a software mixer, the bridge from the
// engine's audio model to the mixer, and the SDL output device.
//
// - SoundBank: a clip plays assets/sounds/<clip>.wav when that file exists; otherwise a sound
//   is made for it at start-up from its name (shots, steps, clicks, growls, wind, chimes, or a
//   soft tone), as long as the clip's length.
// - AudioBridge: every sound the model starts (AudioSystem::events()) becomes a voice. A
//   source's voices follow the source while it lives: volume, mute, pitch and pause, and end
//   when the model says the source stopped playing; a sound at a point plays out its clip.
//   Voices are placed relative to the listener (AudioListener, else the main camera):
//   inverse-distance attenuation between the minimum and maximum distance (full volume inside
//   the minimum distance), a left/right balance from the direction, both blended with the
//   flat sound by the spatial blend; the master volume and the listener's pause apply to all.
// - Mixer: voices of mono samples resampled to the output rate, gains ramped over each block
//   so that changes do not click.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Object.h"

namespace engine {
class World;
}

namespace frontend {

struct SoundBuffer {
  std::vector<float> samples;  // mono, -1..1
  int rate = 48000;
  double seconds() const { return rate > 0 ? static_cast<double>(samples.size()) / rate : 0; }
};

/// A sound made from a clip's name and length (see the top of this file).
SoundBuffer SynthesizeSound(std::string_view name, float lengthSeconds, int rate);

class SoundBank {
 public:
  SoundBank(std::string soundsDirectory, int rate) : dir_(std::move(soundsDirectory)), rate_(rate) {}
  /// The samples of a clip, made (or read) on first use.
  const SoundBuffer& Get(const std::string& clip, float lengthSeconds);

 private:
  std::string dir_;
  int rate_;
  std::map<std::string, std::unique_ptr<SoundBuffer>, std::less<>> sounds_;
};

class Mixer {
 public:
  explicit Mixer(int rate = 48000) : rate_(rate) {}
  int rate() const { return rate_; }

  /// A new voice at the start of the sound; returns its id.
  int Add(const SoundBuffer& sound, bool loop);
  /// Gains of the left and right channel, playback speed (1 = as recorded), held or not.
  void Set(int voice, float left, float right, float speed, bool held);
  void Stop(int voice);
  bool Playing(int voice) const;
  int voiceCount() const { return static_cast<int>(voices_.size()); }

  /// Adds `frames` stereo frames (interleaved left, right) of every voice to `out`, then drops
  /// the voices that ended.
  void Mix(float* out, int frames);

 private:
  struct Voice {
    const SoundBuffer* sound;
    double position = 0;  // in samples of the sound
    bool loop = false;
    float left = 0, right = 0, speed = 1;
    float curLeft = 0, curRight = 0;
    bool held = false, started = false, done = false;
  };
  int rate_;
  int nextId_ = 1;
  std::map<int, Voice> voices_;
};

/// Gains (left, right) of a sound at `offset` from the listener in the listener's own space
/// (x right), with the source's settings; see the top of this file.
void SpatialGains(engine::Vector3 offset, float spatialBlend, float minDistance, float maxDistance, float& left,
                  float& right);

class AudioBridge {
 public:
  AudioBridge(SoundBank& bank, Mixer& mixer) : bank_(bank), mixer_(mixer) {}
  /// Starts the voices of the sounds the model started since the last call and updates every
  /// voice from the model.
  void Update(engine::World& world);
  int activeVoices() const { return static_cast<int>(voices_.size()); }

 private:
  struct Tracked {
    int voice;
    int kind;  // engine::AudioEvent::Kind
    engine::Ref<engine::GameObject> source;
    std::string clip;
    float volume;
    float pitch;
    engine::Vector3 position;
    float blend, minDistance, maxDistance;
    bool mute;
  };
  SoundBank& bank_;
  Mixer& mixer_;
  std::size_t seen_ = 0;
  std::vector<Tracked> voices_;
};

/// The sound card, through SDL (SDL_AUDIODRIVER chooses the driver; "dummy" has none).
class AudioOutput {
 public:
  AudioOutput() = default;
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  /// Opens the default device for 48 kHz stereo; false with `error` set.
  bool Open(std::string* error);
  bool open() const { return device_ != 0; }
  int rate() const { return rate_; }
  /// Mixes and queues enough to stay `ahead` seconds in front of the device.
  void Pump(Mixer& mixer, double ahead = 0.06);
  void SetPaused(bool paused);

 private:
  std::uint32_t device_ = 0;
  bool subsystem_ = false;
  int rate_ = 48000;
  std::vector<float> block_;
};

}  // namespace frontend
