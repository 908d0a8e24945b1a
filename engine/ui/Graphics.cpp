/*
 * Supplies the tinted colour of drawn widgets, the name tables of their enums and the reflection
 * bindings of text and images. Both Reflect methods add their own members and call BindGraphic for
 * the shared colour and raycast members.
 */
#include "engine/ui/Graphics.h"

#include <cmath>

#include "engine/ui/Canvas.h"

namespace engine {

Color Graphic::effectiveColor() const {
  // Tints a copy, so group fading never builds up in the stored colour.
  Color c = color;
  c.a *= ui::EffectiveAlpha(gameObject());
  return c;
}

const EnumType& EnumNames<TextAnchor>::type() {
  // The numbers must match the enumerators' implicit values in the header, from UpperLeft = 0 to
  // LowerRight = 8; reordering the enum means updating this table.
  static const EnumType t{"TextAnchor",
                          {{"UpperLeft", 0},
                           {"UpperCenter", 1},
                           {"UpperRight", 2},
                           {"MiddleLeft", 3},
                           {"MiddleCenter", 4},
                           {"MiddleRight", 5},
                           {"LowerLeft", 6},
                           {"LowerCenter", 7},
                           {"LowerRight", 8}}};
  return t;
}

const EnumType& EnumNames<ImageType>::type() {
  static const EnumType t{"ImageType", {{"Simple", 0}, {"Sliced", 1}, {"Tiled", 2}, {"Filled", 3}}};
  return t;
}

const EnumType& EnumNames<FillMethod>::type() {
  static const EnumType t{"FillMethod",
                          {{"Horizontal", 0}, {"Vertical", 1}, {"Radial90", 2}, {"Radial180", 3}, {"Radial360", 4}}};
  return t;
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
  // Bound through the setter so that reflected writes are clamped too.
  t.property("fillAmount", &Image::fillAmount, &Image::setFillAmount);
  BindGraphic(t);
  t.method("SetFillAmount", &Image::setFillAmount);
  t.method("SetSprite", &Image::setSprite);
}

}  // namespace engine
