/*
 * Sends voice between devices in a simulated room and checks what each speaker plays, counts and
 * drops. VoiceRoom connects the devices, puts them in one room and gives each a recorder and its
 * speakers; a test then flips switches, lets simulated time pass with Advance and reads the
 * statistics or the kept samples. Malformed and hand-made packets go in through the room client's
 * RaiseEvent, past the recorder. The last two tests open real SDL audio drivers, and the
 * microphone one has to follow the wall clock.
 */
#include "services/voice/Voice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/World.h"
#include "net/Harness.h"

namespace {

using services::VoiceRecorder;
using services::VoiceSpeaker;
using services::VoiceSystem;

// A room of devices; each gets a recorder and one speaker per other device.
struct VoiceRoom {
  net::Harness h;
  std::vector<engine::World*> devices;
  std::vector<VoiceRecorder*> recorders;
  std::vector<std::vector<VoiceSpeaker*>> speakers;  // speakers[i][j]: on device i, playing device j

  explicit VoiceRoom(int n, std::optional<net::LinkConditions> link = std::nullopt) {
    for (int i = 0; i < n; ++i) {
      const std::string name(1, static_cast<char>('A' + i));
      engine::World& w = h.AddDevice(name, link);
      devices.push_back(&w);
      EXPECT_TRUE(h.Connect(w, name));
      // The first device creates the room and the others join in index order, so device i becomes
      // actor i + 1.
      EXPECT_TRUE(i == 0 ? h.CreateRoom(w, "R") : h.JoinRoom(w, "R"));
    }
    // Must have its full size before the loop, which appends to speakers[i].
    speakers.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
      h.On(*devices[i], [&] {
        auto* go = engine::GameObject::Create("voice");
        auto* rec = go->AddComponent<VoiceRecorder>();
        rec->TransmitEnabled = true;
        recorders.push_back(rec);
        // The loop also makes a speaker for the device's own player, with which a test can check
        // that nobody hears themselves.
        for (int j = 0; j < n; ++j) {
          auto* spk = go->AddComponent<VoiceSpeaker>();
          spk->actorNumber = j + 1;  // actors are numbered in joining order
          // Without kept samples there would be no signal to measure, only counters.
          spk->keepSamples = true;
          speakers[i].push_back(spk);
        }
      });
  }
  VoiceSpeaker& Speaker(int on, int plays) { return *speakers[on][plays]; }
};

// The times at which a played signal rises out of silence, from a speaker's kept samples.
std::vector<double> Onsets(const VoiceSpeaker& s, int rate, int frameSamples) {
  std::vector<double> out;
  bool loud = false;
  int quiet = 0;
  const auto& x = s.samples();
  for (std::size_t f = 0; f < s.frameTimes().size(); ++f)
    for (int i = 0; i < frameSamples; i += 48) {
      // Looks at one sample in 48, which is one per millisecond at 48 kHz. The index runs across
      // frames that lie back to back in the samples.
      const std::size_t k = f * frameSamples + i;
      if (k >= x.size()) break;
      const bool above = std::abs(x[k]) > 3000;
      // The frame's start time plus the offset within it: i = 480 at 48000 Hz adds 0.01 s.
      if (above && !loud) out.push_back(s.frameTimes()[f] + static_cast<double>(i) / rate);
      if (above) quiet = 0;
      // A tone passes through zero all the time, so a burst ends only after 100 quiet probes in a
      // row, 100 ms at 48 kHz. Otherwise each swing of the wave would count as a new onset.
      loud = above || (loud && ++quiet < 100);
    }
  return out;
}

TEST(VoiceTest, VoiceTravelsToTheOtherPlayersSpeakersAndPlaysTheSignalItWasSent) {
  VoiceRoom room(2);
  room.h.Advance(3.2);
  const VoiceSpeaker& atB = room.Speaker(1, 0);
  const auto& s = room.devices[1]->system<VoiceSystem>().settings();
  // With the default frame of 40 ms, 3.2 s give about 80 frames; the limits leave room for
  // start-up and for the delay on the way.
  EXPECT_GT(room.recorders[0]->stats().framesSent, 70u);
  EXPECT_GT(atB.stats().framesPlayed, 60u);
  EXPECT_EQ(atB.stats().packetsLate, 0u);
  EXPECT_EQ(room.Speaker(1, 1).stats().framesPlayed, 0u) << "B's own voice does not come back to B";

  // Bursts of 0.2 s every second arrive as bursts, one per second, each after the same delay.
  const auto onsets = Onsets(atB, s.sampleRate, s.SamplesPerFrame());
  ASSERT_GE(onsets.size(), 3u);
  const double start = room.recorders[0]->captureStart();
  for (std::size_t k = 0; k < onsets.size(); ++k) {
    // Burst k leaves the recorder k seconds after capture started, so the rest is the delay. For
    // an onset at start + 2.1 and k = 2 it is 0.1 s.
    const double delay = onsets[k] - (start + static_cast<double>(k));
    EXPECT_GT(delay, 0.0);
    EXPECT_LT(delay, 0.25) << "burst " << k;
  }
  // The played tone keeps its pitch: count zero crossings over 0.1 s in the middle of a burst.
  const double mid = onsets[1] + 0.05;
  std::size_t first = 0;
  while (first < atB.frameTimes().size() && atB.frameTimes()[first] + s.FrameSeconds() < mid) ++first;
  const auto& x = atB.samples();
  const std::size_t from = first * static_cast<std::size_t>(s.SamplesPerFrame());
  int crossings = 0;
  for (std::size_t i = from + 1; i < from + 4800 && i < x.size(); ++i) crossings += (x[i - 1] < 0) != (x[i] < 0);
  // One cycle crosses zero twice, so 440 Hz gives 88 crossings in 0.1 s, and 88 / 2 / 0.1 is 440
  // again. The tolerance of 30 Hz equals 6 crossings.
  EXPECT_NEAR(crossings / 2.0 / 0.1, 440, 30);
}

TEST(VoiceTest, TheMicrophoneAndLoudspeakerSwitchesDecideWhatIsHeard) {
  struct Case {
    bool transmit, speakerOn, heard;
  };
  for (const Case c :
       {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}, Case{false, false, false}}) {
    SCOPED_TRACE(::testing::Message() << "transmit " << c.transmit << " speaker " << c.speakerOn);
    VoiceRoom room(2);
    room.recorders[0]->TransmitEnabled = c.transmit;
    room.recorders[1]->TransmitEnabled = false;
    room.Speaker(1, 0).setEnabled(c.speakerOn);
    room.h.Advance(1.5);
    EXPECT_EQ(room.Speaker(1, 0).stats().framesPlayed > 0, c.heard);
    // Sending depends only on A's switch; A goes on sending when B's speaker is off.
    EXPECT_EQ(room.recorders[0]->stats().framesSent > 0, c.transmit);
    EXPECT_EQ(room.recorders[0]->IsTransmitting(), c.transmit);
  }
}

TEST(VoiceTest, EachSpeakerPlaysOnlyItsOwnPlayer) {
  VoiceRoom room(3);
  room.recorders[1]->TransmitEnabled = false;
  room.h.Advance(1.5);
  EXPECT_GT(room.Speaker(2, 0).stats().framesPlayed, 0u);
  EXPECT_EQ(room.Speaker(2, 1).stats().packetsReceived, 0u);
  EXPECT_GT(room.Speaker(1, 2).stats().framesPlayed, 0u);

  // A packet goes only to the speakers of the player the server names as its sender.
  room.recorders[0]->TransmitEnabled = false;
  // Lets A's last packets arrive before they are counted, or a late one would look like a
  // misrouted one.
  room.h.Advance(0.2);
  const auto fromA = room.Speaker(2, 0).stats().packetsReceived;
  room.h.On(*room.devices[1], [&] {
    room.devices[1]->system<net::RoomClient>().RaiseEvent(
        services::kVoiceEventCode,
        net::Value(net::ValueArray{net::Value(0), net::Value(net::ByteArray{0xfc, 0xff, 0xfe})}), {}, false);
  });
  room.h.Advance(0.2);
  // B's recorder has been off since the start, so the raised event is the only packet from B.
  EXPECT_EQ(room.Speaker(2, 1).stats().packetsReceived, 1u);
  EXPECT_EQ(room.Speaker(2, 0).stats().packetsReceived, fromA);
}

TEST(VoiceTest, MalformedPacketsAreDroppedAndCounted) {
  VoiceRoom room(2);
  room.recorders[0]->TransmitEnabled = false;
  // In order: not an array, a field missing, text in place of the number, no voice bytes, and one
  // byte more than allowed.
  const std::vector<net::Value> bad = {
      net::Value(7),
      net::Value(net::ValueArray{net::Value(1)}),
      net::Value(net::ValueArray{net::Value("one"), net::Value(net::ByteArray{1})}),
      net::Value(net::ValueArray{net::Value(1), net::Value(net::ByteArray{})}),
      net::Value(net::ValueArray{net::Value(1), net::Value(net::ByteArray(services::kMaxVoicePacketBytes + 1, 0))}),
  };
  room.h.On(*room.devices[0], [&] {
    for (const net::Value& v : bad)
      room.devices[0]->system<net::RoomClient>().RaiseEvent(services::kVoiceEventCode, v, {}, true);
  });
  room.h.Advance(0.5);
  const auto& stats = room.devices[1]->system<VoiceSystem>().stats();
  // Malformed packets are counted by the system as a whole, because they are dropped before any
  // speaker gets them.
  EXPECT_EQ(stats.packetsMalformed, bad.size());
  EXPECT_EQ(room.Speaker(1, 0).stats().packetsReceived, 0u);
}

TEST(VoiceTest, LostPacketsAreConcealedAndTheVoiceGoesOn) {
  net::LinkConditions lossy;
  lossy.loss = 0.15;
  lossy.jitter = 0.02;
  VoiceRoom room(2, lossy);
  room.recorders[1]->TransmitEnabled = false;
  room.h.Advance(5);
  const auto& st = room.Speaker(1, 0).stats();
  const auto sent = room.recorders[0]->stats().framesSent;
  EXPECT_LT(st.packetsReceived, sent) << "the link lost some";
  EXPECT_GT(st.framesRecovered + st.framesConcealed, 0u);
  // Integer arithmetic: if 125 frames were sent, more than 100 must be played.
  EXPECT_GT(st.framesPlayed, sent * 8 / 10) << "lost frames are filled in, not skipped";
}

TEST(VoiceTest, SettingsOutsideWhatOpusTakesAreRefused) {
  engine::World w;
  auto& voice = w.system<VoiceSystem>();
  services::VoiceSettings s;
  // Opus has frames of 20 and 40 ms but none of 25 ms. The refusal keeps the settings in use, here
  // the default of 40.
  s.frameMs = 25;
  voice.SetSettings(s);
  EXPECT_EQ(voice.settings().frameMs, 40);
  EXPECT_TRUE(w.log().ContainsText("voice: settings refused"));
  s.frameMs = 20;
  voice.SetSettings(s);
  EXPECT_EQ(voice.settings().frameMs, 20);
}

// SDL's dummy driver stands in for a sound card: the output opens and takes the mix.
TEST(VoiceTest, TheSpeakerOutputOpensOnAnSdlDevice) {
  // SDL reads this variable when its audio starts, so it has to be set before the output opens.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  VoiceRoom room(2);
  ASSERT_TRUE(room.devices[1]->system<VoiceSystem>().UseSpeakerOutput());
  room.h.Advance(1);
  EXPECT_GT(room.Speaker(1, 0).stats().framesPlayed, 0u);
}

// SDL's disk driver reads the "microphone" from a file of samples: a steady 440 Hz tone here.
// It delivers them in real time, so this test steps the room against the wall clock.
TEST(VoiceTest, TheMicrophoneIsCapturedThroughSdl) {
  // The process id keeps test runs at the same time from sharing a file.
  const auto file = std::filesystem::temp_directory_path() / ("hunt-mic-" + std::to_string(::getpid()) + ".raw");
  {
    std::ofstream out(file, std::ios::binary);
    // 20 s of mono 16-bit samples at 48 kHz, as long as the longest wait below, so the tone does
    // not run out first. The block closes the file before SDL opens it.
    for (int i = 0; i < 48000 * 20; ++i) {
      const auto v = static_cast<std::int16_t>(std::lround(8000 * std::sin(2 * 3.14159265358979 * 440 * i / 48000.0)));
      out.write(reinterpret_cast<const char*>(&v), sizeof v);
    }
  }
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILEIN", file.c_str(), 1);
  VoiceRoom room(2);
  room.recorders[1]->TransmitEnabled = false;
  ASSERT_TRUE(room.devices[0]->system<VoiceSystem>().UseMicrophone());
  EXPECT_STREQ(room.devices[0]->system<VoiceSystem>().source().Name(), "microphone");
  const VoiceSpeaker& atB = room.Speaker(1, 0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Stops at ten played frames or after 20 s. Simulated time alone would run ahead of the samples,
  // so each frame also sleeps about as long as a frame at 60 per second.
  while (atB.stats().framesPlayed < 10 && std::chrono::steady_clock::now() < end) {
    room.h.Frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  std::filesystem::remove(file);
  EXPECT_GE(atB.stats().framesPlayed, 10u);
  // An amplitude of 8000 is about 0.24 of the 16-bit range, well above this limit, while silence
  // would be near 0.
  EXPECT_GT(room.recorders[0]->level(), 0.1f) << "the tone, not silence, was captured";
}

}  // namespace
