#pragma once
// Talking in a match: the room's text chat (ChatManager, a remote call to every client of the
// room, shown on the HUD's chat line), the switches of the voice service's microphone and
// loudspeaker (VoiceManager, on each player's avatar) and readable names for networked objects
// (ChangeName).
//
// A chat line names the player who sent it as the room service stamped the call, not as the
// call's text claims, so nobody can write in another player's name.

#include <string>
#include <vector>

#include "engine/core/TypeInfo.h"
#include "engine/ui/Widgets.h"
#include "net/views/NetworkView.h"
#include "net/views/Rpc.h"

namespace services {
class VoiceRecorder;
class VoiceSpeaker;
}  // namespace services

class ChatManager : public engine::Component {
  HUNT_COMPONENT(ChatManager)

 public:
  static void Reflect(engine::TypeBuilder<ChatManager>& t);

  std::string nickName;
  /// The lines received in this match, oldest first ("sender : message"), at most kKeptLines.
  std::vector<std::string> receivedMessages;
  static constexpr std::size_t kKeptLines = 50;

  void Awake() override;
  /// The send button: the field's text to every client of the room, when there is any.
  void SendBtton(engine::InputField* field);
  void RecieveMessage(std::string message, std::string senderName, const net::RpcInfo& info);
};

class VoiceManager : public engine::Component {
  HUNT_COMPONENT(VoiceManager)

 public:
  static void Reflect(engine::TypeBuilder<VoiceManager>& t);

  /// The local microphone stream (used on the local player's avatar only).
  engine::Ref<services::VoiceRecorder> voiceRecorder;
  /// The loudspeaker: on the local player's avatar its switch turns every speaker of this
  /// device on or off.
  engine::Ref<services::VoiceSpeaker> speaker;
  engine::Ref<net::NetworkView> pv;

  void Start() override;
  void OnMuteChange(bool on);
  void OnPushToTalkChange(bool on);
  /// The HUD's switches: the same on the local player's avatar, wherever it is.
  static void SwitchLocalMicrophone(bool on);
  static void SwitchLocalSpeaker(bool on);
  /// The HUD's microphone and speaker buttons: each press flips its switch.
  static void ToggleLocalMicrophone();
  static void ToggleLocalSpeaker();

 private:
  bool IsLocal() const;
};

class ChangeName : public engine::Component {
  HUNT_COMPONENT(ChangeName)

 public:
  static void Reflect(engine::TypeBuilder<ChangeName>&) {}
  void Start() override;
};
