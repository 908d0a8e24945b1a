#pragma once
// Watching what enters a world from outside its frames, so that a match can be recorded and
// played again.
//
// A world changes only in its frames, from its own state and seeded random source, and from
// what the outside feeds it between frames: a player's touches and keys, a menu shortcut, the
// application pausing, a scene loaded by the front end. Every such entry point (the touch
// controls, the widgets' player actions, the pointer events, World::SetPaused, a scene load
// from outside a frame, a bound operation or field written by a front end) opens an InputScope
// and notes what it was asked. The world hands the outermost one of them, when it came from
// outside a frame, to its observer; whatever the call then does inside the world (a button's
// click handler pressing another control) is not noted again, as feeding the same call back
// does it again.
//
// The observer also hears each frame begin (with the real time it covers) and end. A target
// is named by the object's creation index, the component's type name and its position among
// the object's components of that type: the same on every run that went through the same
// frames.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/TypeInfo.h"

namespace engine {

class World;
class Component;
class GameObject;

enum class InputKind : std::uint8_t {
  Axis = 1,          ///< Joystick::SetAxis(x, y)
  Drag = 2,          ///< TouchPad::AddDelta(dx, dy)
  ButtonDown = 3,    ///< TouchButton::Press()
  ButtonUp = 4,      ///< TouchButton::Release()
  Press = 5,         ///< Button::Press(), Toggle::Press()
  Slide = 6,         ///< Slider::SetByUser(value)
  Choose = 7,        ///< Dropdown::SetByUser(index)
  ListShow = 8,      ///< Dropdown::Show()
  ListHide = 9,      ///< Dropdown::Hide()
  Type = 10,         ///< InputField::SetByUser(text)
  SetText = 11,      ///< InputField::setText(text)
  Submit = 12,       ///< InputField::Submit()
  PointerDown = 13,  ///< EventSystem::PointerDown(x, y, pointer)
  PointerMove = 14,  ///< EventSystem::PointerMove(x, y, pointer)
  PointerUp = 15,    ///< EventSystem::PointerUp(x, y, pointer)
  Pause = 16,        ///< World::SetPaused(paused)
  LoadScene = 17,    ///< SceneManager::LoadScene(name or build index) from outside a frame
  Operation = 18,    ///< a bound operation called by a front end: (name, arguments...)
  FieldWrite = 19,   ///< a bound field written by a front end: (name, value)
  AdControl = 20,    ///< the ad network's on-screen controls: ("close" | "click" | "watch" | "close-early" | "dismiss")
  Last = AdControl
};
const char* InputKindName(InputKind kind);

/// Which object (and component) an input went to. `object` is the creation index plus one
/// (0: no object, for inputs to the world itself); `component` is empty for the object itself.
struct InputTarget {
  std::uint64_t object = 0;
  std::string component;
  int index = 0;
  bool operator==(const InputTarget&) const = default;
};
InputTarget TargetOf(const GameObject& g);
InputTarget TargetOf(const Component& c);
/// The live object or component named by `target` in `world`; null when there is none.
GameObject* ResolveObject(World& world, const InputTarget& target);
Component* ResolveComponent(World& world, const InputTarget& target);

struct InputEvent {
  InputKind kind = InputKind::Press;
  InputTarget target;
  std::vector<Variant> args;
};

class WorldObserver {
 public:
  virtual ~WorldObserver() = default;
  /// The start of a frame, before anything of it runs; `realDelta` is the time it covers.
  virtual void OnFrameBegin(World& /*world*/, double /*realDelta*/) {}
  /// The end of a frame, after its scene switch.
  virtual void OnFrameEnd(World& /*world*/) {}
  /// An input from outside the frames, before it takes effect.
  virtual void OnInput(World& /*world*/, const InputEvent& /*input*/) {}
};

/// Open for the whole of an input entry point. Note() reaches the world's observer only for
/// the outermost scope, outside a frame.
class InputScope {
 public:
  explicit InputScope(World& world);
  ~InputScope();
  InputScope(const InputScope&) = delete;
  InputScope& operator=(const InputScope&) = delete;

  /// Whether a note from this scope reaches an observer.
  bool observed() const { return observed_; }
  void Note(InputKind kind, InputTarget target, std::vector<Variant> args = {}) const;

 private:
  World& world_;
  bool observed_;
};

}  // namespace engine
