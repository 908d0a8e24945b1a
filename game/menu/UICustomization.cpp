/*
 * Lets the player rearrange the touch controls on draggable copies and carries the result over to
 * the live controls. DragWindow writes its number into the editor's index, and ButtonSize and
 * ButtonTranparency then act on that entry of uiButtons. Dragging, resizing and fading change the
 * copies alone; SaveData pushes them to the live controls and into PlayerPrefs, from which Awake
 * reloads them. The place in uiButtons serves both selection and storage, so reordering the list
 * hands stored layouts to different controls.
 */
#include "game/menu/UICustomization.h"

#include <fmt/format.h>

#include "engine/core/Log.h"
#include "engine/core/PlayerPrefs.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Graphics.h"
#include "engine/ui/RectTransform.h"
#include "engine/ui/TouchControls.h"
#include "engine/ui/Widgets.h"

using engine::PlayerPrefs;

namespace {

// Passes a null child on as null instead of dereferencing it, so callers test the result.
engine::GameObject* ChildObject(const engine::GameObject& g, int i) {
  engine::Transform* t = g.transform().GetChild(i);
  return t ? &t->gameObject() : nullptr;
}

// The object whose sprite animator tints the control: its first child, or the control itself
// when the animator sits on it (a control without a wrapper).
template <class Animator>
engine::GameObject* AnimatorHolder(engine::GameObject& control) {
  // The first child wins when both it and the control carry the animator.
  if (engine::GameObject* first = ChildObject(control, 0); first && first->GetComponent<Animator>()) return first;
  if (control.GetComponent<Animator>()) return &control;
  return nullptr;
}

// Rule a: a touch-button sprite animator.
bool TintButton(engine::GameObject& control, engine::Color c) {
  engine::GameObject* holder = AnimatorHolder<engine::TouchButtonSpriteAnimator>(control);
  if (!holder) return false;
  // The component needs no null check: AnimatorHolder returns only an object that has it.
  holder->GetComponent<engine::TouchButtonSpriteAnimator>()->setColor(c);
  return true;
}

// Rule b: the joystick sprite animators of the holder's parent's children 0 and 1 (the stick's
// base and knob); for a control without a wrapper, the control and its first child.
bool TintJoystick(engine::GameObject& control, engine::Color c) {
  engine::GameObject* holder = AnimatorHolder<engine::JoystickSpriteAnimator>(control);
  if (!holder) return false;
  std::vector<engine::GameObject*> parts;
  if (holder == &control)
    parts = {&control, ChildObject(control, 0)};
  else
    parts = {ChildObject(control, 0), ChildObject(control, 1)};
  for (engine::GameObject* part : parts)
    if (part)
      if (auto* a = part->GetComponent<engine::JoystickSpriteAnimator>()) a->setColor(c);
  // True even when a part was missing or had no animator: finding a holder is what keeps the
  // caller from falling back to the canvas group.
  return true;
}

// Rule c: the control's canvas group.
void TintGroup(engine::GameObject& control, engine::Color c) {
  if (auto* group = control.GetComponent<engine::CanvasGroup>()) group->alpha = c.a;
}

// Rule a, else b, else c.
void TintControl(engine::GameObject& control, engine::Color c) {
  if (TintButton(control, c)) return;
  if (TintJoystick(control, c)) return;
  TintGroup(control, c);
}

// Child 1 alone stands for the copy's transparency: Store, SaveData and DragWindow::Select all
// read it through here. Null when that child or its image is missing, and then no transparency is
// stored or shown.
engine::Image* CopyImage(const engine::RectTransform& copy) {
  engine::GameObject* child = ChildObject(copy.gameObject(), 1);
  return child ? child->GetComponent<engine::Image>() : nullptr;
}

void TintCopy(const engine::RectTransform& copy, engine::Color c) {
  const int n = copy.transform().childCount();
  // Starting at 1 leaves the highlight untinted; with three children, 1 and 2 are coloured.
  for (int i = 1; i < n; ++i)
    if (engine::GameObject* child = ChildObject(copy.gameObject(), i))
      if (auto* image = child->GetComponent<engine::Image>()) image->color = c;
}

// Reads the copy, not the live control, so a caller must finish moving, scaling and tinting the
// copy first.
void Store(int n, const engine::RectTransform& copy) {
  PlayerPrefs::SetFloat(UICustomization::Key(n, "positionX"), copy.anchoredPosition.x);
  PlayerPrefs::SetFloat(UICustomization::Key(n, "positionY"), copy.anchoredPosition.y);
  const engine::Vector3 s = copy.localScale();
  PlayerPrefs::SetFloat(UICustomization::Key(n, "scaleX"), s.x);
  PlayerPrefs::SetFloat(UICustomization::Key(n, "scaleY"), s.y);
  PlayerPrefs::SetFloat(UICustomization::Key(n, "scaleZ"), s.z);
  // Without an image the key keeps whatever was stored before.
  if (engine::Image* image = CopyImage(copy))
    PlayerPrefs::SetFloat(UICustomization::Key(n, "Transparency"), image->color.a);
}

// The two canvases get opposite states, so editor and live controls are not shown together; either
// reference may be unset.
void SetCanvases(const engine::Ref<engine::GameObject>& editing, const engine::Ref<engine::GameObject>& controls,
                 bool editingShown) {
  if (editing) editing->SetActive(editingShown);
  if (controls) controls->SetActive(!editingShown);
}

}  // namespace

// ---- UIButtons

void UIButtons::Reflect(engine::TypeBuilder<UIButtons>& t) {
  t.field("controllButton", &UIButtons::controllButton);
  t.field("dragableButton", &UIButtons::dragableButton);
  t.field("vectorPosition", &UIButtons::vectorPosition);
}

// ---- UICustomization

std::string UICustomization::Key(int n, const char* suffix) { return fmt::format("{}{}", n, suffix); }

void UICustomization::Reflect(engine::TypeBuilder<UICustomization>& t) {
  t.property("Instance", [](const UICustomization&) { return UICustomization::Instance->get(); });
  t.field("uiButtons", &UICustomization::uiButtons);
  t.field("drageableUICanvas", &UICustomization::drageableUICanvas);
  t.field("playerControllCanvas", &UICustomization::playerControllCanvas);
  t.field("buttonSize", &UICustomization::buttonSize);
  t.field("transparency", &UICustomization::transparency);
  t.field("index", &UICustomization::index);
  t.field("color", &UICustomization::color);
  t.method("CustomizeControll", &UICustomization::CustomizeControll);
  t.method("ButtonSize", &UICustomization::ButtonSize);
  t.method("ButtonTranparency", &UICustomization::ButtonTranparency);
  t.method("SaveData", &UICustomization::SaveData);
  t.method("ResetData", &UICustomization::ResetData);
  t.method("Exit", &UICustomization::Exit);
}

// Takes the Instance slot unconditionally, so an editor created later replaces an earlier one.
void UICustomization::Awake() {
  Instance = engine::Ref<UICustomization>(this);
  // The default 0 keeps the scene's own layout until a SaveData has set the flag.
  if (PlayerPrefs::GetInt(kPositionChangedKey, 0) == 1) LoadData();
}

void UICustomization::OnDestroy() {
  // The comparison keeps an old editor's destruction from clearing a newer one's registration.
  if (Instance->get() == this) Instance->reset();
}

// Guards the two slider methods. An index out of range is logged, while an empty entry or one
// without a copy gives null silently; with three entries, 2 passes and 3 is refused. A non-null
// result has its dragableButton set, so callers use it unchecked.
UIButtons* UICustomization::Selected() const {
  if (index < 0 || index >= static_cast<int>(uiButtons.size())) {
    engine::Debug::LogWarning(fmt::format("UICustomization: no control numbered {}", index));
    return nullptr;
  }
  UIButtons* b = uiButtons[static_cast<std::size_t>(index)].get();
  return b && b->dragableButton ? b : nullptr;
}

void UICustomization::LoadData() {
  for (std::size_t i = 0; i < uiButtons.size(); ++i) {
    const int n = static_cast<int>(i);
    UIButtons* b = uiButtons[i].get();
    // The x key decides for the whole control, because Store writes position and scale together;
    // controls without it keep their scene values.
    if (!b || !PlayerPrefs::HasKey(Key(n, "positionX"))) continue;
    const engine::Vector2 pos{PlayerPrefs::GetFloat(Key(n, "positionX")), PlayerPrefs::GetFloat(Key(n, "positionY"))};
    const engine::Vector3 scale{PlayerPrefs::GetFloat(Key(n, "scaleX")), PlayerPrefs::GetFloat(Key(n, "scaleY")),
                                PlayerPrefs::GetFloat(Key(n, "scaleZ"))};
    if (b->controllButton) b->controllButton->anchoredPosition = pos;
    if (b->dragableButton) {
      b->dragableButton->anchoredPosition = pos;
      b->dragableButton->setLocalScale(scale);
    }
    if (b->controllButton) b->controllButton->setLocalScale(scale);
    // Only the alpha is stored; red, green and blue come from the color field. That field is
    // shared, so after the loop it holds the alpha of the last control loaded.
    color.a = PlayerPrefs::GetFloat(Key(n, "Transparency"), 0.0f);
    // The copy shows the stored transparency too, so that the next save keeps it.
    if (b->dragableButton) TintCopy(*b->dragableButton, color);
    if (b->controllButton) {
      engine::GameObject& control = b->controllButton->gameObject();
      // The result is ignored here, unlike in TintControl: a control with a button animator and no
      // joystick animator also has its canvas group faded.
      TintButton(control, color);
      if (!TintJoystick(control, color)) TintGroup(control, color);
    }
  }
}

void UICustomization::CustomizeControll() { SetCanvases(drageableUICanvas, playerControllCanvas, true); }

// All three axes get the same value, so x alone is enough for DragWindow::Select to show the size.
void UICustomization::ButtonSize(float value) {
  if (UIButtons* b = Selected()) b->dragableButton->setLocalScale({value, value, value});
}

void UICustomization::ButtonTranparency(float value) {
  // Set before the selection is checked, so the alpha is kept even when no copy can be tinted.
  color.a = value;
  if (UIButtons* b = Selected()) TintCopy(*b->dragableButton, color);
}

void UICustomization::SaveData() {
  PlayerPrefs::SetInt(kPositionChangedKey, 1);
  for (std::size_t i = 0; i < uiButtons.size(); ++i) {
    UIButtons* b = uiButtons[i].get();
    // An entry without a copy is skipped whole, and its stored values stay as they were.
    if (!b || !b->dragableButton) continue;
    const engine::RectTransform& copy = *b->dragableButton;
    if (b->controllButton) {
      b->controllButton->anchoredPosition = copy.anchoredPosition;
      b->controllButton->setLocalScale(copy.localScale());
      // The colour comes from this copy's image, not from the shared color field, so each control
      // keeps its own transparency.
      if (engine::Image* image = CopyImage(copy)) TintControl(b->controllButton->gameObject(), image->color);
    }
    // Done outside the live-control check: a copy is stored even when it has no live control.
    Store(static_cast<int>(i), copy);
  }
  SetCanvases(drageableUICanvas, playerControllCanvas, false);
}

void UICustomization::ResetData() {
  color.a = 1.0f;
  for (std::size_t i = 0; i < uiButtons.size(); ++i) {
    UIButtons* b = uiButtons[i].get();
    if (!b) continue;
    const engine::Vector2 home{b->vectorPosition.x, b->vectorPosition.y};
    // Iterates over pointers to the two references, so one body resets both rectangles and skips
    // an unset one.
    for (const auto* r : {&b->dragableButton, &b->controllButton})
      if (*r) {
        (*r)->anchoredPosition = home;
        (*r)->setLocalScale({1, 1, 1});
      }
    if (b->dragableButton) TintCopy(*b->dragableButton, color);
    if (b->controllButton) TintControl(b->controllButton->gameObject(), color);
    // Must follow the reset and TintCopy, since Store reads the alpha back from the copy's image.
    if (b->dragableButton) Store(static_cast<int>(i), *b->dragableButton);
  }
}

void UICustomization::Exit() {
  // The live control can serve as the undo source because dragging leaves it untouched.
  for (const auto& ref : uiButtons)
    if (UIButtons* b = ref.get(); b && b->dragableButton && b->controllButton)
      b->dragableButton->anchoredPosition = b->controllButton->anchoredPosition;
  SetCanvases(drageableUICanvas, playerControllCanvas, false);
}

// ---- DragWindow

void DragWindow::Reflect(engine::TypeBuilder<DragWindow>& t) {
  t.field("dragRectTransform", &DragWindow::dragRectTransform);
  t.field("canvas", &DragWindow::canvas);
  t.field("index", &DragWindow::index);
  t.field("isLockAcnhorPosition", &DragWindow::isLockAcnhorPosition);
  t.method("Select", &DragWindow::Select);
  t.method("BeginDrag", &DragWindow::BeginDrag);
  t.method("DragBy", &DragWindow::DragBy);
  t.method("EndDrag", &DragWindow::EndDrag);
}

// Fills only the references left unset, so values assigned beforehand win.
void DragWindow::Awake() {
  if (!dragRectTransform)
    if (engine::Transform* parent = transform().parent())
      dragRectTransform =
          engine::Ref<engine::RectTransform>(parent->gameObject().GetComponent<engine::RectTransform>());
  if (!canvas)
    if (engine::Transform* parent = transform().parent())
      canvas = engine::Ref<engine::Canvas>(parent->gameObject().GetComponentInParent<engine::Canvas>());
}

void DragWindow::ShowHighlight(bool on) {
  if (!dragRectTransform) return;
  if (engine::GameObject* highlight = ChildObject(dragRectTransform->gameObject(), 0)) highlight->SetActive(on);
}

void DragWindow::Select() {
  if (!dragRectTransform) return;
  dragRectTransform->SetAsLastSibling();
  UICustomization* editor = UICustomization::Instance->get();
  if (!editor) return;
  // Set before the sliders are moved: should a slider change lead to ButtonSize or
  // ButtonTranparency, it must act on this copy and not on the one selected before.
  editor->index = index;
  if (editor->buttonSize) editor->buttonSize->setValue(dragRectTransform->localScale().x);
  if (dragRectTransform->transform().childCount() > 1 && editor->transparency)
    if (engine::Image* image = CopyImage(*dragRectTransform)) editor->transparency->setValue(image->color.a);
}

void DragWindow::BeginDrag() { ShowHighlight(true); }

void DragWindow::DragBy(float dx, float dy) {
  if (!dragRectTransform) return;
  const float f = canvas ? canvas->scaleFactor() : 1.0f;
  engine::Vector2& p = dragRectTransform->anchoredPosition;
  // Dividing converts screen pixels to canvas units: at scale factor 2, a pointer step of 30 moves
  // the copy by 15.
  p = {p.x + dx / f, p.y + dy / f};
  // Clamped after the step: from y = -180, a step of -25 gives -205, which becomes -190. Only the
  // lower edge is limited.
  if (isLockAcnhorPosition && p.y < kLowestY) p.y = kLowestY;
}

void DragWindow::EndDrag() { ShowHighlight(false); }

// The pointer handlers only forward, so the same steps can also be run without a pointer event.
void DragWindow::OnPointerDown(engine::PointerEventData&) { Select(); }
void DragWindow::OnBeginDrag(engine::PointerEventData&) { BeginDrag(); }
void DragWindow::OnDrag(engine::PointerEventData& data) { DragBy(data.delta.x, data.delta.y); }
void DragWindow::OnEndDrag(engine::PointerEventData&) { EndDrag(); }
