/*
 * Chains the asynchronous service calls that lead to one fetch and turns the answer into the
 * version text. Start chooses the path: online, RequestFetch runs as the `ready` callback of
 * InitializeRemoteConfigAsync; offline, it is called directly. RequestFetch registers a listener
 * that passes the response to ApplyRemoteSettings. `listener_` keeps that registration's id, 0
 * meaning none, for OnDestroy to remove.
 */
#include "game/ads/RemoteConfig_Keys.h"

#include <functional>

#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "services/remoteconfig/RemoteConfig.h"

using engine::Debug;
using services::RemoteResult;

namespace {
constexpr const char* kVersionKey = "version";
constexpr const char* kNoVersion = "0.0.0";
}  // namespace

void RemoteConfig_Keys::Reflect(engine::TypeBuilder<RemoteConfig_Keys>& t) {
  t.field("enviromentId", &RemoteConfig_Keys::enviromentId);
  t.property("version", [](const RemoteConfig_Keys&) { return version->text; });
}

void RemoteConfig_Keys::Start() {
  if (engine::Application::internetReachability() == engine::NetworkReachability::NotReachable) {
    RequestFetch();
    return;
  }
  InitializeRemoteConfigAsync([self = engine::Ref<RemoteConfig_Keys>(this)] {
    if (self) self->RequestFetch();
  });
}

void RemoteConfig_Keys::OnDestroy() {
  if (!listener_) return;
  // Looked up with a null check, so removal is skipped when the world has no such service.
  if (auto* rc = world().findSystem<services::RemoteConfig>()) rc->RemoveFetchCompletedListener(listener_);
}

// The service answers on the main thread, through the world's dispatcher. Each step holds the
// component only by a reference that goes null when it is destroyed, so a late answer does
// nothing.
void RemoteConfig_Keys::InitializeRemoteConfigAsync(std::function<void()> ready) {
  const engine::Ref<RemoteConfig_Keys> self(this);
  world().system<services::RemoteConfig>().InitializeAsync([self, ready = std::move(ready)](const RemoteResult& start) {
    if (!self) return;
    if (!start.ok) {
      Debug::LogError("Remote configuration: the cloud services did not start: " + start.error);
      return;
    }
    services::RemoteConfig& rc = self->world().system<services::RemoteConfig>();
    if (rc.IsSignedIn()) {
      ready();
      return;
    }
    // `ready` is copied into this second callback, because the sign-in answer may come after the
    // outer callback and its captures are gone.
    rc.SignInAnonymouslyAsync([self, ready](const RemoteResult& signIn) {
      if (!self) return;
      if (!signIn.ok) {
        Debug::LogError("Remote configuration: the anonymous sign-in failed: " + signIn.error);
        return;
      }
      Debug::Log("Anonymus sign in ");
      ready();
    });
  });
}

void RemoteConfig_Keys::RequestFetch() {
  services::RemoteConfig& rc = world().system<services::RemoteConfig>();
  // Keeps it to one registration however often a fetch is requested. A second one would apply each
  // response twice and overwrite the first id, leaving OnDestroy unable to remove it.
  if (!listener_)
    listener_ =
        rc.AddFetchCompletedListener([self = engine::Ref<RemoteConfig_Keys>(this)](const services::FetchResponse& r) {
          if (self) self->ApplyRemoteSettings(r);
        });
  // Set before FetchConfigs so that the request uses it; an empty id leaves the service's
  // environment as it is.
  if (!enviromentId.empty()) rc.SetEnvironmentId(enviromentId);
  rc.FetchConfigs();
}

void RemoteConfig_Keys::ApplyRemoteSettings(const services::FetchResponse& response) {
  switch (response.origin) {
    case services::ConfigOrigin::Remote:
      Debug::Log(response.configJson);
      version->text = world().system<services::RemoteConfig>().GetString(kVersionKey, kNoVersion);
      break;
    case services::ConfigOrigin::Cached: Debug::Log("Cached values loaded"); break;
    case services::ConfigOrigin::Default:
      Debug::Log("Default values will be returned");
      // Replaces even a version fetched earlier in the run: "1.3.0" goes back to "0.0.0", whereas
      // the cached case would keep it.
      version->text = kNoVersion;
      break;
  }
}
