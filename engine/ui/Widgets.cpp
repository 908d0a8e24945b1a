/*
 * Holds the behaviour of the interactive widgets: they check and store a value, update the
 * graphics that show it, and raise events. Value changes in Toggle, Slider, Dropdown and
 * InputField meet in a private apply, which normalises or stores the value first and notifies
 * last, so listeners read the finished state. User-style calls such as Press and SetByUser note
 * the input and then ask IsInteractable, whereas plain setters skip that check. Setters named
 * WithoutNotify take the same path with the event switched off.
 */
#include "engine/ui/Widgets.h"

#include <algorithm>
#include <cmath>

#include "engine/core/World.h"
#include "engine/ui/Canvas.h"

namespace engine {

namespace {
// NaN must not get through: it never equals itself, so the ScrollRect setters would see a change
// on each call.
float clamp01OrZero(float v) { return std::isnan(v) ? 0.0f : Mathf::Clamp01(v); }
}  // namespace

// ---- Selectable

bool Selectable::IsInteractable() const {
  // The widget's own flag is not enough: the component, its object and the groups around it must
  // all allow interaction.
  return interactable && enabled() && gameObject().activeInHierarchy() && ui::GroupsAllowInteraction(gameObject());
}

// ---- Button

bool Button::Press() {
  InputScope input(world());
  // Noted ahead of the check, so a press that is refused is recorded as well.
  if (input.observed()) input.Note(InputKind::Press, TargetOf(*this), {});
  if (!IsInteractable()) return false;
  onClick.Invoke();
  return true;
}

void Button::OnPointerClick(PointerEventData&) { Press(); }

void Button::Reflect(TypeBuilder<Button>& t) {
  BindSelectable(t);
  t.property("listenerCount", [](const Button& b) { return static_cast<int>(b.onClick.listenerCount()); });
  t.event("onClick", &Button::onClick);
  t.method("Press", &Button::Press);
}

// ---- Toggle

void Toggle::apply(bool on, bool notify) {
  const bool changed = on != isOn_;
  isOn_ = on;
  // Done even when the value is unchanged, so setting the same value again brings a graphic
  // assigned later into step.
  if (Graphic* g = graphic.get()) g->setEnabled(on);
  // Last on purpose: a listener may read isOn() or set the toggle again.
  if (changed && notify) onValueChanged.Invoke(on);
}

void Toggle::setIsOn(bool on) { apply(on, true); }
void Toggle::SetIsOnWithoutNotify(bool on) { apply(on, false); }

bool Toggle::Press() {
  InputScope input(world());
  if (input.observed()) input.Note(InputKind::Press, TargetOf(*this), {});
  if (!IsInteractable()) return false;
  apply(!isOn_, true);
  return true;
}

void Toggle::OnPointerClick(PointerEventData&) { Press(); }

void Toggle::Reflect(TypeBuilder<Toggle>& t) {
  BindSelectable(t);
  t.field("graphic", &Toggle::graphic);
  t.property("isOn", &Toggle::isOn, &Toggle::setIsOn);
  t.event("onValueChanged", &Toggle::onValueChanged);
  t.method("Press", &Toggle::Press);
  t.method("SetIsOn", &Toggle::setIsOn);
}

// ---- Slider

float Slider::fit(float v) const {
  // The bounds may be given in reverse, but Clamp needs them in order.
  const float lo = std::min(min_, max_), hi = std::max(min_, max_);
  if (std::isnan(v)) v = lo;
  v = Mathf::Clamp(v, lo, hi);
  // Rounding can step outside the range, hence the second clamp: with 0..2.5, a value of 2.5
  // rounds to 3 and comes back to 2.5. A bound that is not whole can therefore still be the value.
  if (whole_) v = Mathf::Clamp(std::round(v), lo, hi);
  return v;
}

void Slider::apply(float v, bool notify) {
  const float nv = fit(v);
  // Compared after fitting, so pushing past an end the slider already rests on raises no event.
  const bool changed = nv != value_;
  value_ = nv;
  if (changed && notify) onValueChanged.Invoke(nv);
}

void Slider::setValue(float v) { apply(v, true); }
void Slider::SetValueWithoutNotify(float v) { apply(v, false); }

bool Slider::SetByUser(float v) {
  InputScope input(world());
  if (input.observed()) input.Note(InputKind::Slide, TargetOf(*this), {Variant(v)});
  if (!IsInteractable()) return false;
  apply(v, true);
  return true;
}

float Slider::normalizedValue() const {
  // An empty range would divide by zero.
  if (Mathf::Approximately(min_, max_)) return 0.0f;
  // Signed arithmetic keeps a reversed range working: min 10, max 0 and value 7.5 give -2.5 / -10
  // = 0.25.
  return Mathf::Clamp01((value_ - min_) / (max_ - min_));
}

// The fraction is clamped beforehand, so the unclamped lerp stays in range. With whole numbers on
// 0..10, 0.37 gives 3.7 and is stored as 4, which reads back as 0.4.
void Slider::setNormalizedValue(float t) { setValue(Mathf::LerpUnclamped(min_, max_, clamp01OrZero(t))); }

void Slider::setMinValue(float v) {
  if (std::isnan(v)) return;
  min_ = v;
  // The value is fitted to the new range and may raise onValueChanged. Raising the minimum to 5
  // turns a value of 3 into 5, and lowering it again does not bring the 3 back.
  apply(value_, true);
}

void Slider::setMaxValue(float v) {
  if (std::isnan(v)) return;
  max_ = v;
  apply(value_, true);
}

void Slider::setWholeNumbers(bool w) {
  whole_ = w;
  apply(value_, true);
}

void Slider::fromPointer(const PointerEventData& data) {
  if (!IsInteractable()) return;
  const Rect r = ui::ScreenRectOf(gameObject());
  // Without a width there is no fraction to compute. Otherwise, on a rectangle at x = 100 with
  // width 200, a pointer at 150 gives 0.25; positions beyond the ends are clamped.
  if (r.width <= 0) return;
  setNormalizedValue((data.position.x - r.x) / r.width);
}

void Slider::OnPointerDown(PointerEventData& data) { fromPointer(data); }
void Slider::OnDrag(PointerEventData& data) { fromPointer(data); }

void Slider::Reflect(TypeBuilder<Slider>& t) {
  BindSelectable(t);
  // The range before the value, so that data files setting all three in order get the value.
  t.property("minValue", &Slider::minValue, &Slider::setMinValue);
  t.property("maxValue", &Slider::maxValue, &Slider::setMaxValue);
  t.property("wholeNumbers", &Slider::wholeNumbers, &Slider::setWholeNumbers);
  t.property("value", &Slider::value, &Slider::setValue);
  t.property("normalizedValue", &Slider::normalizedValue, &Slider::setNormalizedValue);
  t.event("onValueChanged", &Slider::onValueChanged);
  t.method("SetValue", &Slider::setValue);
  t.method("SetByUser", &Slider::SetByUser);
}

// ---- Dropdown

int Dropdown::fit(int v) const {
  // Without this the upper bound would be -1, below the lower one, which std::clamp does not
  // allow.
  if (options.empty()) return 0;
  return std::clamp(v, 0, static_cast<int>(options.size()) - 1);
}

void Dropdown::apply(int v, bool notify) {
  const int nv = fit(v);
  // Taken before the value is overwritten; the caption is then refreshed ahead of the event, so
  // listeners find it up to date.
  const bool changed = nv != value_;
  value_ = nv;
  RefreshShownValue();
  if (changed && notify) onValueChanged.Invoke(nv);
}

void Dropdown::setValue(int v) { apply(v, true); }
void Dropdown::SetValueWithoutNotify(int v) { apply(v, false); }

bool Dropdown::SetByUser(int v) {
  InputScope input(world());
  if (input.observed()) input.Note(InputKind::Choose, TargetOf(*this), {Variant(v)});
  if (!IsInteractable()) return false;
  apply(v, true);
  // Closes the list after the choice is applied, so onValueChanged listeners still see it
  // expanded. Choosing the current option closes it too.
  Hide();
  return true;
}

void Dropdown::RefreshShownValue() {
  // Raises no event: with value_ at 4 and three options left it silently becomes 2.
  value_ = fit(value_);  // the options may have shrunk since
  const OptionData* o = options.empty() ? nullptr : &options[static_cast<std::size_t>(value_)];
  if (Text* t = captionText.get()) t->text = o ? o->text : std::string();
  if (Image* i = captionImage.get()) {
    i->sprite = o ? o->image : std::string();
    // An option without a picture hides the image instead of leaving the previous one showing.
    i->setEnabled(!i->sprite.empty());
  }
}

void Dropdown::AddOptions(const std::vector<std::string>& texts) {
  // Appends with an empty image and keeps the current choice; the refresh matters when the list
  // was empty and had no caption to show.
  for (const auto& s : texts) options.push_back({s, {}});
  RefreshShownValue();
}

void Dropdown::ClearOptions() {
  options.clear();
  // Resets the choice without raising onValueChanged.
  value_ = 0;
  RefreshShownValue();
}

void Dropdown::Show() {
  InputScope input(world());
  if (input.observed()) input.Note(InputKind::ListShow, TargetOf(*this), {});
  // A refused call leaves the list as it is.
  if (IsInteractable()) expanded_ = true;
}
void Dropdown::Hide() {
  InputScope input(world());
  if (input.observed()) input.Note(InputKind::ListHide, TargetOf(*this), {});
  // Needs no permission, so a list can be closed after its dropdown stopped being interactable.
  expanded_ = false;
}

void Dropdown::OnPointerClick(PointerEventData&) {
  if (!IsInteractable()) return;
  if (expanded_)
    Hide();
  else
    Show();
}

void Dropdown::Reflect(TypeBuilder<Dropdown>& t) {
  BindSelectable(t);
  t.property(
      "options",
      [](const Dropdown& d) {
        std::vector<std::string> out;
        for (const auto& o : d.options) out.push_back(o.text);
        return out;
      },
      [](Dropdown& d, std::vector<std::string> texts) {
        // Clears the vector directly because ClearOptions would reset value_. A choice of 2 thus
        // survives a new list of five texts and is fitted to a shorter one. Images of the old
        // options are dropped.
        d.options.clear();
        d.AddOptions(texts);
      });
  // Comes after the options: a value set while the list is empty is fitted to 0.
  t.property("value", &Dropdown::value, &Dropdown::setValue);
  t.field("captionText", &Dropdown::captionText);
  t.field("captionImage", &Dropdown::captionImage);
  t.event("onValueChanged", &Dropdown::onValueChanged);
  t.property("isExpanded", [](const Dropdown& d) { return d.isExpanded(); });
  t.method("SetValue", &Dropdown::setValue);
  t.method("SetByUser", &Dropdown::SetByUser);
  t.method("RefreshShownValue", &Dropdown::RefreshShownValue);
}

// ---- InputField

namespace {
// Cuts `s` after `limit` UTF-8 code points (limit <= 0: no cut).
void cutToCodePoints(std::string& s, int limit) {
  if (limit <= 0) return;
  int count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte
    // Tested at the first byte of the next code point, so the last one kept stays whole. With
    // limit 2, an "a", a two-byte letter and a "b" are cut at index 3, leaving three bytes.
    if (count == limit) {
      s.resize(i);
      return;
    }
    ++count;
  }
}
}  // namespace

void InputField::show() {
  if (Text* t = textComponent.get()) t->text = text_;
  // The placeholder shows only while the text is empty.
  if (Graphic* p = placeholder.get()) p->setEnabled(text_.empty());
}

void InputField::apply(std::string s, bool notify) {
  // Cut before the comparison: with limit 3, changing "abc" to "abcd" gives "abc" again and raises
  // no event.
  cutToCodePoints(s, characterLimit_);
  const bool changed = s != text_;
  text_ = std::move(s);
  show();
  if (changed && notify) onValueChanged.Invoke(text_);
}

void InputField::setText(std::string s) {
  InputScope input(world());
  // The note has to read s before the move below empties it. Unlike SetByUser, this setter works
  // on a field that is not interactable.
  if (input.observed()) input.Note(InputKind::SetText, TargetOf(*this), {Variant(s)});
  apply(std::move(s), true);
}
void InputField::SetTextWithoutNotify(std::string s) { apply(std::move(s), false); }

bool InputField::SetByUser(std::string s) {
  InputScope input(world());
  if (input.observed()) input.Note(InputKind::Type, TargetOf(*this), {Variant(s)});
  if (!IsInteractable()) return false;
  apply(std::move(s), true);
  return true;
}

bool InputField::Submit() {
  InputScope input(world());
  if (input.observed()) input.Note(InputKind::Submit, TargetOf(*this), {});
  if (!IsInteractable()) return false;
  // A copy, because an onSubmit listener may clear the field; onEndEdit must still receive the
  // submitted text.
  const std::string t = text_;
  onSubmit.Invoke(t);
  onEndEdit.Invoke(t);
  return true;
}

void InputField::setCharacterLimit(int n) {
  // Negative limits become 0, which means no limit.
  characterLimit_ = std::max(n, 0);
  // A smaller limit shortens the text already entered, with an event if that changes it.
  apply(text_, true);
}

void InputField::Reflect(TypeBuilder<InputField>& t) {
  BindSelectable(t);
  t.field("textComponent", &InputField::textComponent);
  t.field("placeholder", &InputField::placeholder);
  t.property("characterLimit", &InputField::characterLimit, &InputField::setCharacterLimit);
  t.property("text", &InputField::text, &InputField::setText);
  t.event("onValueChanged", &InputField::onValueChanged);
  t.event("onSubmit", &InputField::onSubmit);
  t.event("onEndEdit", &InputField::onEndEdit);
  t.method("SetText", &InputField::setText);
  t.method("SetByUser", &InputField::SetByUser);
  t.method("Submit", &InputField::Submit);
}

// ---- ScrollRect

void ScrollRect::setVerticalNormalizedPosition(float v) {
  v = clamp01OrZero(v);
  // Compared after clamping, so setting 1.4 while at 1 raises nothing.
  if (v == vertical_) return;
  vertical_ = v;
  // Both axes are sent although one changed; content is not moved here.
  onValueChanged.Invoke({horizontal_, vertical_});
}

void ScrollRect::setHorizontalNormalizedPosition(float v) {
  v = clamp01OrZero(v);
  if (v == horizontal_) return;
  horizontal_ = v;
  onValueChanged.Invoke({horizontal_, vertical_});
}

void ScrollRect::Reflect(TypeBuilder<ScrollRect>& t) {
  t.field("content", &ScrollRect::content);
  t.field("horizontal", &ScrollRect::horizontal);
  t.field("vertical", &ScrollRect::vertical);
  t.property("verticalNormalizedPosition", &ScrollRect::verticalNormalizedPosition,
             &ScrollRect::setVerticalNormalizedPosition);
  t.property("horizontalNormalizedPosition", &ScrollRect::horizontalNormalizedPosition,
             &ScrollRect::setHorizontalNormalizedPosition);
  t.event("onValueChanged", &ScrollRect::onValueChanged);
  t.method("SetVerticalNormalizedPosition", &ScrollRect::setVerticalNormalizedPosition);
}

}  // namespace engine
