#pragma once
// A list of listeners that a component or the engine raises: the game's equivalent of a
// multicast delegate. Listeners added while the event is being raised run from the next raise
// on; listeners removed while it is being raised are not called any more.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace engine {

template <class... Args>
class Event {
 public:
  using Listener = std::function<void(Args...)>;
  using Token = std::uint64_t;

  Token AddListener(Listener fn) {
    Token t = ++lastToken_;
    listeners_.push_back({t, std::move(fn)});
    return t;
  }
  void RemoveListener(Token t) {
    for (auto& l : listeners_)
      if (l.token == t) l.token = 0;
    if (raising_ == 0) compact();
  }
  void RemoveAllListeners() {
    for (auto& l : listeners_) l.token = 0;
    if (raising_ == 0) compact();
  }
  std::size_t listenerCount() const {
    std::size_t n = 0;
    for (auto& l : listeners_) n += l.token != 0;
    return n;
  }
  void Invoke(Args... args) {
    ++raising_;
    const std::size_t n = listeners_.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (listeners_[i].token == 0) continue;
      Listener fn = listeners_[i].fn;  // the listener may remove itself while running
      fn(args...);
    }
    if (--raising_ == 0) compact();
  }

 private:
  struct Entry {
    Token token;
    Listener fn;
  };
  void compact() {
    std::erase_if(listeners_, [](const Entry& e) { return e.token == 0; });
  }
  std::vector<Entry> listeners_;
  Token lastToken_ = 0;
  int raising_ = 0;
};

}  // namespace engine
