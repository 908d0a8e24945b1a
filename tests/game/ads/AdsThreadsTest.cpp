// The ad SDK's callbacks come from its worker thread; these tests check (also under
// ThreadSanitizer) that what they lead to happens on the main thread, once, in order.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "game/profile/Constants.h"
#include "tests/game/ads/AdsFixture.h"

namespace {

using hunt::test::AdsTest;

TEST_F(AdsTest, ThreadsRewardsFromTheWorkerLandOnTheMainThreadInOrder) {
  BootAndLoadAds();
  const std::thread::id main = std::this_thread::get_id();
  std::vector<int> coinsAtSignal;
  std::atomic<int> offMain{0};
  Constants::onRewardComplete->AddListener([&] {
    if (std::this_thread::get_id() != main) ++offMain;
    coinsAtSignal.push_back(Constants::Coins());
  });
  // Alternating double rewards and reward signals: each signal sees every coin reward before it.
  for (int i = 1; i <= 4; ++i) {
    WatchRewarded("DoubleReward", i);
    WatchRewarded("EventReward", 0);
  }
  EXPECT_EQ(offMain.load(), 0);
  EXPECT_EQ(coinsAtSignal, (std::vector<int>{1001, 1003, 1006, 1010}));
  EXPECT_EQ(Constants::Coins(), 1010);
}

TEST_F(AdsTest, ThreadsEveryHandOffFromAnyThreadIsDispatchedOnceOnTheMainThread) {
  Boot(1);
  MainThreadHandleWork::HandOff& handOff = MainThreadHandleWork::HandOffOf(world());
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&handOff, t] {
      for (int i = 0; i < kEach; ++i) handOff.GiveReward("DoubleReward", t * 1000 + i);
    });
  int expected = Constants::Coins();
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i) expected += t * 1000 + i;
  for (auto& th : threads) th.join();
  EXPECT_EQ(Constants::Coins(), 1000) << "nothing is granted off the main thread";
  frames(1);
  EXPECT_EQ(Constants::Coins(), expected);
  frames(5);
  EXPECT_EQ(Constants::Coins(), expected) << "each pair once";
}

}  // namespace
