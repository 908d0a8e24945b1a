// The voice switches on the players' avatars, and readable names for networked objects.

#include <gtest/gtest.h>

#include "engine/core/PlayerPrefs.h"
#include "game/lobby/Talk.h"
#include "game/profile/PropertiesKeys.h"
#include "net/Harness.h"
#include "net/client/Network.h"
#include "services/voice/Voice.h"

namespace {

// Each device needs the template under the same name, because an avatar instantiated on one device
// is built on the other from that device's own registration.
void RegisterAvatar(engine::World& w) {
  engine::WorldScope scope(w);
  w.templates().Register("Avatar", [](engine::GameObject& root) {
    root.AddComponent<net::NetworkView>();
    root.AddComponent<services::VoiceRecorder>();
    root.AddComponent<services::VoiceSpeaker>();
    root.AddComponent<VoiceManager>();
    root.AddComponent<ChangeName>();
  });
}

class TalkTest : public ::testing::Test {
 protected:
  // The harness is declared before the two references, so it exists when they are bound to its
  // devices.
  TalkTest() : a(h.AddDevice("A")), b(h.AddDevice("B")) {
    RegisterAvatar(a);
    RegisterAvatar(b);
  }
  // A in a room with B, each with an avatar of its own; returns A's avatar on A and on B.
  void Meet() {
    // The order of these steps fixes the actor numbers the tests use: A creates the room and is 1,
    // B joins it and is 2. A failed ASSERT ends Meet alone, not the test that called it.
    ASSERT_TRUE(h.Connect(a, "Anna"));
    ASSERT_TRUE(h.Connect(b, "Ben"));
    ASSERT_TRUE(h.CreateRoom(a, "R"));
    ASSERT_TRUE(h.JoinRoom(b, "R"));
    h.On(a, [] { net::Network::Instantiate("Avatar", {}, {}); });
    h.On(b, [] { net::Network::Instantiate("Avatar", {}, {}); });
    // Gives each avatar time to appear on the other device, so that both can be found on both.
    h.Advance(0.5);
  }
  // Finds a player's avatar by the owner number of the view on the same object. One player has a
  // separate object on each device, so OwnedBy(a, 1) and OwnedBy(b, 1) differ. Returns null when
  // no avatar has that owner.
  VoiceManager* OwnedBy(engine::World& w, int actor) {
    engine::WorldScope scope(w);
    for (engine::Component* c : w.componentsOfType("VoiceManager", true)) {
      auto* vm = static_cast<VoiceManager*>(c);
      if (vm->GetComponent<net::NetworkView>()->OwnerActorNr() == actor) return vm;
    }
    return nullptr;
  }

  net::Harness h;
  engine::World& a;
  engine::World& b;
};

TEST_F(TalkTest, TheMicrophoneTransmitsOnlyWhenTheStoredSettingIsOne) {
  // Stored before the avatars exist, because the setting is taken up when an avatar starts.
  // Despite the key's name, 1 turns transmitting on.
  h.On(b, [] { engine::PlayerPrefs::SetInt(PropertiesKeys::MuteVoiceChat, 1); });
  Meet();
  VoiceManager* annaOnA = OwnedBy(a, 1);
  VoiceManager* benOnB = OwnedBy(b, 2);
  ASSERT_TRUE(annaOnA && benOnB);
  EXPECT_FALSE(annaOnA->voiceRecorder->TransmitEnabled);  // no stored setting
  EXPECT_TRUE(benOnB->voiceRecorder->TransmitEnabled);
  // Here too true means that the microphone transmits, whatever the method's name suggests.
  h.On(a, [&] { annaOnA->OnMuteChange(true); });
  EXPECT_TRUE(annaOnA->voiceRecorder->TransmitEnabled);
  EXPECT_TRUE(a.log().Contains("OnMuteChangeTrue"));
}

TEST_F(TalkTest, TheSwitchesDoNothingOnAnotherPlayersAvatar) {
  Meet();
  VoiceManager* benOnA = OwnedBy(a, 2);
  ASSERT_TRUE(benOnA);
  EXPECT_FALSE(benOnA->voiceRecorder->enabled());  // this device's microphone is not Ben's
  // Both values are the opposite of the present state, recorder off and speaker on, so a switch
  // that took effect would show. The call is logged all the same.
  h.On(a, [&] {
    benOnA->OnMuteChange(true);
    benOnA->OnPushToTalkChange(false);
  });
  EXPECT_FALSE(benOnA->voiceRecorder->TransmitEnabled);
  EXPECT_TRUE(benOnA->speaker->enabled());
  EXPECT_TRUE(a.log().Contains("OnTalkChangeFalse"));
}

TEST_F(TalkTest, TheHudSwitchesReachTheLocalAvatarAndTheSpeakerSwitchSilencesEveryPlayer) {
  Meet();
  VoiceManager* annaOnA = OwnedBy(a, 1);
  VoiceManager* benOnA = OwnedBy(a, 2);
  ASSERT_TRUE(annaOnA && benOnA);
  // No setting is stored on A, so its microphone starts off and a single toggle turns it on.
  h.On(a, [] { VoiceManager::ToggleLocalMicrophone(); });
  EXPECT_TRUE(annaOnA->voiceRecorder->TransmitEnabled);
  // The switch of the local player acts on the speaker of Ben's avatar on A, since that is where
  // his voice is played.
  h.On(a, [] { VoiceManager::ToggleLocalSpeaker(); });
  EXPECT_FALSE(benOnA->speaker->enabled());
  h.On(a, [] { VoiceManager::SwitchLocalSpeaker(true); });
  EXPECT_TRUE(benOnA->speaker->enabled());
}

TEST_F(TalkTest, NetworkedObjectsAreNamedAfterTheirOwner) {
  Meet();
  ASSERT_NE(OwnedBy(b, 1), nullptr);
  // Each avatar is looked up on the other player's device, which shows that received copies are
  // named too.
  EXPECT_EQ(OwnedBy(b, 1)->gameObject().name(), "ActorNumber 1");
  EXPECT_EQ(OwnedBy(a, 2)->gameObject().name(), "ActorNumber 2");
}

}  // namespace
