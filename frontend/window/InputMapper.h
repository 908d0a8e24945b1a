#pragma once
// A person's mouse, keyboard and touch turned into what the game reads: pointer events on the
// widgets, the move joystick, the look pad and the touch buttons.
//
// - Mouse, free: the left button is pointer 0 of the EventSystem (clicks press buttons, drags
//   move sliders, the joystick, the pad). A press on no widget drags the look pad instead. The
//   wheel scrolls the scroll view under the pointer.
// - Mouse, captured (the right button toggles it): motion drives the look pad; the left button
//   is the key "Mouse Left" of the bindings.
// - Keys: WASD or the arrows move the joystick (the first one that takes input); the bindings
//   (assets/input/bindings.json) press the first visible touch button, button or toggle whose
//   object name contains one of a key's words, and release a touch button with the key.
// - Touch: each finger is its own pointer (ids from 1); a finger on no widget drags the pad.
// - An expanded dropdown's option list takes the click that lands on it; a click elsewhere
//   closes it. A clicked input field takes the typed text (Backspace, Enter submits, Escape
//   leaves it); keys do not move the player while it has the focus.
// - Escape pauses (see GameWindow), F1 shows or hides the key hints, F3 the frame statistics,
//   F12 saves a screenshot.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Object.h"
#include "frontend/window/UiPainter.h"

union SDL_Event;

namespace engine {
class World;
class TouchButton;
class InputField;
class Joystick;
class TouchPad;
}  // namespace engine

namespace frontend {

struct KeyBinding {
  /// SDL key code, or kMouseLeft.
  std::int32_t key = 0;
  /// As written in the file, for the hints.
  std::string name;
  /// Lower-case words matched against widget object names.
  std::vector<std::string> widgets;
  static constexpr std::int32_t kMouseLeft = -1;
};

/// Reads {"bindings": [{"key": "Space", "widgets": ["jump"]}, ...]} (key names as SDL names
/// them, or "Mouse Left"); false with `error` set for a malformed file or an unknown key.
bool ParseBindings(std::string_view json, std::vector<KeyBinding>& out, std::string* error);

class InputMapper {
 public:
  enum class Action { None, TogglePause, Quit, Screenshot, ToggleStats };

  explicit InputMapper(engine::World& world) : world_(world) {}

  void SetBindings(std::vector<KeyBinding> b) { bindings_ = std::move(b); }
  const std::vector<KeyBinding>& bindings() const { return bindings_; }

  /// Window coordinates (as SDL reports them) times these give drawable pixels.
  void SetPixelScale(float sx, float sy) { sx_ = sx, sy_ = sy; }

  /// One event; what the window has to do about it.
  Action Handle(const SDL_Event& e);
  /// Lets go of everything held (keys, pointers, the joystick) and of the captured mouse:
  /// pausing, losing the focus.
  void ReleaseAll();

  bool mouseCaptured() const { return captured_; }
  /// Turns the captured mouse on or off (the window applies it to SDL).
  void SetCaptured(bool on);
  bool hintsShown() const { return hints_; }

  /// Pointer state, hover, focus and key hints for the painter.
  UiState uiState(bool caretVisible) const;
  const engine::InputField* focused() const;

  /// The widget a binding presses now (null when none is visible).
  engine::GameObject* BindingTarget(const KeyBinding& b) const;

 private:
  engine::Vector2 toScreen(float windowX, float windowY) const;  // y up, pixels
  void mouseDown(engine::Vector2 p, int pointer, bool* toPad);
  void keyDown(std::int32_t key);
  void keyUp(std::int32_t key);
  void updateMoveAxis();
  bool handleDropdownClick(engine::Vector2 screenPos);
  void focusAt(engine::Vector2 screenPos);
  void typeText(const char* utf8);
  void backspace();
  void scroll(engine::Vector2 screenPos, float dx, float dy);
  engine::TouchPad* lookPad() const;
  engine::Joystick* moveStick() const;

  engine::World& world_;
  std::vector<KeyBinding> bindings_;
  float sx_ = 1, sy_ = 1;
  bool captured_ = false;
  bool hints_ = true;
  bool lookDrag_ = false;          // the free mouse drags the pad
  engine::Vector2 mouse_{-1, -1};  // last position, y up
  bool mouseDown_ = false;
  std::set<std::int32_t> moveKeys_;
  engine::Vector2 keyAxis_{0, 0};
  std::map<std::int32_t, std::vector<engine::Ref<engine::TouchButton>>> held_;
  std::map<std::int64_t, int> fingers_;  // SDL finger id -> pointer id
  std::set<int> padFingers_;             // fingers dragging the pad
  engine::Ref<engine::InputField> focused_;
  std::map<std::uint64_t, engine::Vector2> scrollBase_;  // content instance id -> its resting position
};

}  // namespace frontend
