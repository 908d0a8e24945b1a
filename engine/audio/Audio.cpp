/*
 * Tracks which sounds are playing and how far along they are, and logs each start as an event. A
 * sound started on a source becomes a voice of that source; one started at a point becomes a voice
 * of the world's audio system. Either way an event goes to Record, which stamps it with time and
 * frame. At each FrameStart the system advances the voices by the world's deltaTime and drops the
 * finished ones. Clips, master volume and the global pause belong to that system, so they are
 * shared by the whole world.
 */
#include "engine/audio/Audio.h"

#include <algorithm>
#include <cmath>

#include "engine/core/Log.h"
#include "engine/core/Time.h"

namespace engine {

namespace {
// A voice ends when its position is within this much of the clip's end (frame steps do not
// add up exactly in floating point).
constexpr float kEndSlack = 1e-4f;
}  // namespace

// ---- clips

const AudioClip* AudioClip::Create(std::string_view name, float lengthSeconds) {
  return World::Current().system<AudioSystem>().RegisterClip(name, lengthSeconds);
}

const AudioClip* AudioClip::Find(std::string_view name) {
  return World::Current().system<AudioSystem>().FindClip(name);
}

// ---- source

void AudioSource::Reflect(TypeBuilder<AudioSource>& t) {
  // By name: a clip of the world's audio system ("" for none).
  t.property(
      "clip", [](const AudioSource& s) { return s.clip ? s.clip->name() : std::string(); },
      [](AudioSource& s, std::string name, std::string* error) {
        // Only the empty name clears the clip; an unknown name fails and leaves the current one in
        // place.
        if (name.empty()) {
          s.clip = nullptr;
          return true;
        }
        const AudioClip* c = s.world().system<AudioSystem>().FindClip(name);
        if (!c) {
          if (error) *error = "no audio clip \"" + name + "\"";
          return false;
        }
        s.clip = c;
        return true;
      });
  t.property("volume", &AudioSource::volume, &AudioSource::setVolume);
  t.field("pitch", &AudioSource::pitch);
  t.field("loop", &AudioSource::loop);
  t.field("playOnAwake", &AudioSource::playOnAwake);
  t.field("mute", &AudioSource::mute);
  t.field("spatialBlend", &AudioSource::spatialBlend);
  t.field("minDistance", &AudioSource::minDistance);
  t.field("maxDistance", &AudioSource::maxDistance);
  t.property("isPlaying", [](const AudioSource& s) { return s.isPlaying(); });
  t.property("time", [](const AudioSource& s) { return s.time(); });
  t.method("Play", &AudioSource::Play);
  t.method("Stop", &AudioSource::Stop);
  t.method("Pause", &AudioSource::Pause);
  t.method("UnPause", &AudioSource::UnPause);
}

bool AudioSource::canPlay(const char* op) {
  if (isActiveAndEnabled()) return true;
  Debug::LogWarningf("AudioSource {}: {} ignored, the source is disabled or inactive", gameObject().name(), op);
  return false;
}

// A snapshot of the settings, so later changes to the source don't alter the event. Master volume
// isn't applied to it.
AudioEvent AudioSource::event(AudioEvent::Kind kind, const AudioClip& c, float vol) const {
  AudioEvent e;
  e.kind = kind;
  e.clip = c.name();
  e.source = &gameObject();
  e.volume = Mathf::Clamp01(vol);
  e.pitch = pitch;
  e.spatialBlend = Mathf::Clamp01(spatialBlend);
  e.minDistance = minDistance;
  e.maxDistance = maxDistance;
  e.mute = mute;
  return e;
}

void AudioSource::Play() {
  if (!canPlay("Play")) return;
  if (!clip) {
    Debug::LogWarningf("AudioSource {}: Play without a clip", gameObject().name());
    return;
  }
  // Starts over from 0 if already playing, while one-shots run on. The pitch is copied into the
  // voice, so a later change counts from the next Play; `loop` is read anew on each advance.
  main_ = Voice{clip, 0, pitch, true};
  paused_ = false;
  AudioEvent e = event(AudioEvent::Kind::Play, *clip, volume_);
  e.loop = loop;
  world().system<AudioSystem>().Record(std::move(e));
}

void AudioSource::PlayOneShot(const AudioClip* oneShot, float volumeScale) {
  if (!canPlay("PlayOneShot")) return;
  if (!oneShot) {
    Debug::LogWarningf("AudioSource {}: PlayOneShot without a clip", gameObject().name());
    return;
  }
  // Each one-shot gets its own voice, so they overlap and leave the main one alone. Volume 0.8
  // with scale 1.5 gives 1.2, which event() records as 1.
  oneShots_.push_back(Voice{oneShot, 0, pitch, true});
  world().system<AudioSystem>().Record(
      event(AudioEvent::Kind::OneShot, *oneShot, volume_ * std::max(volumeScale, 0.0f)));
}

// Lifts the pause as well. PlayOneShot doesn't, so a pause left on would hold its voice still.
void AudioSource::Stop() {
  main_ = Voice{};
  oneShots_.clear();
  paused_ = false;
}

void AudioSource::Pause() { paused_ = true; }
void AudioSource::UnPause() { paused_ = false; }

// One-shots count too, and a paused source reports false even with voices waiting.
bool AudioSource::isPlaying() const {
  if (paused_) return false;
  if (main_.active) return true;
  return std::any_of(oneShots_.begin(), oneShots_.end(), [](const Voice& v) { return v.active; });
}

bool AudioSource::advanceVoice(Voice& v, float delta, bool loop) {
  if (!v.active || !v.clip) return false;
  // Only the size of the pitch matters, so a negative one also moves the position forward.
  v.position += delta * std::fabs(v.pitch);
  const float len = v.clip->length();
  // fmod keeps the overshoot: in a 2 s clip, 1.9 plus 0.3 continues at 0.2. A looping clip of
  // length 0 goes to the other branch and ends, which avoids a division by zero.
  if (loop && len > 0) {
    if (v.position >= len) v.position = std::fmod(v.position, len);
  } else if (v.position >= len - kEndSlack) {
    v = Voice{};
    return false;
  }
  return true;
}

void AudioSource::Advance(float delta) {
  if (paused_) return;
  advanceVoice(main_, delta, loop);
  for (auto& v : oneShots_) advanceVoice(v, delta, false);
  // advanceVoice resets finished voices; removing them waits until the loop over oneShots_ is
  // done.
  std::erase_if(oneShots_, [](const Voice& v) { return !v.active; });
}

void AudioSource::OnEnable() {
  world().system<AudioSystem>().AddSource(*this);
  // Applies on each enable, not just the first, and begins at 0 because OnDisable stops the
  // source.
  if (playOnAwake && clip) Play();
}

void AudioSource::OnDisable() {
  Stop();
  if (auto* s = world().findSystem<AudioSystem>()) s->RemoveSource(*this);
}

// Needs no AudioSource: the voice lives in the system. The event's position is filled in by hand
// because Record takes it only from a source object.
void AudioSource::PlayClipAtPoint(const AudioClip* clip, Vector3 position, float volume, PointSound settings) {
  World& w = World::Current();
  if (!clip) {
    w.log().Write(LogLevel::Warning, "AudioSource.PlayClipAtPoint without a clip");
    return;
  }
  auto& sys = w.system<AudioSystem>();
  volume = Mathf::Clamp01(volume);
  sys.AddPoint({clip, position, volume, settings, 0});
  AudioEvent e;
  e.kind = AudioEvent::Kind::AtPoint;
  e.clip = clip->name();
  e.position = position;
  e.volume = volume;
  e.pitch = settings.pitch;
  e.spatialBlend = Mathf::Clamp01(settings.spatialBlend);
  e.minDistance = settings.minDistance;
  e.maxDistance = settings.maxDistance;
  sys.Record(std::move(e));
}

// ---- listener

void AudioListener::Reflect(TypeBuilder<AudioListener>& t) {
  t.property("volume", [](const AudioListener& l) { return l.world().system<AudioSystem>().masterVolume; });
  t.property("pause", [](const AudioListener& l) { return l.world().system<AudioSystem>().paused; });
}

float AudioListener::volume() { return World::Current().system<AudioSystem>().masterVolume; }
void AudioListener::setVolume(float v) { World::Current().system<AudioSystem>().masterVolume = Mathf::Clamp01(v); }
bool AudioListener::pause() { return World::Current().system<AudioSystem>().paused; }
void AudioListener::setPause(bool p) { World::Current().system<AudioSystem>().paused = p; }
void AudioListener::OnEnable() { world().system<AudioSystem>().AddListener(*this); }
void AudioListener::OnDisable() {
  if (auto* s = world().findSystem<AudioSystem>()) s->RemoveListener(*this);
}

// ---- system

AudioSystem::AudioSystem(World& w) : world_(w) {
  hook_ = w.AddHook(Phase::FrameStart, [this] { step(); });
}

// Keeps the frame hook, which captures `this`, from running on a destroyed system.
AudioSystem::~AudioSystem() { world_.RemoveHook(hook_); }

const AudioClip* AudioSystem::RegisterClip(std::string_view name, float length) {
  auto it = clips_.find(name);
  // Writing into the existing clip keeps pointers handed out earlier valid; voices already playing
  // see the new length.
  if (it != clips_.end()) {
    *it->second = AudioClip(std::string(name), length);
    return it->second.get();
  }
  return clips_.emplace(std::string(name), std::make_unique<AudioClip>(std::string(name), length)).first->second.get();
}

const AudioClip* AudioSystem::FindClip(std::string_view name) const {
  auto it = clips_.find(name);
  return it == clips_.end() ? nullptr : it->second.get();
}

// Ignores the kind of event, so Play, one-shots and sounds at a point all count.
int AudioSystem::CountPlays(std::string_view clip) const {
  return static_cast<int>(
      std::count_if(events_.begin(), events_.end(), [&](const AudioEvent& e) { return e.clip == clip; }));
}

void AudioSystem::Record(AudioEvent e) {
  // Name and position are copied now, so the event stays readable after the object moves or is
  // destroyed.
  if (GameObject* g = e.source.get()) {
    e.sourceName = g->name();
    e.position = g->transform().position();
  }
  e.time = world_.time().time;
  e.frame = world_.time().frameCount;
  events_.push_back(std::move(e));
}

void AudioSystem::AddSource(AudioSource& s) {
  // A source listed twice would advance at double speed.
  if (std::find(sources_.begin(), sources_.end(), &s) == sources_.end()) sources_.push_back(&s);
}
void AudioSystem::RemoveSource(AudioSource& s) { std::erase(sources_, &s); }
void AudioSystem::AddListener(AudioListener& l) {
  if (std::find(listeners_.begin(), listeners_.end(), &l) == listeners_.end()) listeners_.push_back(&l);
}
void AudioSystem::RemoveListener(AudioListener& l) { std::erase(listeners_, &l); }

void AudioSystem::step() {
  // Freezes all voices; sounds started meanwhile are still recorded and wait at their beginning.
  if (paused) return;
  const float dt = world_.time().deltaTime;
  // Advance raises no callbacks, so sources_ can't change under this loop.
  for (AudioSource* s : sources_) s->Advance(dt);
  // Point voices don't loop: a 3 s clip at pitch 2 is dropped after about 1.5 s.
  for (auto& p : points_) p.elapsed += dt * std::fabs(p.settings.pitch);
  std::erase_if(points_, [](const PointVoice& p) { return p.elapsed >= p.clip->length() - kEndSlack; });
}

}  // namespace engine
