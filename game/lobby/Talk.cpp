#include "game/lobby/Talk.h"

#include <fmt/format.h>

#include "engine/core/Log.h"
#include "engine/core/PlayerPrefs.h"
#include "engine/core/World.h"
#include "game/lobby/LobbyGuard.h"
#include "game/profile/PropertiesKeys.h"
#include "net/client/Network.h"
#include "services/voice/Voice.h"

using engine::Debug;

void ChatManager::Reflect(engine::TypeBuilder<ChatManager>& t) {
  t.field("nickName", &ChatManager::nickName);
  t.property("receivedMessages", [](const ChatManager& c) { return c.receivedMessages; });
  t.method("SendBtton", &ChatManager::SendBtton);
  net::Rpc(t, "RecieveMessage", &ChatManager::RecieveMessage);
}

void ChatManager::Awake() { nickName = net::Network::NickName(); }

void ChatManager::SendBtton(engine::InputField* field) {
  if (!net::Network::IsConnected() || !field) return;
  const std::string text = field->text();
  if (text.find_first_not_of(" \t\r\n\v\f") == std::string::npos) return;
  net::NetworkView* view = GetComponent<net::NetworkView>();
  if (!view) {
    Debug::LogError("The chat has no network view");
    return;
  }
  view->RPC("RecieveMessage", net::RpcTarget::All, text, nickName);
  field->setText("");
}

void ChatManager::RecieveMessage(std::string message, std::string senderName, const net::RpcInfo& info) {
  const std::string sender = info.sender ? info.sender->NickName() : senderName;
  receivedMessages.push_back(sender + " : " + message);
  if (receivedMessages.size() > kKeptLines) receivedMessages.erase(receivedMessages.begin());
  LobbyGuard::Call("UIManager", "ShowMessage", {engine::Variant(std::move(message)), engine::Variant(sender)});
}

void VoiceManager::Reflect(engine::TypeBuilder<VoiceManager>& t) {
  t.field("voiceRecorder", &VoiceManager::voiceRecorder);
  t.field("speaker", &VoiceManager::speaker);
  t.field("pv", &VoiceManager::pv);
  t.method("OnMuteChange", &VoiceManager::OnMuteChange);
  t.method("OnPushToTalkChange", &VoiceManager::OnPushToTalkChange);
  t.method("SwitchLocalMicrophone", &VoiceManager::SwitchLocalMicrophone);
  t.method("SwitchLocalSpeaker", &VoiceManager::SwitchLocalSpeaker);
  t.method("ToggleLocalMicrophone", &VoiceManager::ToggleLocalMicrophone);
  t.method("ToggleLocalSpeaker", &VoiceManager::ToggleLocalSpeaker);
}

bool VoiceManager::IsLocal() const { return pv && pv->IsMine(); }

void VoiceManager::Start() {
  pv = GetComponent<net::NetworkView>();
  if (!voiceRecorder) voiceRecorder = GetComponent<services::VoiceRecorder>();
  if (!speaker) speaker = GetComponent<services::VoiceSpeaker>();
  if (!voiceRecorder) return;
  if (IsLocal()) {
    voiceRecorder->TransmitEnabled = engine::PlayerPrefs::GetInt(PropertiesKeys::MuteVoiceChat, 0) == 1;
  } else {
    // Another player's avatar: this device's microphone is not theirs.
    voiceRecorder->TransmitEnabled = false;
    voiceRecorder->setEnabled(false);
  }
}

void VoiceManager::OnMuteChange(bool on) {
  Debug::Log(fmt::format("OnMuteChange{}", on ? "True" : "False"));
  if (IsLocal() && voiceRecorder) voiceRecorder->TransmitEnabled = on;
}

void VoiceManager::OnPushToTalkChange(bool on) {
  Debug::Log(fmt::format("OnTalkChange{}", on ? "True" : "False"));
  if (!IsLocal()) return;
  if (speaker) speaker->setEnabled(on);
  for (engine::Component* c : world().componentsOfType("VoiceSpeaker", true)) c->setEnabled(on);
}

namespace {
VoiceManager* LocalVoiceManager() {
  engine::World* w = engine::World::CurrentOrNull();
  if (!w) return nullptr;
  for (engine::Component* c : w->componentsOfType("VoiceManager", false)) {
    auto* vm = static_cast<VoiceManager*>(c);
    net::NetworkView* view = vm->pv ? vm->pv.get() : vm->GetComponent<net::NetworkView>();
    if (view && view->IsMine()) return vm;
  }
  return nullptr;
}
}  // namespace

void VoiceManager::SwitchLocalMicrophone(bool on) {
  if (VoiceManager* vm = LocalVoiceManager()) vm->OnMuteChange(on);
}

void VoiceManager::SwitchLocalSpeaker(bool on) {
  if (VoiceManager* vm = LocalVoiceManager()) vm->OnPushToTalkChange(on);
}

void VoiceManager::ToggleLocalMicrophone() {
  if (VoiceManager* vm = LocalVoiceManager())
    vm->OnMuteChange(!(vm->voiceRecorder && vm->voiceRecorder->TransmitEnabled));
}

void VoiceManager::ToggleLocalSpeaker() {
  if (VoiceManager* vm = LocalVoiceManager()) vm->OnPushToTalkChange(!(vm->speaker && vm->speaker->enabled()));
}

void ChangeName::Start() {
  if (auto* view = GetComponent<net::NetworkView>())
    gameObject().setName(fmt::format("ActorNumber {}", view->OwnerActorNr()));
}
