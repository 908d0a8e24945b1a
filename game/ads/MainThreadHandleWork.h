#pragma once
// The reward hand-off: a rewarded ad that was watched to the end hands its reward type and
// amount to the main thread, which runs the reward dispatch (Constants::RewardedAd) with them
// once, at the start of the next frame.
//
// The ad SDK reports an earned reward on its own worker thread. GiveReward is the only
// operation of the rewards that may run there: it stores the pair and queues the dispatch on the
// world's main-thread dispatcher, nothing else. Everything the dispatch touches (stored
// preferences, popups, the match, the weapon set) runs on the main thread.
//
//   // on the main thread, once, before any worker can call it:
//   MainThreadHandleWork::HandOff& handOff = MainThreadHandleWork::HandOffOf(world);
//   // on any thread:
//   handOff.GiveReward("free_coins", 0);
//
// Each queued dispatch carries its own pair, so two rewards never run with one pair twice.
// The static fields are bound on the component, which a scene may carry; the hand-off works
// without one.

#include <memory>
#include <mutex>
#include <string>

#include "engine/core/TypeInfo.h"
#include "engine/core/World.h"

class MainThreadHandleWork : public engine::Component {
  HUNT_COMPONENT(MainThreadHandleWork)

 public:
  /// The hand-off of one world; GiveReward and the readers are safe from any thread.
  class HandOff {
   public:
    explicit HandOff(engine::Dispatcher& dispatcher) : dispatcher_(dispatcher) {}
    void GiveReward(std::string rewardType, int reward);
    /// The pair stored last.
    std::string rewardType() const;
    int reward() const;

   private:
    engine::Dispatcher& dispatcher_;
    mutable std::mutex mutex_;
    std::string rewardType_;
    int reward_ = 0;
  };

  /// The world's hand-off, created on first use: call it on the main thread (the ads manager
  /// does when it is created) and hand the reference to the thread that reports rewards.
  static HandOff& HandOffOf(engine::World& world);
  /// Stores the pair and queues the dispatch, for the current world.
  static void GiveReward(std::string rewardType, int reward);

  static inline engine::WorldLocal<engine::Ref<MainThreadHandleWork>> instance;
  /// No operation reads it.
  static inline engine::WorldLocal<bool> UserClosedAd;

  void Awake() override;

  static void Reflect(engine::TypeBuilder<MainThreadHandleWork>& t);

 private:
  static inline engine::WorldLocal<std::unique_ptr<HandOff>> handOff_;
};
