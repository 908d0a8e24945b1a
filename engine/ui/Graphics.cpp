#include "engine/ui/Graphics.h"

#include <cmath>

#include "engine/ui/Canvas.h"

namespace engine {

Color Graphic::effectiveColor() const {
  Color c = color;
  c.a *= ui::EffectiveAlpha(gameObject());
  return c;
}

std::string EnumNames<TextAnchor>::name(int v) {
  static const char* const names[] = {"UpperLeft", "UpperCenter", "UpperRight", "MiddleLeft", "MiddleCenter",
                                      "MiddleRight", "LowerLeft", "LowerCenter", "LowerRight"};
  return v >= 0 && v < 9 ? names[v] : std::to_string(v);
}

std::string EnumNames<ImageType>::name(int v) {
  static const char* const names[] = {"Simple", "Sliced", "Tiled", "Filled"};
  return v >= 0 && v < 4 ? names[v] : std::to_string(v);
}

std::string EnumNames<FillMethod>::name(int v) {
  static const char* const names[] = {"Horizontal", "Vertical", "Radial90", "Radial180", "Radial360"};
  return v >= 0 && v < 5 ? names[v] : std::to_string(v);
}

void Text::Reflect(TypeBuilder<Text>& t) {
  t.field("text", &Text::text);
  t.field("fontSize", &Text::fontSize);
  t.field("alignment", &Text::alignment);
  BindGraphic(t);
  t.method("SetText", &Text::setText);
}

void Image::setFillAmount(float v) { fillAmount_ = std::isnan(v) ? 0.0f : Mathf::Clamp01(v); }

void Image::Reflect(TypeBuilder<Image>& t) {
  t.field("sprite", &Image::sprite);
  t.field("type", &Image::type);
  t.field("fillMethod", &Image::fillMethod);
  t.field("fillOrigin", &Image::fillOrigin);
  t.field("fillClockwise", &Image::fillClockwise);
  t.field("preserveAspect", &Image::preserveAspect);
  t.property("fillAmount", [](const Image& i) { return i.fillAmount(); });
  BindGraphic(t);
  t.method("SetFillAmount", &Image::setFillAmount);
  t.method("SetSprite", &Image::setSprite);
}

}  // namespace engine
