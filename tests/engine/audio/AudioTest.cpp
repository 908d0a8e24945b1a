// Audio model: how long sources play, pausing, one-shots, positional sounds and the play log.

#include <gtest/gtest.h>

#include "engine/audio/Audio.h"
#include "engine/core/Time.h"
#include "engine/core/World.h"
#include "tests/support/WorldFixture.h"

namespace {

using engine::AudioClip;
using engine::AudioEvent;
using engine::AudioSource;
using engine::AudioSystem;
using engine::GameObject;
using engine::Vector3;

// Steps the audio model frame by frame inside a test world and checks what it reports: the state
// of a source, the log of play events and the list of point voices. A test gets a source from
// source(), starts it, moves time on with frames() and reads the result back from the source or
// through audio(). One frame is 1/60 s, so clip lengths turn into frame counts that
// framesUntilSilent() can check exactly. Listener and time settings go through static calls that
// act on the current world.
class AudioTest : public hunt::test::WorldTest {
 protected:
  // Play on awake is switched off before the clip is set, so the event log holds just what the
  // test starts itself.
  AudioSource* source(const AudioClip* clip, const char* name = "Speaker") {
    GameObject* g = GameObject::Create(name);
    auto* s = g->AddComponent<AudioSource>();
    s->playOnAwake = false;
    s->clip = clip;
    return s;
  }
  AudioSystem& audio() { return world().system<AudioSystem>(); }
  /// Frames until the source stops (at most `limit`), or -1.
  int framesUntilSilent(const AudioSource& s, int limit = 1000) {
    // The check comes after the step, so a result of 1 means silent after the first frame. A
    // source that never ends gives -1, which matches no expected count and fails the comparison.
    for (int i = 1; i <= limit; ++i) {
      frames(1);
      if (!s.isPlaying()) return i;
    }
    return -1;
  }
};

TEST_F(AudioTest, ClipsAreKnownByName) {
  // The miss needs a name that nothing has registered yet.
  EXPECT_EQ(AudioClip::Find("pickup"), nullptr);
  const AudioClip* c = AudioClip::Create("pickup", 0.8f);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(AudioClip::Find("pickup"), c);
  EXPECT_FLOAT_EQ(c->length(), 0.8f);
  // Registering again updates the same clip.
  EXPECT_EQ(AudioClip::Create("pickup", 1.5f), c);
  // The length is read through the old pointer: whoever already holds the clip sees the new value.
  EXPECT_FLOAT_EQ(c->length(), 1.5f);
}

// The expected count is length / (pitch * timeScale) * 60. For the last case that is 1.0 / (1 *
// 0.5) * 60 = 120 frames.
struct PlayLength {
  float length;
  float pitch;
  float timeScale;
  int framesPlaying;  // 1/60 s frames after Play until isPlaying turns false
};

class AudioLengthTest : public AudioTest, public ::testing::WithParamInterface<PlayLength> {};

TEST_P(AudioLengthTest, PlayingEndsWhenTheClipLengthHasPassed) {
  const PlayLength p = GetParam();
  engine::Time::setTimeScale(p.timeScale);
  auto* s = source(AudioClip::Create("shot", p.length));
  s->pitch = p.pitch;
  s->Play();
  EXPECT_TRUE(s->isPlaying());
  EXPECT_EQ(framesUntilSilent(*s), p.framesPlaying);
  // A source that ran out reports position 0 again, not the clip length.
  EXPECT_FLOAT_EQ(s->time(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Lengths, AudioLengthTest,
                         ::testing::Values(PlayLength{1.0f, 1, 1, 60},        // one second
                                           PlayLength{0.5f, 1, 1, 30},        //
                                           PlayLength{1.0f, 2, 1, 30},        // double pitch: half the time
                                           PlayLength{1.0f, 1, 0.5f, 120}));  // scaled time

TEST_F(AudioTest, LoopingSourcePlaysUntilStopped) {
  auto* s = source(AudioClip::Create("wind", 0.25f));
  s->loop = true;
  s->Play();
  // 120 frames are 2 s, or eight passes of the 0.25 s clip. The position must wrap at each pass to
  // stay below the length.
  frames(120);
  EXPECT_TRUE(s->isPlaying());
  EXPECT_LT(s->time(), 0.25f);
  s->Stop();
  EXPECT_FALSE(s->isPlaying());
}

TEST_F(AudioTest, TimeScaleZeroAndPausesHoldTheVoice) {
  auto* s = source(AudioClip::Create("roar", 0.5f));
  s->Play();
  frames(15);
  const float at = s->time();
  // 15 frames of 1/60 s give 0.25 s; the tolerance covers rounding in the summed steps.
  EXPECT_NEAR(at, 0.25f, 1e-4f);

  // With time scale 0 the source still counts as playing and only its position stands still, while
  // Pause() below also turns isPlaying() false.
  engine::Time::setTimeScale(0);
  frames(60);
  EXPECT_FLOAT_EQ(s->time(), at);
  EXPECT_TRUE(s->isPlaying());
  engine::Time::setTimeScale(1);

  s->Pause();
  frames(60);
  EXPECT_FALSE(s->isPlaying());
  s->UnPause();
  EXPECT_TRUE(s->isPlaying());
  EXPECT_FLOAT_EQ(s->time(), at);

  // The listener's pause holds the voice without any call on the source itself.
  engine::AudioListener::setPause(true);
  frames(60);
  EXPECT_FLOAT_EQ(s->time(), at);
  engine::AudioListener::setPause(false);
  // Half of the 0.5 s clip was played before the holds, so 15 frames remain. A hold that used up
  // any time would lower this count.
  EXPECT_EQ(framesUntilSilent(*s), 15);
}

TEST_F(AudioTest, PlayRestartsFromTheStart) {
  auto* s = source(AudioClip::Create("click", 1.0f));
  s->Play();
  frames(30);
  // The second Play rewinds the running voice: 60 frames follow instead of the 30 that were left.
  // Both calls are logged.
  s->Play();
  EXPECT_FLOAT_EQ(s->time(), 0.0f);
  EXPECT_EQ(framesUntilSilent(*s), 60);
  EXPECT_EQ(audio().CountPlays("click"), 2);
}

TEST_F(AudioTest, PlayIsLoggedWithTheSourceAndItsSettings) {
  auto* s = source(AudioClip::Create("hunger", 1.0f), "HungerSound");
  s->gameObject().transform().setPosition({3, 0, 4});
  s->setVolume(0.6f);
  s->spatialBlend = 1;
  s->mute = true;
  // Moves the clock off zero, so that the check of the event's time cannot pass on a value that
  // was never set.
  frames(2);
  s->Play();
  ASSERT_NE(audio().LastEvent(), nullptr);
  const AudioEvent& e = *audio().LastEvent();
  EXPECT_EQ(e.kind, AudioEvent::Kind::Play);
  EXPECT_EQ(e.clip, "hunger");
  EXPECT_EQ(e.source.get(), &s->gameObject());
  EXPECT_EQ(e.sourceName, "HungerSound");
  EXPECT_EQ(e.position, Vector3(3, 0, 4));
  EXPECT_FLOAT_EQ(e.volume, 0.6f);
  EXPECT_FLOAT_EQ(e.spatialBlend, 1.0f);
  EXPECT_TRUE(e.mute);  // muted sources still play
  EXPECT_DOUBLE_EQ(e.time, world().time().time);
  EXPECT_TRUE(s->isPlaying());
}

TEST_F(AudioTest, VolumeIsClampedToTheUnitRange) {
  auto* s = source(nullptr);
  s->setVolume(1.7f);
  EXPECT_FLOAT_EQ(s->volume(), 1.0f);
  s->setVolume(-0.2f);
  EXPECT_FLOAT_EQ(s->volume(), 0.0f);
}

TEST_F(AudioTest, OneShotLeavesTheClipAndScalesTheVolume) {
  const AudioClip* main = AudioClip::Create("music", 10.0f);
  const AudioClip* shot = AudioClip::Create("ok", 0.2f);
  auto* s = source(main);
  s->setVolume(0.5f);
  s->PlayOneShot(shot, 0.5f);
  EXPECT_EQ(s->clip, main);
  EXPECT_TRUE(s->isPlaying());
  ASSERT_NE(audio().LastEvent(), nullptr);
  EXPECT_EQ(audio().LastEvent()->kind, AudioEvent::Kind::OneShot);
  EXPECT_EQ(audio().LastEvent()->clip, "ok");
  // The source's volume times the one-shot's own scale: 0.5 * 0.5 = 0.25.
  EXPECT_FLOAT_EQ(audio().LastEvent()->volume, 0.25f);
  // 0.2 s are 12 frames. The assigned 10 s clip would need 600, so the one-shot alone keeps the
  // source playing.
  EXPECT_EQ(framesUntilSilent(*s), 12);
}

TEST_F(AudioTest, DisabledSourceDoesNotPlay) {
  auto* s = source(AudioClip::Create("thirst", 1.0f));
  s->setEnabled(false);
  s->Play();
  // Both ways of playing are refused without an event; the reason goes to the world's log instead.
  s->PlayOneShot(s->clip);
  EXPECT_FALSE(s->isPlaying());
  EXPECT_TRUE(audio().events().empty());
  EXPECT_TRUE(world().log().ContainsText("Play ignored, the source is disabled or inactive"));
}

TEST_F(AudioTest, DisablingStopsAndPlayOnAwakeStartsOnEnable) {
  GameObject* g = GameObject::Create("Music");
  // Deactivated before the component is added, because on an active object the source would be
  // enabled inside AddComponent, before it has a clip.
  g->SetActive(false);
  auto* s = g->AddComponent<AudioSource>();
  s->clip = AudioClip::Create("theme", 5.0f);
  s->loop = true;
  EXPECT_TRUE(audio().events().empty());

  g->SetActive(true);  // playOnAwake is on by default
  EXPECT_TRUE(s->isPlaying());
  EXPECT_EQ(audio().CountPlays("theme"), 1);

  g->SetActive(false);
  EXPECT_FALSE(s->isPlaying());
  g->SetActive(true);
  // Play on awake acts on every enabling here, not just the first, so a second play is logged.
  EXPECT_EQ(audio().CountPlays("theme"), 2);
}

TEST_F(AudioTest, PlayClipAtPointIsRecordedAndEndsAfterItsLength) {
  const AudioClip* pickup = AudioClip::Create("pickupSound", 0.5f);
  // Leaves frame 0, so the frame number checked below is a real one.
  frames(1);
  AudioSource::PlayClipAtPoint(pickup, {10, 1, -2}, 0.75f, {1.0f, 1.0f, 1.0f, 500.0f});
  ASSERT_EQ(audio().events().size(), 1u);
  const AudioEvent& e = audio().events()[0];
  EXPECT_EQ(e.kind, AudioEvent::Kind::AtPoint);
  EXPECT_EQ(e.clip, "pickupSound");
  EXPECT_EQ(e.source.get(), nullptr);
  EXPECT_EQ(e.position, Vector3(10, 1, -2));
  EXPECT_FLOAT_EQ(e.volume, 0.75f);
  EXPECT_FLOAT_EQ(e.spatialBlend, 1.0f);
  EXPECT_FLOAT_EQ(e.pitch, 1.0f);
  EXPECT_FLOAT_EQ(e.minDistance, 1.0f);
  EXPECT_FLOAT_EQ(e.maxDistance, 500.0f);
  EXPECT_EQ(e.frame, world().time().frameCount);

  ASSERT_EQ(audio().pointVoices().size(), 1u);
  // 0.5 s are 30 frames: the voice is still listed after 29 and gone after one more.
  frames(29);
  EXPECT_EQ(audio().pointVoices().size(), 1u);
  frames(1);
  EXPECT_TRUE(audio().pointVoices().empty());
  // No object was made for it.
  EXPECT_TRUE(world().FindObjectsOfType<AudioSource>().empty());
}

TEST_F(AudioTest, PlayClipAtPointWithoutAClipWarns) {
  AudioSource::PlayClipAtPoint(nullptr, {0, 0, 0});
  EXPECT_TRUE(audio().events().empty());
  EXPECT_TRUE(world().log().ContainsText("PlayClipAtPoint without a clip"));
}

TEST_F(AudioTest, ListenerVolumeIsPerWorld) {
  engine::AudioListener::setVolume(0.3f);
  engine::World other;
  {
    // Makes the second world current for the static listener calls. Leaving the block brings the
    // first world back, with its 0.3 intact.
    engine::WorldScope scope(other);
    EXPECT_FLOAT_EQ(engine::AudioListener::volume(), 1.0f);
  }
  EXPECT_FLOAT_EQ(engine::AudioListener::volume(), 0.3f);
  auto* l = GameObject::Create("Ears")->AddComponent<engine::AudioListener>();
  EXPECT_EQ(audio().listener(), l);
}

TEST_F(AudioTest, SourceDestroyedWhilePlayingLeavesTheSystemClean) {
  auto* s = source(AudioClip::Create("long", 10.0f));
  s->Play();
  // The object goes at the end of a frame, so s must not be used after the frames below.
  engine::Object::Destroy(&s->gameObject());
  frames(2);
  EXPECT_TRUE(audio().sources().empty());
  EXPECT_EQ(audio().events().size(), 1u);
  EXPECT_EQ(audio().events()[0].source.get(), nullptr);  // the log outlives the object
}

}  // namespace
