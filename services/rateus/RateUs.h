#pragma once
// The rate-us dialog of one device: a popup asking the player to rate the game, with its three
// answers. "Rate now" opens the game's store page (engine OpenURL) and is remembered, as is
// "never"; "later" only closes it.
//
//   auto& rate = world.system<services::RateUs>();
//   rate.Configure({.storeAddress = "https://store.example"});
//   rate.Open();                          // the main menu's rate button
//   rate.Answer(services::RateUsAnswer::RateNow);   // the dialog's buttons (the window, tests)
//
// The dialog is a model: the desktop front end draws it while visible() and calls Answer for
// the button pressed. The answer is stored under the preference "rateus.answer" (0 none yet,
// 1 rated, 2 never), which ShouldPrompt() reads; Open() always shows the dialog, since the
// player asked for it.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/World.h"

namespace services {

enum class RateUsAnswer { RateNow = 1, Later = 3, Never = 2 };

struct RateUsOptions {
  /// The store's web address; the page opened is StorePageUrl(storeAddress, the app identifier).
  /// Empty: "rate now" cannot open anything (logged as an error).
  std::string storeAddress;
  std::string title = "Enjoying the hunt?";
  std::string message = "If you like the game, please take a moment to rate it. Thanks for your support!";
  std::string rateLabel = "Rate Now";
  std::string laterLabel = "Later";
  std::string neverLabel = "No, Thanks";
};

class RateUs : public engine::WorldSystem {
 public:
  static constexpr const char* kAnswerKey = "rateus.answer";

  explicit RateUs(engine::World& world) : world_(world) {}

  void Configure(RateUsOptions options) { options_ = std::move(options); }
  const RateUsOptions& options() const { return options_; }

  /// Shows the dialog.
  void Open();
  bool visible() const { return visible_; }
  /// The player's answer; false (and nothing happens) when the dialog is not shown.
  bool Answer(RateUsAnswer answer);
  /// True until the player rated the game or said never.
  bool ShouldPrompt() const;
  /// The store page "rate now" opens.
  std::string StorePage() const;
  /// Runs on every answer (main thread).
  void AddListener(std::function<void(RateUsAnswer)> listener) { listeners_.push_back(std::move(listener)); }
  int timesShown() const { return shown_; }

 private:
  engine::World& world_;
  RateUsOptions options_;
  bool visible_ = false;
  int shown_ = 0;
  std::vector<std::function<void(RateUsAnswer)>> listeners_;
};

}  // namespace services
