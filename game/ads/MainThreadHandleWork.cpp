/*
 * Records an earned reward and queues its dispatch on the world's dispatcher. The mutex guards
 * only the last stored pair, which the readers return by copy; the queued lambda owns its own pair
 * and needs no lock.
 */
#include "game/ads/MainThreadHandleWork.h"

#include "game/profile/Constants.h"

void MainThreadHandleWork::HandOff::GiveReward(std::string rewardType, int reward) {
  {
    std::lock_guard lock(mutex_);
    // Copied, not moved: the same string is moved into the queued lambda below, which would
    // otherwise dispatch an empty type. The lock's block ends before Enqueue, so the mutex is not
    // held during that call.
    rewardType_ = rewardType;
    reward_ = reward;
  }
  dispatcher_.Enqueue([rewardType = std::move(rewardType), reward] { Constants::RewardedAd(rewardType, reward); });
}

std::string MainThreadHandleWork::HandOff::rewardType() const {
  std::lock_guard lock(mutex_);
  return rewardType_;
}

int MainThreadHandleWork::HandOff::reward() const {
  std::lock_guard lock(mutex_);
  return reward_;
}

MainThreadHandleWork::HandOff& MainThreadHandleWork::HandOffOf(engine::World& world) {
  // Makes `handOff_` resolve to the slot of the world passed in, which need not be the current
  // one.
  engine::WorldScope scope(world);
  std::unique_ptr<HandOff>& slot = *handOff_;
  if (!slot) slot = std::make_unique<HandOff>(world.dispatcher());
  return *slot;
}

void MainThreadHandleWork::GiveReward(std::string rewardType, int reward) {
  HandOffOf(engine::World::Current()).GiveReward(std::move(rewardType), reward);
}

void MainThreadHandleWork::Awake() { instance = engine::Ref<MainThreadHandleWork>(this); }

void MainThreadHandleWork::Reflect(engine::TypeBuilder<MainThreadHandleWork>& t) {
  t.property("instance", [](const MainThreadHandleWork&) { return instance->get(); });
  t.property("rewardType", [](const MainThreadHandleWork& m) { return HandOffOf(m.world()).rewardType(); });
  t.property("reward", [](const MainThreadHandleWork& m) { return HandOffOf(m.world()).reward(); });
  t.property("UserClosedAd", [](const MainThreadHandleWork&) { return UserClosedAd.get(); });
  t.method("GiveReward", &MainThreadHandleWork::GiveReward);
}
