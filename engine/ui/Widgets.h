#pragma once
// Widgets a player acts on: buttons, toggles, sliders, dropdowns, input fields, scroll views.
//
// Player actions and script changes
// - A player action (`Press`, `SetByUser`, `Submit`, a pointer event) does nothing and returns
//   false unless the widget is interactable (see `Selectable::IsInteractable`).
// - A script change (`setValue`, `setIsOn`, `setText`, ...) always applies; it raises the
//   widget's onValueChanged only when the value actually changes. The `...WithoutNotify`
//   forms never raise it.
// Neither checks that a canvas is showing the widget: a widget that is not drawn cannot be hit
// by the pointer (EventSystem); code that taps on a player's behalf checks `ui::IsVisible`.

#include <string>
#include <vector>

#include "engine/core/Event.h"
#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"
#include "engine/ui/Graphics.h"
#include "engine/ui/PointerEvents.h"
#include "engine/ui/RectTransform.h"

namespace engine {

/// Common part of the widgets a player acts on (not a component on its own).
class Selectable : public Component {
 public:
  bool interactable = true;

  /// `interactable`, the object active in the hierarchy, the component enabled, and every
  /// enclosing canvas group interactable.
  bool IsInteractable() const;

 protected:
  template <class T>
  static void BindSelectable(TypeBuilder<T>& t) {
    t.field("interactable", &Selectable::interactable);
    t.property("isInteractable", [](const T& s) { return s.IsInteractable(); });
  }
};

class Button : public Selectable, public IPointerClickHandler {
  HUNT_COMPONENT(Button)

 public:
  Event<> onClick;

  /// A tap: raises onClick when interactable; returns whether it did.
  bool Press();
  void OnPointerClick(PointerEventData& data) override;

  static void Reflect(TypeBuilder<Button>& t);
};

class Toggle : public Selectable, public IPointerClickHandler {
  HUNT_COMPONENT(Toggle)

 public:
  Event<bool> onValueChanged;
  /// Shown (enabled) while the toggle is on, when set.
  Ref<Graphic> graphic;

  bool isOn() const { return isOn_; }
  void setIsOn(bool on);
  void SetIsOnWithoutNotify(bool on);
  /// A tap: flips the toggle when interactable.
  bool Press();
  void OnPointerClick(PointerEventData& data) override;

  static void Reflect(TypeBuilder<Toggle>& t);

 private:
  void apply(bool on, bool notify);
  bool isOn_ = false;
};

/// A horizontal slider from minValue (left) to maxValue (right).
class Slider : public Selectable, public IPointerDownHandler, public IDragHandler {
  HUNT_COMPONENT(Slider)

 public:
  Event<float> onValueChanged;

  float value() const { return value_; }
  /// Clamps into [min, max] (either order), rounds with wholeNumbers, raises on change.
  void setValue(float v);
  void SetValueWithoutNotify(float v);
  /// The player moves the slider (refused when not interactable).
  bool SetByUser(float v);
  float normalizedValue() const;
  void setNormalizedValue(float t);

  float minValue() const { return min_; }
  float maxValue() const { return max_; }
  bool wholeNumbers() const { return whole_; }
  /// Changing the range or the rounding re-clamps the value (raising onValueChanged if it moves).
  void setMinValue(float v);
  void setMaxValue(float v);
  void setWholeNumbers(bool w);

  /// The pointer sets the value from its x position across the slider's rectangle.
  void OnPointerDown(PointerEventData& data) override;
  void OnDrag(PointerEventData& data) override;

  static void Reflect(TypeBuilder<Slider>& t);

 private:
  float fit(float v) const;
  void apply(float v, bool notify);
  void fromPointer(const PointerEventData& data);
  float min_ = 0, max_ = 1, value_ = 0;
  bool whole_ = false;
};

class Dropdown : public Selectable, public IPointerClickHandler {
  HUNT_COMPONENT(Dropdown)

 public:
  struct OptionData {
    std::string text;
    std::string image;  // picture name, may be empty
  };
  std::vector<OptionData> options;
  Event<int> onValueChanged;
  /// Shows the chosen option's text / picture (optional).
  Ref<Text> captionText;
  Ref<Image> captionImage;

  int value() const { return value_; }
  /// Clamps to the options (0 when there are none), shows the option, raises on change.
  void setValue(int v);
  void SetValueWithoutNotify(int v);
  /// The player picks an option (refused when not interactable).
  bool SetByUser(int v);
  /// Puts the chosen option's text into captionText (empty without options).
  void RefreshShownValue();

  void AddOptions(const std::vector<std::string>& texts);
  void ClearOptions();

  /// Whether the option list is open; a tap opens or closes it (the front end draws it).
  bool isExpanded() const { return expanded_; }
  void Show();
  void Hide();
  void OnPointerClick(PointerEventData& data) override;

  static void Reflect(TypeBuilder<Dropdown>& t);

 private:
  int fit(int v) const;
  void apply(int v, bool notify);
  int value_ = 0;
  bool expanded_ = false;
};

class InputField : public Selectable {
  HUNT_COMPONENT(InputField)

 public:
  Event<std::string> onValueChanged;
  Event<std::string> onSubmit;
  Event<std::string> onEndEdit;
  /// Shows the text (optional); the placeholder is shown only while the text is empty.
  Ref<Text> textComponent;
  Ref<Graphic> placeholder;

  const std::string& text() const { return text_; }
  /// Cut to characterLimit characters (UTF-8 code points), raises onValueChanged on change.
  void setText(std::string s);
  void SetTextWithoutNotify(std::string s);
  /// The player types the text (refused when not interactable).
  bool SetByUser(std::string s);
  /// The player confirms: onSubmit, then onEndEdit, with the text (refused when not interactable).
  bool Submit();

  /// 0 = no limit; a new limit cuts the current text.
  int characterLimit() const { return characterLimit_; }
  void setCharacterLimit(int n);

  static void Reflect(TypeBuilder<InputField>& t);

 private:
  void apply(std::string s, bool notify);
  void show();
  std::string text_;
  int characterLimit_ = 0;
};

/// A minimal scroll view: its content and normalized scroll positions (1 = top / left edge
/// shown at the start for vertical; 0 = left for horizontal), each clamped to 0..1.
class ScrollRect : public Component {
  HUNT_COMPONENT(ScrollRect)

 public:
  Ref<RectTransform> content;
  bool horizontal = false;
  bool vertical = true;
  Event<Vector2> onValueChanged;

  float verticalNormalizedPosition() const { return vertical_; }
  void setVerticalNormalizedPosition(float v);
  float horizontalNormalizedPosition() const { return horizontal_; }
  void setHorizontalNormalizedPosition(float v);

  static void Reflect(TypeBuilder<ScrollRect>& t);

 private:
  float vertical_ = 1, horizontal_ = 0;
};

}  // namespace engine
