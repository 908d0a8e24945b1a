// Sound: placing voices around the listener, mixing, and following the engine's audio model.

#include <gtest/gtest.h>

#include <cmath>

#include "engine/audio/Audio.h"
#include "frontend/window/Audio.h"
#include "tests/support/WorldFixture.h"

namespace {

using engine::Vector3;
using frontend::Mixer;
using frontend::SoundBuffer;

TEST(SpatialGains, AttenuateWithDistanceAndPanWithDirection) {
  struct Case {
    Vector3 offset;
    float blend, min, max;
    float left, right;
  };
  const Case cases[] = {
      {{0, 0, 0.5f}, 1, 1, 500, 1, 1},          // inside the minimum distance: full
      {{0, 0, 4}, 1, 2, 500, 0.5f, 0.5f},       // twice the minimum: half
      {{0, 0, 1000}, 1, 2, 100, 0.02f, 0.02f},  // beyond the maximum: held at min / max
      {{3, 0, 0}, 1, 3, 500, 0, 1},             // on the right: the right channel only
      {{-3, 0, 0}, 1, 3, 500, 1, 0},
      {{3, 0, 0}, 0, 3, 500, 1, 1},             // a flat (2D) sound ignores where it is
      {{0, 0, 4}, 0.5f, 2, 500, 0.75f, 0.75f},  // half blended
  };
  for (const Case& c : cases) {
    float l = -1, r = -1;
    frontend::SpatialGains(c.offset, c.blend, c.min, c.max, l, r);
    EXPECT_NEAR(l, c.left, 1e-4f) << c.offset.x << "," << c.offset.z;
    EXPECT_NEAR(r, c.right, 1e-4f) << c.offset.x << "," << c.offset.z;
  }
}

SoundBuffer constant(int samples, float value = 1) {
  SoundBuffer b;
  b.rate = 100;
  b.samples.assign(static_cast<std::size_t>(samples), value);
  return b;
}

TEST(Mixer, PlaysVoicesToTheirEndWithTheirGains) {
  Mixer m(100);
  const SoundBuffer once = constant(30), loop = constant(10, 0.5f);
  const int a = m.Add(once, false), b = m.Add(loop, true);
  m.Set(a, 1, 0, 1, false);
  m.Set(b, 0, 1, 1, false);
  std::vector<float> out(2 * 20, 0);
  m.Mix(out.data(), 20);
  EXPECT_FLOAT_EQ(out[0], 1);     // left: the first voice
  EXPECT_FLOAT_EQ(out[1], 0.5f);  // right: the loop
  EXPECT_TRUE(m.Playing(a));
  std::fill(out.begin(), out.end(), 0.0f);
  m.Mix(out.data(), 20);
  EXPECT_FLOAT_EQ(out[2 * 9], 1);          // the last of its 30 samples
  EXPECT_FLOAT_EQ(out[2 * 10], 0);         // then silence
  EXPECT_FLOAT_EQ(out[2 * 19 + 1], 0.5f);  // the loop goes on
  EXPECT_FALSE(m.Playing(a));
  EXPECT_TRUE(m.Playing(b));

  // A held voice keeps its place; double speed gets through the sound twice as fast.
  const int c = m.Add(once, false);
  m.Set(c, 1, 1, 2, true);
  std::fill(out.begin(), out.end(), 0.0f);
  m.Mix(out.data(), 20);
  EXPECT_FLOAT_EQ(out[0], 0);
  m.Set(c, 1, 1, 2, false);
  m.Mix(out.data(), 14);
  EXPECT_TRUE(m.Playing(c));
  m.Mix(out.data(), 2);
  EXPECT_FALSE(m.Playing(c));
}

TEST(Mixer, GainChangesRampOverABlock) {
  Mixer m(100);
  const SoundBuffer s = constant(1000);
  const int v = m.Add(s, false);
  m.Set(v, 1, 1, 1, false);
  std::vector<float> out(2 * 10, 0);
  m.Mix(out.data(), 10);
  m.Set(v, 0, 0, 1, false);
  std::fill(out.begin(), out.end(), 0.0f);
  m.Mix(out.data(), 10);
  EXPECT_GT(out[0], 0.5f);  // no jump to silence
  EXPECT_NEAR(out[18], 0, 1e-5f);
  for (int i = 1; i < 10; ++i) EXPECT_LE(out[2 * i], out[2 * (i - 1)]);
}

TEST(Synthesis, MakesABoundedAudibleSoundOfTheClipsLength) {
  for (const char* name :
       {"rifle_shot", "footstep", "ui_click", "creature_roar", "forest_ambience", "coin_pickup", "unknown"}) {
    const SoundBuffer a = frontend::SynthesizeSound(name, 0.5f, 8000);
    EXPECT_EQ(a.samples.size(), 4000u) << name;
    float peak = 0;
    for (float s : a.samples) peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.05f) << name;
    EXPECT_LE(peak, 1.0f) << name;
    EXPECT_EQ(a.samples, frontend::SynthesizeSound(name, 0.5f, 8000).samples) << name;
  }
  EXPECT_GT(frontend::SynthesizeSound("x", 1e9f, 100).samples.size(), 0u);  // lengths are capped, not trusted
  EXPECT_GT(frontend::SynthesizeSound("x", NAN, 100).samples.size(), 0u);
}

class BridgeTest : public hunt::test::WorldTest {
 protected:
  BridgeTest() : bank("/nonexistent", 100), mixer(100), bridge(bank, mixer) {}

  float mixedLeft(int frames = 1) {
    std::vector<float> out(static_cast<std::size_t>(2 * frames), 0);
    mixer.Mix(out.data(), frames);
    return out[0];
  }
  frontend::SoundBank bank;
  Mixer mixer;
  frontend::AudioBridge bridge;
};

TEST_F(BridgeTest, VoicesFollowTheirSources) {
  const auto* clip = engine::AudioClip::Create("hum", 10);
  auto* g = engine::GameObject::Create("Radio");
  auto* src = g->AddComponent<engine::AudioSource>();
  src->playOnAwake = false;
  src->clip = clip;
  src->loop = true;
  src->Play();
  bridge.Update(world());
  EXPECT_EQ(bridge.activeVoices(), 1);
  src->Play();  // a restart ends the earlier play
  bridge.Update(world());
  EXPECT_EQ(bridge.activeVoices(), 1);
  EXPECT_EQ(mixer.voiceCount(), 1);

  src->mute = true;
  bridge.Update(world());
  mixer.Mix(std::vector<float>(200, 0).data(), 100);  // let the ramp reach the new gain
  EXPECT_EQ(mixedLeft(), 0);
  src->mute = false;

  src->Pause();  // held, not ended
  bridge.Update(world());
  EXPECT_EQ(bridge.activeVoices(), 1);
  src->UnPause();
  src->Stop();
  bridge.Update(world());
  EXPECT_EQ(bridge.activeVoices(), 0);
  EXPECT_EQ(mixer.voiceCount(), 0);

  src->Play();
  bridge.Update(world());
  engine::Object::Destroy(g);
  frames(1);
  bridge.Update(world());
  EXPECT_EQ(mixer.voiceCount(), 0);
}

TEST_F(BridgeTest, SoundsAtAPointAreHeardFromTheListener) {
  const auto* clip = engine::AudioClip::Create("roar", 3);
  auto* ear = engine::GameObject::Create("Ear");
  ear->AddComponent<engine::AudioListener>();
  engine::AudioSource::PlayClipAtPoint(clip, {10, 0, 0}, 1, {1, 1, 2, 100});  // to the right, 5 x the minimum distance
  bridge.Update(world());
  ASSERT_EQ(mixer.voiceCount(), 1);
  std::vector<float> out(2 * 100, 0);
  mixer.Mix(out.data(), 100);
  float left = 0, right = 0;
  for (int i = 0; i < 100; ++i) {
    left = std::max(left, std::fabs(out[2 * i]));
    right = std::max(right, std::fabs(out[2 * i + 1]));
  }
  EXPECT_EQ(left, 0);
  EXPECT_GT(right, 0);
  // Turned to face it, the listener hears it in both ears, and a master volume of 0 silences it.
  ear->transform().setEulerAngles({0, 90, 0});
  bridge.Update(world());
  mixer.Mix(std::vector<float>(100, 0).data(), 50);  // the gains ramp over this block
  std::fill(out.begin(), out.end(), 0.0f);
  mixer.Mix(out.data(), 50);
  left = right = 0;
  for (int i = 0; i < 50; ++i) {
    left = std::max(left, std::fabs(out[2 * i]));
    right = std::max(right, std::fabs(out[2 * i + 1]));
  }
  EXPECT_GT(left, 0);
  EXPECT_NEAR(left, right, 1e-6f);
  engine::AudioListener::setVolume(0);
  bridge.Update(world());
  std::fill(out.begin(), out.end(), 0.0f);
  mixer.Mix(out.data(), 50);
  ASSERT_EQ(mixer.voiceCount(), 1);  // still playing, silenced
  EXPECT_NEAR(out[2 * 49], 0, 1e-6f);
}

}  // namespace
