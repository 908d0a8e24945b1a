#pragma once
// The remote configuration of the game: when the component starts it starts the cloud services
// and signs in anonymously (when the device is online and not signed in yet), then fetches the
// configuration of `enviromentId`. The one value the game reads is "version", the newest
// published version of the app (RemoteConfig_Keys::version, "0.0.0" until a fetch says more):
//
//   fetched from the server: the whole configuration is logged and `version` takes "version"
//                            ("0.0.0" when the document has none);
//   taken from the cache:    "Cached values loaded"; `version` keeps its value;
//   defaults only:           "Default values will be returned"; `version` is "0.0.0".
//
// A failure to start the cloud services or to sign in ends it there: nothing is fetched. Offline,
// the services are not started and the fetch is asked for all the same (it falls back).

#include <cstdint>
#include <functional>
#include <string>

#include "engine/core/TypeInfo.h"
#include "engine/core/World.h"

namespace services {
struct FetchResponse;
}

class RemoteConfig_Keys : public engine::Component {
  HUNT_COMPONENT(RemoteConfig_Keys)

 public:
  struct Version {
    std::string text = "0.0.0";
  };
  /// The newest app version known in this run.
  static inline engine::WorldLocal<Version> version;

  std::string enviromentId;

  void Start() override;
  void OnDestroy() override;

  /// Starts the cloud services and signs in anonymously when not signed in, then calls `ready`
  /// (on the main thread); a failure of either is logged and `ready` is not called.
  void InitializeRemoteConfigAsync(std::function<void()> ready);
  void ApplyRemoteSettings(const services::FetchResponse& response);

  static void Reflect(engine::TypeBuilder<RemoteConfig_Keys>& t);

 private:
  void RequestFetch();
  std::uint64_t listener_ = 0;
};
