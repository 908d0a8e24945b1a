/*
 * Turns the audio system's event log into sound on an SDL device. SoundBank supplies one mono
 * buffer per clip, from a WAV file or synthesised; AudioBridge::Update starts a mixer voice for
 * each new event and then refreshes the gains of the voices it tracks; AudioOutput::Pump has the
 * Mixer render just enough stereo to keep the device's queue filled. Voices point into the bank's
 * buffers without owning them, so the bank must outlive the voices playing from it.
 */
#include "frontend/window/Audio.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "engine/audio/Audio.h"
#include "engine/core/World.h"
#include "engine/render/Camera.h"

namespace frontend {

using engine::Vector3;

// ---- synthesis

namespace {

constexpr float kTwoPi = 2.0f * engine::Mathf::PI;

// Xorshift generator scaled to -1..1. The state must not start at zero, because zero maps to
// itself and the output would stay at -1; the caller sets the lowest bit of the seed for this.
struct Noise {
  std::uint32_t s;
  float next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return static_cast<float>(s) / 4294967295.0f * 2.0f - 1.0f;
  }
};

// Matches parts of words too, so "campfire" contains "fire".
bool has(const std::string& n, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (n.find(w) != std::string::npos) return true;
  return false;
}

}  // namespace

// Builds the sound sample by sample from a recipe picked by words in the lowercased name. A hash
// of that name seeds the noise and sets the fallback pitch, so the same name, length and rate give
// the same samples each time.
SoundBuffer SynthesizeSound(std::string_view name, float lengthSeconds, int rate) {
  std::string n(name);
  std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::uint32_t h = 2166136261u;
  for (unsigned char c : n) h = (h ^ c) * 16777619u;
  Noise noise{h | 1u};

  // Non-finite lengths are replaced first, since a NaN would pass through clamp and make the
  // sample count below meaningless.
  const float len = std::clamp(std::isfinite(lengthSeconds) ? lengthSeconds : 0.5f, 0.05f, 20.0f);
  SoundBuffer b;
  b.rate = rate;
  b.samples.resize(static_cast<std::size_t>(len * static_cast<float>(rate)));
  const float fr = static_cast<float>(rate);
  // Declared outside the loop because each filter step builds on the previous sample's value.
  float lp = 0, lp2 = 0;  // one-pole filters
  for (std::size_t i = 0; i < b.samples.size(); ++i) {
    const float t = static_cast<float>(i) / fr;
    const float u = t / len;  // 0..1 through the sound
    float s = 0;
    // The first matching branch wins, so the order matters: "gun_reload" sounds as a shot, not as
    // a reload.
    if (has(n, {"shot", "gun", "fire", "rifle", "pistol", "bang", "shoot"})) {
      const float e = std::exp(-t * 18.0f);
      lp += (noise.next() - lp) * 0.35f;
      s = (lp * 0.9f + std::sin(kTwoPi * 70.0f * t) * std::exp(-t * 30.0f)) * e;
    } else if (has(n, {"step", "foot", "walk", "run"})) {
      const float period = 0.4f;
      // Time restarts every 0.4 s, which repeats the thud: at t = 1.0 the step is 0.2 s old.
      const float tt = std::fmod(t, period);
      lp += (noise.next() - lp) * 0.08f;
      s = (lp * 2.0f + std::sin(kTwoPi * 90.0f * tt) * 0.5f) * std::exp(-tt * 25.0f);
    } else if (has(n, {"click", "button", "ui", "tap", "select"})) {
      s = std::sin(kTwoPi * 1100.0f * t) * std::exp(-t * 60.0f);
    } else if (has(n, {"reload", "clip", "ammo"})) {
      const float tt = std::fmod(t, 0.25f);
      s = (noise.next() * 0.6f + std::sin(kTwoPi * 2400.0f * tt) * 0.4f) * std::exp(-tt * 80.0f);
    } else if (has(n, {"roar", "growl", "creature", "ruzezuv", "beast", "howl", "monster"})) {
      const float f = 70.0f + 25.0f * std::sin(kTwoPi * 5.0f * t);
      const float saw = 2.0f * std::fmod(f * t, 1.0f) - 1.0f;
      lp += (saw + noise.next() * 0.4f - lp) * 0.1f;
      // The half sine over u swells and fades once across the whole sound, whatever its length.
      s = lp * std::sin(engine::Mathf::PI * u) * 1.6f;
    } else if (has(n, {"wind", "ambient", "ambience", "forest", "night", "rain", "music", "loop"})) {
      lp += (noise.next() - lp) * 0.02f;
      // A second filter in series leaves little but low rumble, and the factor 6 below makes up
      // for the lost level.
      lp2 += (lp - lp2) * 0.05f;
      s = lp2 * 6.0f * (0.7f + 0.3f * std::sin(kTwoPi * 0.13f * t));
    } else if (has(n, {"hit", "hurt", "damage", "pain", "punch"})) {
      lp += (noise.next() - lp) * 0.2f;
      s = (lp + std::sin(kTwoPi * 160.0f * t) * 0.6f) * std::exp(-t * 14.0f);
    } else if (has(n, {"coin", "reward", "pickup", "pick", "collect", "win", "success", "buy"})) {
      const float f = t < 0.09f ? 988.0f : 1319.0f;
      s = std::sin(kTwoPi * f * t) * std::exp(-std::fmod(t, 0.09f) * 12.0f) * 0.7f;
    } else {
      // Unknown names get a steady tone between 220 and 659 Hz chosen by the hash.
      const float f = 220.0f + static_cast<float>(h % 440u);
      s = std::sin(kTwoPi * f * t) * 0.4f * std::min(1.0f, t * 50.0f) * std::exp(-t * 3.0f);
    }
    // Short fades at both ends so that no sound starts or stops with a click.
    const float edge = std::min({1.0f, t * 400.0f, (len - t) * 400.0f});
    // The fade factor reaches 1 after 1/400 s, which is 120 samples at 48 kHz. The clamp holds the
    // louder recipes within -1..1.
    b.samples[i] = std::clamp(s * 0.8f * edge, -1.0f, 1.0f);
  }
  return b;
}

// Buffers are cached by clip name alone, so the length given on the first request stays in force
// for a synthesised clip. Each buffer has its own allocation, so the returned reference survives
// later additions to the map.
const SoundBuffer& SoundBank::Get(const std::string& clip, float lengthSeconds) {
  auto it = sounds_.find(clip);
  if (it != sounds_.end()) return *it->second;
  auto buffer = std::make_unique<SoundBuffer>();
  bool loaded = false;
  // An empty name, one containing ".." or one starting with a slash is not looked up on disk and
  // goes straight to synthesis.
  const bool safeName = !clip.empty() && clip.find("..") == std::string::npos && clip.front() != '/';
  const std::string path = dir_ + "/" + clip + ".wav";
  std::error_code ec;
  if (safeName && std::filesystem::is_regular_file(path, ec)) {
    SDL_AudioSpec spec;
    Uint8* data = nullptr;
    Uint32 len = 0;
    if (SDL_LoadWAV(path.c_str(), &spec, &data, &len)) {
      SDL_AudioCVT cvt;
      if (SDL_BuildAudioCVT(&cvt, spec.format, spec.channels, spec.freq, AUDIO_F32SYS, 1, rate_) >= 0) {
        // SDL converts in place and may need more room than the input on the way, hence len times
        // len_mult.
        std::vector<Uint8> work(static_cast<std::size_t>(len) * static_cast<std::size_t>(cvt.len_mult));
        std::copy(data, data + len, work.begin());
        cvt.buf = work.data();
        cvt.len = static_cast<int>(len);
        // When needed is 0 the data is already mono float at the right rate; len_cvt is set only
        // by a conversion, so the plain length is used then.
        if (cvt.needed == 0 || SDL_ConvertAudio(&cvt) == 0) {
          const int bytes = cvt.needed ? cvt.len_cvt : static_cast<int>(len);
          const auto* f = reinterpret_cast<const float*>(work.data());
          buffer->samples.assign(f, f + bytes / static_cast<int>(sizeof(float)));
          buffer->rate = rate_;
          loaded = true;
        }
      }
      SDL_FreeWAV(data);
    }
  }
  // A missing file, a failed load and a failed conversion all end here, so a caller gets a buffer
  // in every case.
  if (!loaded) *buffer = SynthesizeSound(clip, lengthSeconds, rate_);
  return *sounds_.emplace(clip, std::move(buffer)).first->second;
}

// ---- mixer

int Mixer::Add(const SoundBuffer& sound, bool loop) {
  // Ids count up and are not handed out again after a voice ends, so an old id can't reach a newer
  // voice.
  const int id = nextId_++;
  Voice v{&sound};
  v.loop = loop;
  voices_.emplace(id, v);
  return id;
}

// An unknown id is ignored, as the voice may have played out since the caller last looked. Speed
// is kept at zero or above because Mix only steps forward and would otherwise index before the
// first sample.
void Mixer::Set(int id, float left, float right, float speed, bool held) {
  auto it = voices_.find(id);
  if (it == voices_.end()) return;
  Voice& v = it->second;
  v.left = std::max(left, 0.0f);
  v.right = std::max(right, 0.0f);
  v.speed = std::max(speed, 0.0f);
  v.held = held;
  if (!v.started) {  // the first gains apply at once
    v.curLeft = v.left;
    v.curRight = v.right;
    v.started = true;
  }
}

void Mixer::Stop(int id) { voices_.erase(id); }

bool Mixer::Playing(int id) const { return voices_.count(id) != 0; }

// Adds the voices to out, which must hold 2 * frames floats and be cleared by the caller.
void Mixer::Mix(float* out, int frames) {
  if (frames <= 0) return;
  for (auto it = voices_.begin(); it != voices_.end();) {
    Voice& v = it->second;
    const std::vector<float>& s = v.sound->samples;
    // Source samples per output frame: a 44100 Hz sound on a 48000 Hz output at speed 1 steps by
    // 0.91875.
    const double step = static_cast<double>(v.speed) * v.sound->rate / rate_;
    // Gains move to their targets in equal steps across the block, since a sudden jump would be
    // heard as a click.
    const float dl = (v.left - v.curLeft) / static_cast<float>(frames);
    const float dr = (v.right - v.curRight) / static_cast<float>(frames);
    // Has to come before the loop, which would otherwise take fmod by zero and read s[0] of an
    // empty buffer.
    if (s.empty()) v.done = true;
    for (int i = 0; i < frames && !v.done && !v.held; ++i) {
      if (v.position >= static_cast<double>(s.size())) {
        if (!v.loop) {
          v.done = true;
          break;
        }
        // fmod keeps the fraction, so a loop stays in time: position 100.4 in 100 samples
        // continues at 0.4.
        v.position = std::fmod(v.position, static_cast<double>(s.size()));
      }
      const auto k = static_cast<std::size_t>(v.position);
      const float frac = static_cast<float>(v.position - static_cast<double>(k));
      // The last sample blends into the first when looping, and into silence when not.
      const float next = k + 1 < s.size() ? s[k + 1] : (v.loop ? s[0] : 0.0f);
      const float x = s[k] + (next - s[k]) * frac;
      v.curLeft += dl;
      v.curRight += dr;
      out[2 * i] += x * v.curLeft;
      out[2 * i + 1] += x * v.curRight;
      v.position += step;
    }
    // Landing exactly on the targets removes rounding drift, and lets a held voice take its new
    // gains although it played nothing.
    v.curLeft = v.left;
    v.curRight = v.right;
    // Erasing a finished voice is what makes Playing return false, which tells the bridge to
    // forget it.
    it = v.done ? voices_.erase(it) : std::next(it);
  }
}

// ---- bridge

void SpatialGains(Vector3 offset, float blend, float minDistance, float maxDistance, float& left, float& right) {
  // Blend 0 gives both ears 1 whatever the distance, and blend 1 gives the fully positioned gains.
  blend = engine::Mathf::Clamp01(blend);
  const float d = offset.magnitude();
  // lo is kept above zero and hi no lower than lo, because std::clamp requires ordered bounds.
  const float lo = std::max(minDistance, 1e-3f), hi = std::max(maxDistance, lo);
  // Full level up to lo, then inverse to distance: with lo 1, a sound 4 away gets 0.25. Past hi it
  // stays at lo / hi and does not fall to silence.
  const float att = lo / std::clamp(d, lo, hi);
  const float pan = d > 1e-4f ? engine::Mathf::Clamp(offset.x / d, -1.0f, 1.0f) : 0.0f;
  // Panning only lowers the far ear: pan 0.6 gives left 0.4 and right 1, each times att.
  const float l3 = att * std::min(1.0f, 1.0f - pan), r3 = att * std::min(1.0f, 1.0f + pan);
  left = (1 - blend) + blend * l3;
  right = (1 - blend) + blend * r3;
}

// New events are turned into voices first, then every tracked voice is refreshed, so a new voice
// gets its gains in the same call, before it is mixed.
void AudioBridge::Update(engine::World& world) {
  engine::WorldScope scope(world);
  auto* sys = world.findSystem<engine::AudioSystem>();
  if (!sys) {
    for (auto& t : voices_) mixer_.Stop(t.voice);
    voices_.clear();
    return;
  }
  const auto& events = sys->events();
  if (seen_ > events.size()) seen_ = 0;  // the log was cleared
  // seen_ lasts between calls, so an event already handled does not start a second voice.
  for (; seen_ < events.size(); ++seen_) {
    const engine::AudioEvent& e = events[seen_];
    const engine::AudioClip* clip = sys->FindClip(e.clip);
    const float length = clip ? clip->length() : 1.0f;
    if (e.kind == engine::AudioEvent::Kind::Play)  // a restart ends the source's earlier play
      for (auto it = voices_.begin(); it != voices_.end();) {
        // Only an earlier Play of the same clip on the same source is cut; voices of other kinds
        // overlap and ring out.
        if (it->kind == static_cast<int>(engine::AudioEvent::Kind::Play) && it->source == e.source.get() &&
            it->clip == e.clip) {
          mixer_.Stop(it->voice);
          it = voices_.erase(it);
        } else {
          ++it;
        }
      }
    Tracked t;
    t.voice = mixer_.Add(bank_.Get(e.clip, length), e.loop);
    t.kind = static_cast<int>(e.kind);
    t.source = e.source;
    t.clip = e.clip;
    t.volume = e.volume;
    t.pitch = e.pitch;
    t.position = e.position;
    t.blend = e.spatialBlend;
    t.minDistance = e.minDistance;
    t.maxDistance = e.maxDistance;
    t.mute = e.mute;
    voices_.push_back(t);
  }

  // The listener: its transform, else the main camera's.
  const engine::Transform* ear = nullptr;
  if (auto* l = sys->listener())
    ear = &l->transform();
  else if (auto* cam = engine::Camera::main())
    ear = &cam->transform();
  const float master = engine::Mathf::Clamp01(sys->masterVolume);

  for (auto it = voices_.begin(); it != voices_.end();) {
    Tracked& t = *it;
    engine::AudioSource* src = nullptr;
    const bool fromSource = t.kind != static_cast<int>(engine::AudioEvent::Kind::AtPoint);
    if (fromSource) {
      // The object may carry several sources: the first is the fallback, and one whose clip has
      // the event's name replaces it.
      if (engine::GameObject* g = t.source.get())
        for (auto* s : g->GetComponents<engine::AudioSource>())
          if (!src || (s->clip && s->clip->name() == t.clip)) src = s;
      if (!src || !src->isPlaying()) {
        // Held by a pause, a source keeps its voices; stopped, destroyed or finished, it ends them.
        if (!src || !src->isPaused()) {
          mixer_.Stop(t.voice);
          it = voices_.erase(it);
          continue;
        }
      }
    }
    // The mixer drops a voice that isn't looped once its samples run out, so the tracking entry
    // goes too.
    if (!mixer_.Playing(t.voice)) {
      it = voices_.erase(it);
      continue;
    }
    // The event's values are the starting point, and for a voice at a fixed point they are final.
    float volume = t.volume, pitch = t.pitch, blend = t.blend, lo = t.minDistance, hi = t.maxDistance;
    bool mute = t.mute, held = sys->paused;
    Vector3 pos = t.position;
    if (src) {
      // Only a Play follows later changes of the source's volume and pitch; other kinds keep those
      // their event recorded.
      if (t.kind == static_cast<int>(engine::AudioEvent::Kind::Play)) {
        volume = src->volume();
        pitch = src->pitch;
      }
      blend = src->spatialBlend;
      lo = src->minDistance;
      hi = src->maxDistance;
      mute = src->mute;
      held = held || src->isPaused();
      pos = src->transform().position();
    }
    float left = 1, right = 1;
    if (ear) {
      // Rotated into the listener's own axes, because SpatialGains reads x as left and right.
      const Vector3 local = engine::Quaternion::Inverse(ear->rotation()) * (pos - ear->position());
      SpatialGains(local, blend, lo, hi, left, right);
    }
    const float g = mute ? 0.0f : volume * master;
    // A negative pitch plays forwards at the same speed, since the mixer has no reverse.
    mixer_.Set(t.voice, left * g, right * g, std::fabs(pitch), held);
    ++it;
  }
}

// ---- output

AudioOutput::~AudioOutput() {
  // The device is closed before its subsystem is shut down.
  if (device_) SDL_CloseAudioDevice(device_);
  if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool AudioOutput::Open(std::string* error) {
  // subsystem_ is remembered apart from the device, so a retry after a failed open does not
  // initialise SDL audio twice and the destructor quits it once.
  if (!subsystem_) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      if (error) *error = SDL_GetError();
      return false;
    }
    subsystem_ = true;
  }
  // Zeroing leaves the callback null, which SDL requires for a device fed by SDL_QueueAudio.
  SDL_AudioSpec want{}, have{};
  want.freq = 48000;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 1024;
  // With no changes allowed, SDL converts for the hardware itself, so the mixer can count on
  // stereo float.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (!device_) {
    if (error) *error = SDL_GetError();
    return false;
  }
  rate_ = have.freq;
  // SDL opens a device paused, so it has to be started.
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

// Tops the queue up to `ahead` seconds. A larger value guards against gaps when calls come late,
// but gain changes are heard later.
void AudioOutput::Pump(Mixer& mixer, double ahead) {
  if (!device_) return;
  // Bytes to seconds: 38400 bytes are 4800 stereo frames, 0.1 s at 48 kHz, so with ahead 0.15 the
  // next line asks for 2400 frames.
  const double queued = static_cast<double>(SDL_GetQueuedAudioSize(device_)) / (sizeof(float) * 2) / rate_;
  const int frames = static_cast<int>((ahead - queued) * rate_);
  if (frames <= 0) return;
  // Cleared each time because Mix adds to what is there.
  block_.assign(static_cast<std::size_t>(frames) * 2, 0.0f);
  mixer.Mix(block_.data(), frames);
  // Several voices together can go past full scale.
  for (float& s : block_) s = std::clamp(s, -1.0f, 1.0f);
  SDL_QueueAudio(device_, block_.data(), static_cast<Uint32>(block_.size() * sizeof(float)));
}

// A paused device keeps its queue, so Pump soon finds it full and the voices stop advancing until
// playback resumes.
void AudioOutput::SetPaused(bool paused) {
  if (device_) SDL_PauseAudioDevice(device_, paused ? 1 : 0);
}

}  // namespace frontend
