/*
 * Runs the rate-us dialog as plain state: Open raises a flag, and Answer lowers it, stores the
 * choice and tells the listeners. ShouldPrompt reads that stored choice back, so "later", which
 * stores nothing, leaves the prompt due.
 */
#include "services/rateus/RateUs.h"

#include "engine/prefs/PrefsStore.h"
#include "services/remoteconfig/RemoteConfig.h"

namespace services {

void RateUs::Open() {
  visible_ = true;
  ++shown_;
  world_.log().Write(engine::LogLevel::Info, "rate-us: dialog shown");
}

std::string RateUs::StorePage() const { return StorePageUrl(options_.storeAddress, world_.application().identifier); }

bool RateUs::Answer(RateUsAnswer answer) {
  if (!visible_) return false;
  // Cleared before the listeners run, so one of them may call Open() again and the dialog stays
  // up.
  visible_ = false;
  switch (answer) {
    case RateUsAnswer::RateNow:
      world_.prefs().SetInt(kAnswerKey, 1);
      if (options_.storeAddress.empty()) {
        world_.log().Write(engine::LogLevel::Error, "rate-us: no store address is configured; nothing to open");
      } else {
        engine::WorldScope scope(world_);
        engine::Application::OpenURL(StorePage());
      }
      break;
    case RateUsAnswer::Never: world_.prefs().SetInt(kAnswerKey, 2); break;
    case RateUsAnswer::Later: break;
  }
  auto listeners = listeners_;
  for (auto& l : listeners) l(answer);
  return true;
}

bool RateUs::ShouldPrompt() const { return world_.prefs().GetInt(kAnswerKey, 0) == 0; }

}  // namespace services
