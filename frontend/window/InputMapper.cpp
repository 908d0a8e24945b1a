/*
 * Routes SDL events into the game world and reports back the few that the window itself must act
 * on. Handle converts positions to pixels with y up, then passes presses through ads, text focus,
 * dropdowns, widgets and the look pad, in that order. Keys drive the move joystick and the widgets
 * named by the bindings. What is held down is remembered, so that a release reaches whatever took
 * the press and ReleaseAll can let go of it; uiState shows the same state to the painter.
 */
#include "frontend/window/InputMapper.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "engine/core/World.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/RectTransform.h"
#include "engine/ui/TouchControls.h"
#include "engine/ui/Widgets.h"
#include "frontend/window/AdOverlay.h"

namespace frontend {

using engine::Vector2;

namespace {

std::string lower(std::string s) {
  // The unsigned char parameter keeps bytes above 127 from reaching tolower as negative values,
  // which would be undefined behaviour.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool takesInput(const engine::Component& c) {
  return c.enabled() && c.gameObject().activeInHierarchy() && engine::ui::IsUnderEnabledCanvas(c.gameObject());
}

// The first component of type T on the object or above it.
template <class T>
T* above(engine::GameObject* g) {
  // The search starts at the object itself and climbs, since a raycast may hit a child graphic of
  // the widget. A null object gives null.
  for (engine::Transform* t = g ? &g->transform() : nullptr; t; t = t->parent())
    if (auto* c = t->gameObject().GetComponent<T>()) return c;
  return nullptr;
}

}  // namespace

// All or nothing: entries gather in a local list, and out is replaced only when the whole document
// is valid. Errors name the entry by its index, counted from 0.
bool ParseBindings(std::string_view json, std::vector<KeyBinding>& out, std::string* error) {
  const auto fail = [&](const std::string& what) {
    if (error) *error = what;
    return false;
  };
  // With exceptions turned off, malformed text yields a discarded value, which the next test
  // catches.
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("bindings") || !doc["bindings"].is_array())
    return fail("expected an object with a \"bindings\" array");
  std::vector<KeyBinding> list;
  for (std::size_t i = 0; i < doc["bindings"].size(); ++i) {
    const auto& b = doc["bindings"][i];
    const std::string where = "binding " + std::to_string(i) + ": ";
    if (!b.is_object() || !b.contains("key") || !b["key"].is_string())
      return fail(where + "\"key\" must be a key name");
    KeyBinding kb;
    kb.name = b["key"].get<std::string>();
    if (lower(kb.name) == "mouse left") {
      kb.key = KeyBinding::kMouseLeft;
    } else {
      kb.key = SDL_GetKeyFromName(kb.name.c_str());
      if (kb.key == SDLK_UNKNOWN) return fail(where + "unknown key '" + kb.name + "'");
    }
    if (!b.contains("widgets") || !b["widgets"].is_array() || b["widgets"].empty())
      return fail(where + "\"widgets\" must be a list of words");
    for (const auto& w : b["widgets"]) {
      // An empty word would be found in any object name and so bind the key to an arbitrary
      // widget.
      if (!w.is_string() || w.get<std::string>().empty()) return fail(where + "widget words must be non-empty strings");
      // Stored in lower case because BindingTarget searches for it in a lower-cased object name.
      kb.widgets.push_back(lower(w.get<std::string>()));
    }
    list.push_back(std::move(kb));
  }
  out = std::move(list);
  return true;
}

// Scales window units to pixels and flips y. With a height of 720 and a scale of 2, a window y of
// 100 becomes 720 - 200 = 520.
Vector2 InputMapper::toScreen(float wx, float wy) const {
  const float h = static_cast<float>(world_.application().screenHeight);
  return {wx * sx_, h - wy * sy_};
}

// Searched anew at each use, so no pointer to a pad is kept between events.
engine::TouchPad* InputMapper::lookPad() const {
  for (auto* p : world_.FindObjectsOfType<engine::TouchPad>())
    if (takesInput(*p)) return p;
  return nullptr;
}

engine::Joystick* InputMapper::moveStick() const {
  for (auto* j : world_.FindObjectsOfType<engine::Joystick>())
    if (takesInput(*j)) return j;
  return nullptr;
}

// Takes the first object, in the world's order, that is visible, matches a word and has a usable
// widget; a match that is disabled is passed over in favour of a later one. The word jump matches
// an object called BtnJump. The key hints use the same search, so a hint sits on the widget the
// key would press.
engine::GameObject* InputMapper::BindingTarget(const KeyBinding& b) const {
  const auto matches = [&](const engine::GameObject& g) {
    const std::string n = lower(g.name());
    for (const auto& w : b.widgets)
      if (n.find(w) != std::string::npos) return true;
    return false;
  };
  for (auto* g : world_.objects()) {
    if (!g->activeInHierarchy() || !matches(*g) || !engine::ui::IsUnderEnabledCanvas(*g)) continue;
    if (auto* t = g->GetComponent<engine::TouchButton>(); t && t->enabled()) return g;
    if (auto* s = g->GetComponent<engine::Button>(); s && s->IsInteractable()) return g;
    if (auto* s = g->GetComponent<engine::Toggle>(); s && s->IsInteractable()) return g;
  }
  return nullptr;
}

void InputMapper::SetCaptured(bool on) {
  if (on == captured_) return;
  captured_ = on;
  lookDrag_ = false;
  // Once captured, the left button's release is handled as a key and would not lift pointer 0, so
  // a press in progress is ended here at the last known position.
  if (on && mouseDown_) {
    world_.system<engine::EventSystem>().PointerUp(mouse_, 0);
    mouseDown_ = false;
  }
}

void InputMapper::ReleaseAll() {
  engine::WorldScope scope(world_);
  auto& es = world_.system<engine::EventSystem>();
  if (mouseDown_) es.PointerUp(mouse_, 0);
  mouseDown_ = false;
  for (const auto& [finger, id] : fingers_)
    if (const auto* p = es.pointer(id)) es.PointerUp(p->position, id);
  fingers_.clear();
  padFingers_.clear();
  for (auto& [key, list] : held_)
    for (auto& b : list)
      if (b) b->Release();
  held_.clear();
  // The stick is centred only if keys were moving it.
  if (!moveKeys_.empty())
    if (auto* j = moveStick()) j->SetAxis(0, 0);
  moveKeys_.clear();
  // Must be reset along with the keys. If it stayed at (1, 0), pressing D again would look like no
  // change in updateMoveAxis and the stick would not move.
  keyAxis_ = {0, 0};
  lookDrag_ = false;
  captured_ = false;
}

// Rebuilds the axis from the set of held keys instead of adding and subtracting per event.
// Opposite keys cancel, and a letter and its arrow count once.
void InputMapper::updateMoveAxis() {
  const auto down = [&](std::int32_t a, std::int32_t b) { return moveKeys_.count(a) || moveKeys_.count(b); };
  Vector2 axis{0, 0};
  if (down(SDLK_a, SDLK_LEFT)) axis.x -= 1;
  if (down(SDLK_d, SDLK_RIGHT)) axis.x += 1;
  if (down(SDLK_w, SDLK_UP)) axis.y += 1;
  if (down(SDLK_s, SDLK_DOWN)) axis.y -= 1;
  // Without a change the stick is not written, for example when Up goes down while W is held.
  if (axis == keyAxis_) return;
  keyAxis_ = axis;
  if (auto* j = moveStick()) j->SetAxis(axis.x, axis.y);  // SetAxis keeps it inside the unit circle
}

// Goes through all bindings of the key, so one key may press several widgets. A touch button that
// accepts the press is recorded under the key for keyUp; buttons and toggles act at once and need
// no release.
void InputMapper::keyDown(std::int32_t key) {
  for (const auto& b : bindings_) {
    if (b.key != key) continue;
    engine::GameObject* g = BindingTarget(b);
    if (!g) continue;
    if (auto* t = g->GetComponent<engine::TouchButton>(); t && t->enabled()) {
      if (t->Press()) held_[key].emplace_back(t);
    } else if (auto* s = g->GetComponent<engine::Button>()) {
      s->Press();
    } else if (auto* s2 = g->GetComponent<engine::Toggle>()) {
      s2->Press();
    }
  }
}

// Releases the buttons recorded at the press rather than searching for the target again, since by
// now another widget may match the binding.
void InputMapper::keyUp(std::int32_t key) {
  auto it = held_.find(key);
  if (it == held_.end()) return;
  for (auto& b : it->second)
    if (b) b->Release();
  held_.erase(it);
}

// Returns true when the click was used up. A click on an option row selects that index and closes
// the list; a click outside both list and dropdown just closes it. A click on the dropdown's own
// box is not consumed here, so it can reach the widget as an ordinary press.
bool InputMapper::handleDropdownClick(Vector2 p) {
  const float H = static_cast<float>(world_.application().screenHeight);
  // Option rows are laid out with y down, whereas p and the dropdown's rectangle have y up.
  const Vector2 win = engine::FlipY(p, H);
  for (auto* d : world_.FindObjectsOfType<engine::Dropdown>()) {
    if (!d->isExpanded() || !engine::ui::IsVisible(*d)) continue;
    const auto rows = DropdownRows(*d, H);
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].Contains(win)) {
        d->SetByUser(static_cast<int>(i));
        d->Hide();
        return true;
      }
    if (!engine::ui::ScreenRectOf(d->gameObject()).Contains(p)) {
      d->Hide();
      return true;
    }
  }
  return false;
}

// Moves the text focus to the interactable input field at or above the hit object. A click
// anywhere else clears it. SDL's text input is switched along with the focus, as typed characters
// arrive only while it is on.
void InputMapper::focusAt(Vector2 p) {
  engine::GameObject* hit = world_.system<engine::EventSystem>().Raycast(p);
  auto* field = above<engine::InputField>(hit);
  if (field && !field->IsInteractable()) field = nullptr;
  if (field == focused_.get()) return;
  focused_ = field;
  if (field)
    SDL_StartTextInput();
  else
    SDL_StopTextInput();
}

void InputMapper::typeText(const char* utf8) {
  if (auto* f = focused_.get()) f->SetByUser(f->text() + utf8);
}

// Removes one whole UTF-8 code point. For the bytes 61 C3 A9 the index starts at 2, steps back
// over the continuation byte to 1, and the erase leaves 61.
void InputMapper::backspace() {
  auto* f = focused_.get();
  if (!f || f->text().empty()) return;
  std::string s = f->text();
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;  // back to the code point's first byte
  s.erase(i);
  f->SetByUser(s);
}

// Scrolls the nearest scroll view at or above the hit object, updating both its normalized
// position and the place of its content.
void InputMapper::scroll(Vector2 p, float dx, float dy) {
  engine::GameObject* hit = world_.system<engine::EventSystem>().Raycast(p);
  auto* sr = above<engine::ScrollRect>(hit);
  if (!sr || !sr->enabled() || !sr->content) return;
  engine::RectTransform& content = *sr->content;
  auto* view = sr->GetComponent<engine::RectTransform>();
  if (!view) return;
  // The content's position is recorded at its first scroll and found again later, because the
  // offsets below are measured from that fixed point and not from the already moved content.
  auto base = scrollBase_.try_emplace(content.gameObject().instanceId(), content.anchoredPosition).first->second;
  // One wheel step is 40 pixels, turned into canvas units; the lower bound avoids dividing by
  // zero. At scale 2 that is 20 units, so a span of 400 changes the position by 0.05.
  const float step = 40.0f / std::max(engine::ui::ScaleFactorOf(content.gameObject()), 1e-3f);
  if (sr->vertical && dy != 0) {
    const float span = content.rect().height - view->rect().height;
    // Content no larger than the view has nothing to scroll and would make the division invalid.
    if (span > 0) {
      sr->setVerticalNormalizedPosition(sr->verticalNormalizedPosition() + dy * step / span);
      // Vertical position 1 is the resting place and 0 the far end: at 0.95 with a span of 400 the
      // content sits 20 units above its base. The value is read back so that the content follows
      // what the scroll view stored.
      content.anchoredPosition.y = base.y + span * (1 - sr->verticalNormalizedPosition());
    }
  }
  if (sr->horizontal && dx != 0) {
    const float span = content.rect().width - view->rect().width;
    if (span > 0) {
      sr->setHorizontalNormalizedPosition(sr->horizontalNormalizedPosition() + dx * step / span);
      // Horizontally 0 is the resting place, and the content moves left as the value grows.
      content.anchoredPosition.x = base.x - span * sr->horizontalNormalizedPosition();
    }
  }
}

// Shared by the left button and fingers. The order matters: an ad hides the game, and focus
// changes before the dropdown test so that closing a list also leaves a text field. toPad is
// written only when no widget is hit; the caller must set it to false beforehand.
void InputMapper::mouseDown(Vector2 p, int pointer, bool* toPad) {
  auto& es = world_.system<engine::EventSystem>();
  const auto& app = world_.application();
  if (ClickAds(world_, engine::FlipY(p, static_cast<float>(app.screenHeight)), static_cast<float>(app.screenWidth),
               static_cast<float>(app.screenHeight)))
    return;  // an ad on screen takes the click
  focusAt(p);
  if (handleDropdownClick(p)) return;
  if (!es.Raycast(p)) {
    *toPad = lookPad() != nullptr;
    return;
  }
  es.PointerDown(p, pointer);
}

InputMapper::Action InputMapper::Handle(const SDL_Event& e) {
  // Makes this world the current one for the whole event, as the widget calls below may run game
  // code.
  engine::WorldScope scope(world_);
  auto& es = world_.system<engine::EventSystem>();
  switch (e.type) {
    case SDL_QUIT: return Action::Quit;
    case SDL_KEYDOWN: {
      const std::int32_t key = e.key.keysym.sym;
      // While a field has the focus, key presses stop here, so typing neither moves the player nor
      // fires bindings, and Escape leaves the field instead of pausing. Releases are still
      // handled, which frees keys pressed before the focus changed.
      if (focused_) {
        if (key == SDLK_BACKSPACE)
          backspace();
        else if (key == SDLK_RETURN || key == SDLK_KP_ENTER) {
          if (auto* f = focused_.get()) f->Submit();
          focused_ = nullptr;
          SDL_StopTextInput();
        } else if (key == SDLK_ESCAPE) {
          focused_ = nullptr;
          SDL_StopTextInput();
        }
        return Action::None;
      }
      // Tested after the text field branch, so holding Backspace keeps deleting while game keys
      // act once per press.
      if (e.key.repeat) return Action::None;
      if (key == SDLK_ESCAPE) return Action::TogglePause;
      if (key == SDLK_F12) return Action::Screenshot;
      if (key == SDLK_F3) return Action::ToggleStats;
      if (key == SDLK_F1) {
        hints_ = !hints_;
        return Action::None;
      }
      if (FullScreenAdShowing(world_)) return Action::None;  // the game is behind the ad
      if (key == SDLK_w || key == SDLK_a || key == SDLK_s || key == SDLK_d || key == SDLK_UP || key == SDLK_DOWN ||
          key == SDLK_LEFT || key == SDLK_RIGHT) {
        moveKeys_.insert(key);
        updateMoveAxis();
      }
      // Move keys also get here, so a binding may use one of them.
      keyDown(key);
      return Action::None;
    }
    case SDL_KEYUP: {
      const std::int32_t key = e.key.keysym.sym;
      if (moveKeys_.erase(key)) updateMoveAxis();
      keyUp(key);
      return Action::None;
    }
    case SDL_TEXTINPUT:
      if (focused_) typeText(e.text.text);
      return Action::None;
    case SDL_MOUSEBUTTONDOWN: {
      // SDL also makes mouse events out of touches; as the finger events are handled below,
      // accepting these would apply each touch twice.
      if (e.button.which == SDL_TOUCH_MOUSEID) return Action::None;
      const Vector2 p = toScreen(static_cast<float>(e.button.x), static_cast<float>(e.button.y));
      mouse_ = p;
      if (e.button.button == SDL_BUTTON_RIGHT) {
        SetCaptured(!captured_);
        return Action::None;
      }
      if (e.button.button != SDL_BUTTON_LEFT) return Action::None;
      // A full-screen ad takes clicks even while the mouse is captured, so that case goes on to
      // the normal press.
      if (captured_ && !FullScreenAdShowing(world_)) {
        keyDown(KeyBinding::kMouseLeft);
        return Action::None;
      }
      bool toPad = false;
      mouseDown(p, 0, &toPad);
      lookDrag_ = toPad;
      // Asks the EventSystem whether pointer 0 is really down, since an ad, a dropdown or the pad
      // may have taken the press. The release and the drag are forwarded only if it is.
      mouseDown_ = es.isPointerDown(0);
      return Action::None;
    }
    case SDL_MOUSEBUTTONUP: {
      if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT) return Action::None;
      const Vector2 p = toScreen(static_cast<float>(e.button.x), static_cast<float>(e.button.y));
      if (captured_) {
        keyUp(KeyBinding::kMouseLeft);
        return Action::None;
      }
      mouse_ = p;
      lookDrag_ = false;
      if (mouseDown_) es.PointerUp(p, 0);
      mouseDown_ = false;
      return Action::None;
    }
    case SDL_MOUSEMOTION: {
      if (e.motion.which == SDL_TOUCH_MOUSEID) return Action::None;
      const Vector2 p = toScreen(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y));
      // The pad works from relative motion, so it keeps turning when the cursor cannot move
      // further. The sign of y is flipped because SDL counts downwards.
      if (captured_ || lookDrag_) {
        if (auto* pad = lookPad())
          pad->AddDelta(static_cast<float>(e.motion.xrel) * sx_, -static_cast<float>(e.motion.yrel) * sy_);
      } else if (mouseDown_) {
        es.PointerMove(p, 0);
      }
      mouse_ = p;
      return Action::None;
    }
    case SDL_MOUSEWHEEL:
      if (!captured_) scroll(mouse_, static_cast<float>(e.wheel.x), static_cast<float>(e.wheel.y));
      return Action::None;
    case SDL_FINGERDOWN: {
      const auto& a = world_.application();
      // Finger positions run from 0 to 1 across the window, so they are multiplied by the screen
      // size and not by the pixel scale. A y of 0.25 at height 720 gives 540.
      const Vector2 p{e.tfinger.x * static_cast<float>(a.screenWidth),
                      (1 - e.tfinger.y) * static_cast<float>(a.screenHeight)};
      // Takes the lowest free id from 1 up, 0 being the mouse. With 1 and 3 in use the new finger
      // gets 2.
      int id = 1;
      while (std::any_of(fingers_.begin(), fingers_.end(), [&](const auto& f) { return f.second == id; })) ++id;
      fingers_[static_cast<std::int64_t>(e.tfinger.fingerId)] = id;
      bool toPad = false;
      mouseDown(p, id, &toPad);
      if (toPad) padFingers_.insert(id);
      return Action::None;
    }
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
      auto it = fingers_.find(static_cast<std::int64_t>(e.tfinger.fingerId));
      // A finger still on the glass after ReleaseAll is no longer known, and its remaining events
      // are dropped.
      if (it == fingers_.end()) return Action::None;
      const int id = it->second;
      const auto& a = world_.application();
      const Vector2 p{e.tfinger.x * static_cast<float>(a.screenWidth),
                      (1 - e.tfinger.y) * static_cast<float>(a.screenHeight)};
      if (padFingers_.count(id)) {
        if (auto* pad = lookPad())
          pad->AddDelta(e.tfinger.dx * static_cast<float>(a.screenWidth),
                        -e.tfinger.dy * static_cast<float>(a.screenHeight));
      } else if (e.type == SDL_FINGERMOTION) {
        es.PointerMove(p, id);
      } else {
        es.PointerUp(p, id);
      }
      // Forgotten last, since the id was needed above to route the event; from here it can be
      // given to a new finger.
      if (e.type == SDL_FINGERUP) {
        padFingers_.erase(id);
        fingers_.erase(it);
      }
      return Action::None;
    }
    default: return Action::None;
  }
}

const engine::InputField* InputMapper::focused() const { return focused_.get(); }

// Collects what the painter needs for a frame. The pressed test copies the list of pointer ids but
// reads their state from the EventSystem when it is called, so it must not outlive that system.
UiState InputMapper::uiState(bool caretVisible) const {
  UiState s;
  auto* es = world_.findSystem<engine::EventSystem>();
  std::vector<int> pointers;
  if (mouseDown_) pointers.push_back(0);
  for (const auto& [f, id] : fingers_) pointers.push_back(id);
  s.isPressed = [es, pointers](const engine::GameObject& g) {
    if (!es) return false;
    for (int id : pointers) {
      const engine::PointerEventData* d = es->pointer(id);
      if (!d) continue;
      // The object that took the press counts, or else the one that will get the click.
      const engine::GameObject* target = d->pointerPress ? d->pointerPress.get() : d->pointerClick.get();
      if (target != &g) continue;
      // A widget looks pressed only while the pointer is still over it or one of its children;
      // dragging off it shows it as released.
      for (engine::GameObject* under = d->pointerEnter.get(); under;
           under = under->transform().parent() ? &under->transform().parent()->gameObject() : nullptr)
        if (under == &g) return true;
    }
    return false;
  };
  // The position starts at -1, so nothing is hovered before the first mouse event, nor while the
  // mouse is captured.
  if (es && !captured_ && mouse_.x >= 0) s.hovered = es->Raycast(mouse_);
  if (s.hovered) {
    // The acting widget the pointer is over (the hit may be a child graphic).
    for (const engine::Transform* t = &s.hovered->transform(); t; t = t->parent())
      if (t->gameObject().GetComponent<engine::Selectable>()) {
        s.hovered = &t->gameObject();
        break;
      }
  }
  s.focused = focused_.get();
  s.caretVisible = caretVisible;
  if (hints_)
    for (const auto& b : bindings_)
      if (engine::GameObject* g = BindingTarget(b)) {
        auto& h = s.keyHints[g];
        // Several keys for one widget are joined in binding order, such as E/Mouse Left.
        h = h.empty() ? b.name : h + "/" + b.name;
      }
  return s;
}

}  // namespace frontend
