#pragma once
// Audio model: clips by name, sources, the listener and one-shot positional sounds, as
// observable state. Nothing is mixed here; the desktop front end plays what the log and the
// playing voices say, and tests read them.
//
// Rules
// - A clip is a name and a length in seconds, registered per world (AudioClip::Create); an
//   unknown name finds nothing.
// - A source plays only while it is enabled on an active object (otherwise Play is ignored with
//   a warning). Play() restarts its clip from the start; PlayOneShot adds a voice without
//   touching the clip; disabling the source or Stop() ends every voice it has.
// - Playing voices advance at the start of each frame by the scaled frame time x |pitch|
//   (a pitch of 0 holds them), except while paused (Pause(), or AudioListener::setPause(true)).
//   A non-looping voice ends once its position reaches the clip length; a looping one wraps.
//   isPlaying() is true while any voice of the source plays (a paused source is not playing).
// - playOnAwake sources start their clip each time they are enabled.
// - Every start of a sound (Play, PlayOneShot, PlayClipAtPoint, playOnAwake) is appended to
//   the world's audio log (AudioSystem::events()) with the clip, the source object, the
//   position, the volume (clamped to 0..1, times the one-shot scale), pitch, blend, distances,
//   loop and mute flags and the time. Muted sources still play and are logged (muted).
// - PlayClipAtPoint creates no object: the system keeps the positional voice until its clip
//   length has passed (pointVoices()).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"
#include "engine/core/World.h"

namespace engine {

class AudioClip {
 public:
  AudioClip(std::string name, float length) : name_(std::move(name)), length_(length > 0 ? length : 0) {}
  const std::string& name() const { return name_; }
  /// Length in seconds.
  float length() const { return length_; }

  /// Registers a clip in the current world (or updates the length of a known one).
  static const AudioClip* Create(std::string_view name, float lengthSeconds);
  /// A clip of the current world by name, or null.
  static const AudioClip* Find(std::string_view name);

 private:
  std::string name_;
  float length_;
};

/// Settings of a one-shot positional sound.
struct PointSound {
  float spatialBlend = 1;  // 0 = flat 2D, 1 = full 3D
  float pitch = 1;
  float minDistance = 1;
  float maxDistance = 500;
};

struct AudioEvent {
  enum class Kind { Play, OneShot, AtPoint };
  Kind kind = Kind::Play;
  std::string clip;
  /// The source's object (empty for positional sounds) and its name at the time.
  Ref<GameObject> source;
  std::string sourceName;
  Vector3 position{};
  float volume = 1;
  float pitch = 1;
  float spatialBlend = 0;
  float minDistance = 1;
  float maxDistance = 500;
  bool loop = false;
  bool mute = false;
  double time = 0;
  int frame = 0;
};

class AudioSource : public Component {
  HUNT_COMPONENT(AudioSource)
 public:
  static void Reflect(TypeBuilder<AudioSource>& t);

  const AudioClip* clip = nullptr;
  float pitch = 1;
  bool loop = false;
  bool playOnAwake = true;
  bool mute = false;
  float spatialBlend = 0;
  float minDistance = 1;
  float maxDistance = 500;

  float volume() const { return volume_; }
  /// Clamped to 0..1.
  void setVolume(float v) { volume_ = Mathf::Clamp01(v); }

  void Play();
  void PlayOneShot(const AudioClip* oneShot, float volumeScale = 1);
  void Stop();
  void Pause();
  void UnPause();
  bool isPlaying() const;
  bool isPaused() const { return paused_; }
  /// Playback position of the clip in seconds (0 when not playing).
  float time() const { return main_.active ? main_.position : 0.0f; }

  /// A positional sound at a point of the current world.
  static void PlayClipAtPoint(const AudioClip* clip, Vector3 position, float volume = 1, PointSound settings = {});

  void OnEnable() override;
  void OnDisable() override;

  /// Advances the voices by `delta` seconds of playback (called by AudioSystem).
  void Advance(float delta);

 private:
  struct Voice {
    const AudioClip* clip = nullptr;
    float position = 0;
    float pitch = 1;
    bool active = false;
  };
  bool canPlay(const char* op);
  AudioEvent event(AudioEvent::Kind kind, const AudioClip& c, float vol) const;
  static bool advanceVoice(Voice& v, float delta, bool loop);
  float volume_ = 1;
  bool paused_ = false;
  Voice main_;
  std::vector<Voice> oneShots_;
};

class AudioListener : public Component {
  HUNT_COMPONENT(AudioListener)
 public:
  static void Reflect(TypeBuilder<AudioListener>& t);
  /// Master volume of the current world (0..1).
  static float volume();
  static void setVolume(float v);
  /// Pauses every voice of the current world.
  static bool pause();
  static void setPause(bool p);
  void OnEnable() override;
  void OnDisable() override;
};

/// The audio state of one world: clips, sources, the listener, the log of every sound started.
class AudioSystem : public WorldSystem {
 public:
  struct PointVoice {
    const AudioClip* clip;
    Vector3 position;
    float volume;
    PointSound settings;
    float elapsed = 0;
  };

  explicit AudioSystem(World& w);
  ~AudioSystem() override;

  const AudioClip* RegisterClip(std::string_view name, float length);
  const AudioClip* FindClip(std::string_view name) const;

  const std::vector<AudioEvent>& events() const { return events_; }
  void ClearEvents() { events_.clear(); }
  /// Number of logged starts of the clip (by name).
  int CountPlays(std::string_view clip) const;
  const AudioEvent* LastEvent() const { return events_.empty() ? nullptr : &events_.back(); }

  const std::vector<PointVoice>& pointVoices() const { return points_; }
  const std::vector<AudioSource*>& sources() const { return sources_; }
  /// The first enabled listener, or null.
  AudioListener* listener() const { return listeners_.empty() ? nullptr : listeners_.front(); }

  float masterVolume = 1;
  bool paused = false;

  // Engine internals.
  void Record(AudioEvent e);
  void AddSource(AudioSource& s);
  void RemoveSource(AudioSource& s);
  void AddListener(AudioListener& l);
  void RemoveListener(AudioListener& l);
  void AddPoint(PointVoice v) { points_.push_back(v); }

 private:
  void step();
  World& world_;
  std::uint64_t hook_ = 0;
  std::map<std::string, std::unique_ptr<AudioClip>, std::less<>> clips_;
  std::vector<AudioEvent> events_;
  std::vector<AudioSource*> sources_;
  std::vector<AudioListener*> listeners_;
  std::vector<PointVoice> points_;
};

}  // namespace engine
