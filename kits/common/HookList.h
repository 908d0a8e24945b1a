#pragma once
// An ordered list of steps that the game adds to a kit routine (the player's death, a creature's
// damage, a soldier's death...). The kit runs its own effects, then the steps, in ascending
// `order`, steps of equal order in the order they were added.
//
//   player->deathSteps.Add([this](kits::FPSPlayer&) { hud->PlayerDead(); }, 10, "hud");
//   player->deathSteps.Add(this, [this](kits::FPSPlayer&) { SetPlayerDead(1); }, 20);
//
// A step added with an owner component runs only while that component lives (a destroyed owner
// is skipped and dropped), so a game component need not remove its steps when it goes away.
// Steps added while the list runs take part from the next run on; steps removed while it runs
// are not called any more.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/Object.h"

namespace kits {

template <class... Args>
class HookList {
 public:
  using Step = std::function<void(Args...)>;
  using Token = std::uint64_t;

  /// Adds a step; returns a token for Remove.
  Token Add(Step step, int order = 0, std::string name = {}) {
    return insert(nullptr, std::move(step), order, std::move(name));
  }
  /// Adds a step that runs only while `owner` lives.
  Token Add(engine::Component* owner, Step step, int order = 0, std::string name = {}) {
    return insert(owner, std::move(step), order, std::move(name));
  }
  bool Remove(Token token) {
    for (auto& e : entries_)
      if (e.token == token && !e.removed) {
        e.removed = true;
        if (running_ == 0) compact();
        return true;
      }
    return false;
  }
  void Clear() {
    for (auto& e : entries_) e.removed = true;
    if (running_ == 0) compact();
  }
  std::size_t size() const {
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.removed; }));
  }
  bool empty() const { return size() == 0; }
  /// Names of the steps in running order (unnamed steps give "").
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : entries_)
      if (!e.removed) out.push_back(e.name);
    return out;
  }

  /// Runs every step in order.
  void Invoke(Args... args) {
    ++running_;
    const std::size_t n = entries_.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (entries_[i].removed || entries_[i].addedWhileRunning) continue;
      if (entries_[i].owned && !entries_[i].owner) {
        entries_[i].removed = true;
        continue;
      }
      Step step = entries_[i].step;  // the step may remove itself or add others while it runs
      step(args...);
    }
    if (--running_ == 0) {
      for (auto& e : entries_) e.addedWhileRunning = false;
      compact();
    }
  }

 private:
  struct Entry {
    Token token;
    int order;
    std::string name;
    Step step;
    engine::Ref<engine::Component> owner;
    bool owned = false;
    bool removed = false;
    bool addedWhileRunning = false;
  };
  Token insert(engine::Component* owner, Step step, int order, std::string name) {
    Entry e{++last_, order, std::move(name), std::move(step), engine::Ref<engine::Component>(owner), owner != nullptr};
    e.addedWhileRunning = running_ > 0;
    if (running_ > 0) {
      // Order is restored once the run ends; appending keeps the indices of the running loop valid.
      entries_.push_back(std::move(e));
      pendingSort_ = true;
      return last_;
    }
    auto at =
        std::upper_bound(entries_.begin(), entries_.end(), order, [](int o, const Entry& x) { return o < x.order; });
    entries_.insert(at, std::move(e));
    return last_;
  }
  void compact() {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.removed; }),
                   entries_.end());
    if (pendingSort_) {
      std::stable_sort(entries_.begin(), entries_.end(),
                       [](const Entry& a, const Entry& b) { return a.order < b.order; });
      pendingSort_ = false;
    }
  }
  std::vector<Entry> entries_;
  Token last_ = 0;
  int running_ = 0;
  bool pendingSort_ = false;
};

}  // namespace kits
