#include "game/ads/RemoteConfig_Keys.h"

#include <functional>
#include <memory>
#include <optional>

#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "services/remoteconfig/RemoteConfig.h"

using engine::Debug;
using services::RemoteResult;

namespace {
constexpr const char* kVersionKey = "version";
constexpr const char* kNoVersion = "0.0.0";

// The answer of one asynchronous call of the service; it arrives on the main thread.
using Answer = std::shared_ptr<std::optional<RemoteResult>>;
std::function<void(const RemoteResult&)> Into(const Answer& answer) {
  return [answer](const RemoteResult& r) { *answer = r; };
}
}  // namespace

void RemoteConfig_Keys::Reflect(engine::TypeBuilder<RemoteConfig_Keys>& t) {
  t.field("enviromentId", &RemoteConfig_Keys::enviromentId);
  t.property("version", [](const RemoteConfig_Keys&) { return version->text; });
}

void RemoteConfig_Keys::Start() { StartCoroutine("Fetch", Fetch()); }

void RemoteConfig_Keys::OnDestroy() {
  if (!listener_) return;
  if (auto* rc = world().findSystem<services::RemoteConfig>()) rc->RemoveFetchCompletedListener(listener_);
}

engine::Routine RemoteConfig_Keys::InitializeRemoteConfigAsync(bool& ok) {
  ok = false;
  services::RemoteConfig& rc = world().system<services::RemoteConfig>();
  const Answer started = std::make_shared<std::optional<RemoteResult>>();
  rc.InitializeAsync(Into(started));
  co_await engine::WaitUntil([started] { return started->has_value(); });
  const RemoteResult start = **started;
  if (!start.ok) {
    Debug::LogError("Remote configuration: the cloud services did not start: " + start.error);
    co_return;
  }
  if (!rc.IsSignedIn()) {
    const Answer signedIn = std::make_shared<std::optional<RemoteResult>>();
    rc.SignInAnonymouslyAsync(Into(signedIn));
    co_await engine::WaitUntil([signedIn] { return signedIn->has_value(); });
    const RemoteResult signIn = **signedIn;
    if (!signIn.ok) {
      Debug::LogError("Remote configuration: the anonymous sign-in failed: " + signIn.error);
      co_return;
    }
    Debug::Log("Anonymus sign in ");
  }
  ok = true;
}

engine::Routine RemoteConfig_Keys::Fetch() {
  if (engine::Application::internetReachability() != engine::NetworkReachability::NotReachable) {
    bool ok = false;
    co_await StartCoroutine(InitializeRemoteConfigAsync(ok));
    if (!ok) co_return;
  }
  services::RemoteConfig& rc = world().system<services::RemoteConfig>();
  if (!listener_)
    listener_ = rc.AddFetchCompletedListener([self = engine::Ref<RemoteConfig_Keys>(this)](const services::FetchResponse& r) {
      if (self) self->ApplyRemoteSettings(r);
    });
  if (!enviromentId.empty()) rc.SetEnvironmentId(enviromentId);
  rc.FetchConfigs();
}

void RemoteConfig_Keys::ApplyRemoteSettings(const services::FetchResponse& response) {
  switch (response.origin) {
    case services::ConfigOrigin::Remote:
      Debug::Log(response.configJson);
      version->text = world().system<services::RemoteConfig>().GetString(kVersionKey, kNoVersion);
      break;
    case services::ConfigOrigin::Cached:
      Debug::Log("Cached values loaded");
      break;
    case services::ConfigOrigin::Default:
      Debug::Log("Default values will be returned");
      version->text = kNoVersion;
      break;
  }
}
