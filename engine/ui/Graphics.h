#pragma once
// Drawn widgets: text labels and images. A Graphic is what the front end draws and what the
// pointer hits (when `raycastTarget`); its colour is multiplied by the canvas groups' alpha.

#include <string>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"

namespace engine {

/// Common part of Text and Image (not a component on its own).
class Graphic : public Component {
 public:
  Color color = Color::white();
  bool raycastTarget = true;

  /// `color` with its alpha multiplied by the enclosing canvas groups' alpha.
  Color effectiveColor() const;
  void SetColor(float r, float g, float b, float a) { color = {r, g, b, a}; }
  void SetAlpha(float a) { color.a = a; }

 protected:
  template <class T>
  static void BindGraphic(TypeBuilder<T>& t);
};

enum class TextAnchor {
  UpperLeft,
  UpperCenter,
  UpperRight,
  MiddleLeft,
  MiddleCenter,
  MiddleRight,
  LowerLeft,
  LowerCenter,
  LowerRight
};
template <>
struct EnumNames<TextAnchor> {
  static const EnumType& type();
};

class Text : public Graphic {
  HUNT_COMPONENT(Text)

 public:
  Text() { color = Color(50 / 255.0f, 50 / 255.0f, 50 / 255.0f, 1); }
  std::string text;
  int fontSize = 14;
  TextAnchor alignment = TextAnchor::UpperLeft;

  void setText(std::string s) { text = std::move(s); }

  static void Reflect(TypeBuilder<Text>& t);
};

enum class ImageType { Simple, Sliced, Tiled, Filled };
enum class FillMethod { Horizontal, Vertical, Radial90, Radial180, Radial360 };
template <>
struct EnumNames<ImageType> {
  static const EnumType& type();
};
template <>
struct EnumNames<FillMethod> {
  static const EnumType& type();
};

class Image : public Graphic {
  HUNT_COMPONENT(Image)

 public:
  /// The picture's name (empty: a plain rectangle of `color`).
  std::string sprite;
  ImageType type = ImageType::Simple;
  FillMethod fillMethod = FillMethod::Radial360;
  int fillOrigin = 0;
  bool fillClockwise = true;
  bool preserveAspect = false;

  /// Part shown of a filled image, 0..1; values outside are clamped (NaN counts as 0).
  float fillAmount() const { return fillAmount_; }
  void setFillAmount(float v);
  void setSprite(std::string s) { sprite = std::move(s); }

  static void Reflect(TypeBuilder<Image>& t);

 private:
  float fillAmount_ = 1.0f;
};

template <class T>
void Graphic::BindGraphic(TypeBuilder<T>& t) {
  t.field("color", &Graphic::color);
  t.property(
      "alpha", [](const T& g) { return g.color.a; }, [](T& g, float a) { g.SetAlpha(a); });
  t.property("effectiveAlpha", [](const T& g) { return g.effectiveColor().a; });
  t.field("raycastTarget", &Graphic::raycastTarget);
  t.method("SetColor", &Graphic::SetColor);
  t.method("SetAlpha", &Graphic::SetAlpha);
}

}  // namespace engine
