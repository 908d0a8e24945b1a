/*
 * Paints a world's user interface with a 2D painter in window coordinates, where y grows downward.
 * Canvas graphics go first, in the order the event system lists them, each tinted by its widget's
 * state and clipped to the scroll view that holds it; parts such as slider knobs, open dropdown
 * lists and the text caret are then painted over them. Immediate-mode commands are painted by a
 * separate pass. Text in both goes through one layout routine, which splits, wraps and aligns
 * lines, and canvas rectangles are flipped from the UI's upward y before use.
 */
#include "frontend/window/UiPainter.h"

#include <algorithm>
#include <cmath>

#include "engine/core/World.h"
#include "engine/render/ColorField.h"
#include "engine/render/Gui.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/Graphics.h"
#include "engine/ui/RectTransform.h"
#include "engine/ui/TouchControls.h"
#include "engine/ui/Widgets.h"

namespace frontend {

using engine::Color;
using engine::Rect;
using engine::Vector2;

namespace {

constexpr float kPi = engine::Mathf::PI;

Color withAlpha(Color c, float a) { return {c.r, c.g, c.b, c.a * a}; }

// UTF-8 aware split into words and the spaces before them is not needed: lines break at spaces.
std::vector<std::string> wrapLine(Painter2D& p, const std::string& line, float size, float width) {
  std::vector<std::string> out;
  if (width <= 0 || p.TextWidth(size, line) <= width) {
    out.push_back(line);
    return out;
  }
  std::string current;
  std::size_t i = 0;
  while (i <= line.size()) {
    std::size_t j = line.find(' ', i);
    if (j == std::string::npos) j = line.size();
    const std::string word = line.substr(i, j - i);
    const std::string candidate = current.empty() ? word : current + " " + word;
    // A word wider than the whole width gets a line to itself and isn't split. With words 40 wide,
    // spaces 10 and a width of 100, "aaa bbb ccc" breaks before ccc, since 90 fits and 140
    // doesn't.
    if (!current.empty() && p.TextWidth(size, candidate) > width) {
      out.push_back(current);
      current = word;
    } else {
      current = candidate;
    }
    i = j + 1;
  }
  out.push_back(current);
  return out;
}

}  // namespace

std::vector<TextLine> LayoutText(Painter2D& p, std::string_view text, float size, const Rect& rect, int anchor,
                                 bool wrap) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // An empty text yields one empty line and a trailing newline adds one, which lets the caret in
  // paintExtras find its line.
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    for (auto& l : wrapLine(p, std::string(text.substr(start, nl - start)), size, wrap ? rect.width : 0))
      lines.push_back(std::move(l));
    start = nl + 1;
  }
  const float lh = p.LineHeight(size);
  const float total = lh * static_cast<float>(lines.size());
  // The anchor counts the nine positions row by row from the top left: 5 is row 1, column 2, the
  // middle right.
  const int row = std::clamp(anchor, 0, 8) / 3, col = std::clamp(anchor, 0, 8) % 3;
  float y = rect.y;
  if (row == 1) y = rect.y + (rect.height - total) * 0.5f;
  if (row == 2) y = rect.y + rect.height - total;
  std::vector<TextLine> out;
  for (auto& l : lines) {
    const float w = p.TextWidth(size, l);
    float x = rect.x;
    if (col == 1) x = rect.x + (rect.width - w) * 0.5f;
    if (col == 2) x = rect.x + rect.width - w;
    out.push_back({std::move(l), {x, y}});
    y += lh;
  }
  return out;
}

std::vector<Rect> DropdownRows(const engine::Dropdown& d, float screenHeight) {
  const Rect r = engine::FlipY(engine::ui::ScreenRectOf(d.gameObject()), screenHeight);
  const float h = std::max(r.height, 1.0f);
  const auto n = static_cast<float>(d.options.size());
  // The list opens upward only when it would run off the bottom and has room above: on a 720 high
  // screen, a 40 high dropdown at y 650 with 3 options would end at 810, so its rows start at 530.
  const bool above = r.y + r.height + h * n > screenHeight && r.y - h * n >= 0;
  std::vector<Rect> rows;
  for (std::size_t i = 0; i < d.options.size(); ++i) {
    const float y = above ? r.y - h * (n - static_cast<float>(i)) : r.y + r.height + h * static_cast<float>(i);
    rows.emplace_back(r.x, y, r.width, h);
  }
  return rows;
}

FillShape ImageFill(const Rect& r, int method, int origin, bool clockwise, float amount) {
  FillShape s;
  amount = engine::Mathf::Clamp01(amount);
  // An empty shape, neither rectangle nor fan, draws nothing in drawImage.
  if (amount <= 0) return s;
  using engine::FillMethod;
  const auto m = static_cast<FillMethod>(method);
  if (m == FillMethod::Horizontal) {
    s.rect = true;
    s.part = origin == 1 ? Rect(r.x + r.width * (1 - amount), r.y, r.width * amount, r.height)
                         : Rect(r.x, r.y, r.width * amount, r.height);
    return s;
  }
  if (m == FillMethod::Vertical) {
    s.rect = true;
    // Origin 0 fills from the bottom, where y is largest: a quarter of a 100 high rectangle starts
    // 75 down.
    s.part = origin == 1 ? Rect(r.x, r.y, r.width, r.height * amount)
                         : Rect(r.x, r.y + r.height * (1 - amount), r.width, r.height * amount);
    return s;
  }
  // A full radial fill is the plain rectangle; as a fan, the first and last edges of a 360 degree
  // sweep would fall together.
  if (amount >= 1) {
    s.rect = true;
    s.part = r;
    return s;
  }
  // Angles in degrees in window space (y down): 0 points right, 90 down, so a growing angle
  // turns clockwise on the screen.
  origin = ((origin % 4) + 4) % 4;
  Vector2 c{r.x + r.width * 0.5f, r.y + r.height * 0.5f};
  float start = 0, sweep = 360;
  if (m == FillMethod::Radial360) {
    start = 90.0f - 90.0f * static_cast<float>(origin);  // bottom, right, top, left
  } else if (m == FillMethod::Radial180) {
    const Vector2 mids[4] = {
        {c.x, r.y + r.height}, {r.x, c.y}, {c.x, r.y}, {r.x + r.width, c.y}};  // bottom, left, top, right
    c = mids[origin];
    // The sweep covers the half plane inside the rectangle: origin 0 pivots on the bottom edge and
    // runs clockwise from 180 (left) over the top to 360 (right).
    start = 180.0f + 90.0f * static_cast<float>(origin);
    sweep = 180;
  } else {
    const Vector2 corners[4] = {
        {r.x, r.y + r.height}, {r.x, r.y}, {r.x + r.width, r.y}, {r.x + r.width, r.y + r.height}};
    c = corners[origin];
    start = 270.0f + 90.0f * static_cast<float>(origin);  // bottom-left, top-left, top-right, bottom-right
    sweep = 90;
  }
  // Counterclockwise fills begin at the far end of the same sweep and run back.
  if (!clockwise) start += sweep;
  const float dirSign = clockwise ? 1.0f : -1.0f;
  const float total = sweep * amount;

  const auto boundary = [&](float deg) {
    const float a = deg * kPi / 180.0f;
    const Vector2 d{std::cos(a), std::sin(a)};
    float t = 1e30f;
    // The nearest edge hit along the ray is the outline point. Components below 1e-6 are skipped
    // because rounding could give a ray along an edge a tiny step outward, and with the pivot on
    // that edge the distance would come out as 0.
    if (d.x > 1e-6f) t = std::min(t, (r.x + r.width - c.x) / d.x);
    if (d.x < -1e-6f) t = std::min(t, (r.x - c.x) / d.x);
    if (d.y > 1e-6f) t = std::min(t, (r.y + r.height - c.y) / d.y);
    if (d.y < -1e-6f) t = std::min(t, (r.y - c.y) / d.y);
    if (t > 1e29f) t = 0;
    return Vector2{c.x + d.x * t, c.y + d.y * t};
  };
  const auto along = [&](float deg) {  // how far into the sweep an angle lies, 0..360
    float s2 = (deg - start) * dirSign;
    // fmod keeps the sign, so negative angles are wrapped afterwards: from start 270 clockwise,
    // direction 0 gives -270 and then 90.
    s2 = std::fmod(s2, 360.0f);
    return s2 < 0 ? s2 + 360.0f : s2;
  };
  std::vector<std::pair<float, Vector2>> outline;
  outline.emplace_back(0.0f, boundary(start));
  const Vector2 rc[4] = {{r.x, r.y}, {r.x + r.width, r.y}, {r.x + r.width, r.y + r.height}, {r.x, r.y + r.height}};
  // The rectangle's corners inside the sweep must become outline points, or the fan would cut
  // straight across them. A corner at the pivot has no direction, and one at either end would
  // repeat a boundary point.
  for (const Vector2& k : rc) {
    const Vector2 d = k - c;
    if (d.magnitude() < 1e-4f) continue;
    const float deg = std::atan2(d.y, d.x) * 180.0f / kPi;
    const float a = along(deg);
    if (a > 1e-3f && a < total - 1e-3f) outline.emplace_back(a, k);
  }
  outline.emplace_back(total, boundary(start + dirSign * total));
  // Sorted by angle, the points make neighbouring triangles. Half of a 100 by 100 square, filled
  // clockwise over 90 degrees from the bottom left, runs from the top left corner through 45
  // degrees to the top right one, so the fan is a single triangle.
  std::sort(outline.begin(), outline.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  s.fan.push_back(c);
  for (auto& o : outline) s.fan.push_back(o.second);
  return s;
}

namespace {

// Selectable colour tints (multiplied with the graphic's colour).
constexpr Color kNormal{1, 1, 1, 1};
constexpr Color kHighlighted{0.96f, 0.96f, 0.96f, 1};
constexpr Color kPressed{0.78f, 0.78f, 0.78f, 1};
constexpr Color kDisabled{0.78f, 0.78f, 0.78f, 0.5f};

const engine::Selectable* selectableOn(const engine::GameObject& g) {
  for (auto& c : g.components())
    if (auto* s = dynamic_cast<const engine::Selectable*>(c.get()); s && s->enabled()) return s;
  return nullptr;
}

Color stateTint(const engine::GameObject& g, const UiState& state) {
  if (const auto* s = selectableOn(g)) {
    // Disabled beats pressed and pressed beats hovered, so a widget held down under the pointer
    // shows as pressed. The touch button below is asked only when the object has no enabled
    // selectable.
    if (!s->IsInteractable()) return kDisabled;
    if (state.isPressed && state.isPressed(g)) return kPressed;
    if (state.hovered == &g) return kHighlighted;
    return kNormal;
  }
  if (const auto* b = g.GetComponent<engine::TouchButton>(); b && b->enabled() && b->pressed())
    return {0.7f, 0.7f, 0.7f, 1};
  return kNormal;
}

// The scroll view that clips an object: a ScrollRect above it whose content holds it.
const engine::GameObject* clipperOf(const engine::GameObject& g) {
  for (const engine::Transform* t = g.transform().parent(); t; t = t->parent()) {
    const auto* sr = t->gameObject().GetComponent<engine::ScrollRect>();
    if (!sr || !sr->enabled() || !sr->content) continue;
    // Being below the scroll view isn't enough: the climb from g must pass the content object, so
    // scroll bars beside the content are left unclipped.
    for (const engine::Transform* u = &g.transform(); u && u != t; u = u->parent())
      if (&u->gameObject() == &sr->content->gameObject()) return &t->gameObject();
  }
  return nullptr;
}

// Screen pixels per unit of the widget's own space.
float pixelScale(const engine::GameObject& g, const Rect& screenRect) {
  if (const auto* rt = g.GetComponent<engine::RectTransform>()) {
    const Rect own = rt->rect();
    // A widget 30 units high that covers 60 pixels gives 2. One without height is measured by its
    // width, and one with neither uses its canvas's scale factor.
    if (own.height > 1e-4f) return screenRect.height / own.height;
    if (own.width > 1e-4f) return screenRect.width / own.width;
  }
  return engine::ui::ScaleFactorOf(g);
}

void drawImage(Painter2D& p, const engine::Image& img, const Rect& r, Color color) {
  const bool picture = !img.sprite.empty();
  if (img.type == engine::ImageType::Filled) {
    const FillShape f =
        ImageFill(r, static_cast<int>(img.fillMethod), img.fillOrigin, img.fillClockwise, img.fillAmount());
    // Texture coordinates refer to the whole rectangle and not the filled part, so a growing fill
    // uncovers the picture without squeezing it: half a horizontal fill ends at u 0.5.
    const auto uvOf = [&](Vector2 q) {
      return Vector2{r.width > 0 ? (q.x - r.x) / r.width : 0, r.height > 0 ? (q.y - r.y) / r.height : 0};
    };
    if (f.rect) {
      if (!picture || !p.DrawPicture(img.sprite, f.part, uvOf({f.part.x, f.part.y}),
                                     uvOf({f.part.x + f.part.width, f.part.y + f.part.height}), color))
        p.FillRect(f.part, color);
      return;
    }
    for (std::size_t i = 1; i + 1 < f.fan.size(); ++i) {
      const Vector2 tri[3] = {f.fan[0], f.fan[i], f.fan[i + 1]};
      const Vector2 uv[3] = {uvOf(tri[0]), uvOf(tri[1]), uvOf(tri[2])};
      if (!picture || !p.DrawPictureTriangle(img.sprite, tri, uv, color)) p.FillTriangle(tri[0], tri[1], tri[2], color);
    }
    return;
  }
  if (picture && p.DrawPicture(img.sprite, r, {0, 0}, {1, 1}, color)) return;
  // A picture that is missing shows as a rounded panel of its colour; unless a label of the
  // widget's own says what it is, the picture's name does. A labelled one tinted white (the
  // picture as drawn) is slate instead, so that its label, white on most buttons, stays readable.
  bool labelled = false;
  for (const auto* t : img.GetComponentsInChildren<engine::Text>())
    labelled = labelled || (t->enabled() && !t->text.empty());
  Color panel = color;
  if (picture && labelled && color.r > 0.9f && color.g > 0.9f && color.b > 0.9f)
    panel = Color{0.27f, 0.37f, 0.46f, color.a};
  // A missing picture gets corners of 18% of its shorter side, 9 pixels for 100 by 50; an image
  // without a picture name is a plain sharp rectangle.
  p.FillRect(r, panel, picture ? std::min(r.width, r.height) * 0.18f : 0.0f);
  if (!picture || labelled || color.a < 0.2f || r.width < 24 || r.height < 16) return;
  // Brightness weighted by how strongly the eye takes each primary, to choose dark ink on light
  // panels and white on dark ones.
  const float lum = 0.299f * color.r + 0.587f * color.g + 0.114f * color.b;
  const Color ink = lum > 0.55f ? Color{0.12f, 0.12f, 0.14f, 0.85f * color.a} : Color{1, 1, 1, 0.9f * color.a};
  float size = std::min(16.0f, r.height * 0.45f);
  const float w = p.TextWidth(size, img.sprite);
  // Shrinks the name to 90% of the width: 120 pixels at size 16 in a 100 wide panel become size
  // 12. Below 7 it would be unreadable and is left out.
  if (w > r.width * 0.9f) size *= r.width * 0.9f / w;
  if (size < 7) return;
  for (const TextLine& l : LayoutText(p, img.sprite, size, r, 4, false)) p.DrawText(l.pos, size, ink, l.text);
}

void drawText(Painter2D& p, const engine::Text& t, const Rect& r, Color color, float scale) {
  if (t.text.empty()) return;
  const float size = std::max(1.0f, static_cast<float>(t.fontSize) * scale);
  for (const TextLine& l : LayoutText(p, t.text, size, r, static_cast<int>(t.alignment), true))
    p.DrawText(l.pos, size, color, l.text);
}

Rect windowRect(const engine::GameObject& g, float screenH) {
  return engine::FlipY(engine::ui::ScreenRectOf(g), screenH);
}

void paintExtras(engine::World& world, Painter2D& p, const UiState& state, float H) {
  using engine::ui::IsVisible;
  for (auto* s : world.FindObjectsOfType<engine::Slider>()) {
    if (!IsVisible(*s)) continue;
    const Rect r = windowRect(s->gameObject(), H);
    const float a = engine::ui::EffectiveAlpha(s->gameObject()) * (s->IsInteractable() ? 1.0f : 0.5f);
    const float th = std::max(4.0f, r.height * 0.3f);
    const float cy = r.y + r.height * 0.5f;
    const float t = engine::Mathf::Clamp01(s->normalizedValue());
    p.FillRect({r.x, cy - th * 0.5f, r.width, th}, withAlpha({0.12f, 0.12f, 0.14f, 0.7f}, a), th * 0.5f);
    p.FillRect({r.x, cy - th * 0.5f, r.width * t, th}, withAlpha({0.36f, 0.66f, 1.0f, 1}, a), th * 0.5f);
    // The knob's radius is at least the track's thickness: a slider 20 high has a track of 6 and a
    // knob of radius 9.
    const float hr = std::max(th, r.height * 0.45f);
    p.FillCircle({r.x + r.width * t, cy}, hr,
                 withAlpha(state.isPressed && state.isPressed(s->gameObject()) ? kPressed : kNormal, a));
  }
  for (auto* j : world.FindObjectsOfType<engine::Joystick>()) {
    if (!j->enabled() || !engine::ui::IsUnderEnabledCanvas(j->gameObject())) continue;
    const Rect r = windowRect(j->gameObject(), H);
    Color tint{1, 1, 1, 0.55f};
    if (auto* anim = j->GetComponent<engine::JoystickSpriteAnimator>()) tint = withAlpha(anim->color(), 0.55f);
    tint = withAlpha(tint, engine::ui::EffectiveAlpha(j->gameObject()));
    const Vector2 c{r.x + r.width * 0.5f, r.y + r.height * 0.5f};
    const float radius = std::min(r.width, r.height) * 0.5f;
    p.StrokeCircle(c, radius * 0.95f, tint, std::max(2.0f, radius * 0.06f));
    // The stick's vertical axis points up while window y grows downward, hence the minus. At full
    // tilt with radius 100 the knob's centre moves 55 and its edge reaches 93, just inside the
    // ring at 95.
    const Vector2 knob{c.x + j->horizontal() * radius * 0.55f, c.y - j->vertical() * radius * 0.55f};
    p.FillCircle(knob, radius * 0.38f, withAlpha(tint, j->isHeld() ? 1.4f : 1.0f));
  }
  for (auto* t : world.FindObjectsOfType<engine::Toggle>()) {
    // A toggle with a graphic of its own is skipped, since this box and mark stand in for a
    // missing one.
    if (!IsVisible(*t) || t->graphic) continue;
    const Rect r = windowRect(t->gameObject(), H);
    const float box = std::min(r.height, 28.0f);
    const Rect b{r.x + 2, r.y + (r.height - box) * 0.5f, box, box};
    const float a = engine::ui::EffectiveAlpha(t->gameObject()) * (t->IsInteractable() ? 1.0f : 0.5f);
    p.FillRect(b, withAlpha({0.95f, 0.95f, 0.95f, 1}, a), 3);
    p.StrokeRect(b, withAlpha({0.2f, 0.2f, 0.2f, 1}, a), 1.5f, 3);
    if (t->isOn())
      p.FillRect({b.x + box * 0.22f, b.y + box * 0.22f, box * 0.56f, box * 0.56f}, withAlpha({0.2f, 0.45f, 0.9f, 1}, a),
                 2);
  }
  for (auto* d : world.FindObjectsOfType<engine::Dropdown>()) {
    if (!IsVisible(*d)) continue;
    const Rect r = windowRect(d->gameObject(), H);
    const float a = engine::ui::EffectiveAlpha(d->gameObject());
    const float size = std::max(10.0f, r.height * 0.5f);
    // The chosen option when no caption shows it, and an arrow.
    if (!d->captionText && d->value() < static_cast<int>(d->options.size()))
      for (const TextLine& l : LayoutText(p, d->options[static_cast<std::size_t>(d->value())].text, size,
                                          {r.x + 8, r.y, r.width - r.height - 8, r.height}, 3, false))
        p.DrawText(l.pos, size, withAlpha({0.1f, 0.1f, 0.1f, 1}, a), l.text);
    const float ax = r.x + r.width - r.height * 0.5f, ay = r.y + r.height * 0.5f, s = r.height * 0.16f;
    p.FillTriangle({ax - s, ay - s * 0.5f}, {ax + s, ay - s * 0.5f}, {ax, ay + s * 0.7f},
                   withAlpha({0.15f, 0.15f, 0.15f, 1}, a));
    if (!d->isExpanded()) continue;
    const std::vector<Rect> rows = DropdownRows(*d, H);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const bool chosen = static_cast<int>(i) == d->value();
      p.FillRect(rows[i], withAlpha(chosen ? Color{0.82f, 0.89f, 1.0f, 1} : Color{0.97f, 0.97f, 0.97f, 1}, a));
      p.StrokeRect(rows[i], withAlpha({0.6f, 0.6f, 0.6f, 1}, a), 1);
      for (const TextLine& l : LayoutText(p, d->options[i].text, size,
                                          {rows[i].x + 8, rows[i].y, rows[i].width - 16, rows[i].height}, 3, false))
        p.DrawText(l.pos, size, withAlpha({0.1f, 0.1f, 0.1f, 1}, a), l.text);
    }
  }
  // The caret stands at the end of the text, so the text is laid out again with drawText's size,
  // alignment and wrapping; if the two differed, the caret would leave the letters.
  if (state.focused && state.caretVisible && IsVisible(*state.focused)) {
    const engine::InputField& f = *state.focused;
    const engine::GameObject& host = f.textComponent ? f.textComponent->gameObject() : f.gameObject();
    const Rect r = windowRect(host, H);
    const float size = f.textComponent ? static_cast<float>(f.textComponent->fontSize) *
                                             pixelScale(host, engine::ui::ScreenRectOf(host))
                                       : r.height * 0.5f;
    const int anchor = f.textComponent ? static_cast<int>(f.textComponent->alignment) : 3;
    const auto lines = LayoutText(p, f.text(), size, r, anchor, true);
    Vector2 end = lines.empty() ? Vector2{r.x, r.y} : lines.back().pos;
    if (!lines.empty()) end.x += p.TextWidth(size, lines.back().text);
    p.FillRect({end.x + 1, end.y, std::max(1.5f, size * 0.08f), p.LineHeight(size)}, {0.1f, 0.1f, 0.1f, 1});
  }
  // Hints come last and so lie over the widgets. Each object in keyHints must be non-null and
  // still exist, as it is dereferenced here.
  for (const auto& [obj, hint] : state.keyHints) {
    if (!obj->activeInHierarchy() || !engine::ui::IsUnderEnabledCanvas(*obj)) continue;
    const Rect r = windowRect(*obj, H);
    const float size = 13;
    const float w = p.TextWidth(size, hint) + 8;
    const Rect b{r.x + r.width - w, r.y - 2, w, p.LineHeight(size) + 2};
    p.FillRect(b, {0, 0, 0, 0.55f}, 3);
    p.DrawText({b.x + 4, b.y + 1}, size, {1, 1, 1, 0.9f}, hint);
  }
}

}  // namespace

void UiPainter::PaintCanvases(engine::World& world, Painter2D& p, const UiState& state) {
  engine::WorldScope scope(world);
  const float H = static_cast<float>(world.application().screenHeight);
  for (const engine::DrawItem& item : world.system<engine::EventSystem>().DrawList()) {
    // An alpha below half of one 8-bit step would round to nothing, so such a graphic is skipped
    // before its clip and tint are worked out.
    if (item.color.a < 0.5f / 255.0f) continue;  // invisible (a look pad, a hit area)
    const engine::GameObject& g = item.graphic->gameObject();
    const Rect r = engine::FlipY(item.screenRect, H);
    const engine::GameObject* clip = clipperOf(g);
    // Each push needs the matching pop below, or the clip would go on cutting the graphics that
    // follow.
    if (clip) p.PushClip(windowRect(*clip, H));
    const Color color = engine::MultiplyColor(item.color, stateTint(g, state));
    if (auto* img = dynamic_cast<const engine::Image*>(item.graphic))
      drawImage(p, *img, r, color);
    else if (auto* txt = dynamic_cast<const engine::Text*>(item.graphic))
      drawText(p, *txt, r, color, pixelScale(g, item.screenRect));
    if (clip) p.PopClip();
  }
  // Has to come after the loop, so that knobs, lists and the caret cover the graphics.
  paintExtras(world, p, state, H);
}

void UiPainter::PaintOverlay(engine::World& world, Painter2D& p) {
  auto* gui = world.findSystem<engine::GuiSystem>();
  if (!gui) return;
  // Command rectangles go to the painter unflipped, unlike the canvas ones, so they are taken as
  // window coordinates already.
  for (const engine::GuiCommand& c : gui->commands()) {
    switch (c.kind) {
      case engine::GuiCommandKind::Label: {
        const float size = static_cast<float>(c.style.effectiveFontSize());
        // The background takes guiColor while the text takes the command's own colour. A
        // background that can't be drawn is simply left out and the text still appears.
        if (!c.style.normal.background.empty())
          p.DrawPicture(c.style.normal.background, c.rect, {0, 0}, {1, 1}, c.guiColor);
        for (const TextLine& l :
             LayoutText(p, c.text, size, c.rect, static_cast<int>(c.style.alignment), c.style.wordWrap))
          p.DrawText(l.pos, size, c.color, l.text);
        break;
      }
      case engine::GuiCommandKind::Texture:
        if (!p.DrawPicture(c.picture, c.rect, {0, 0}, {1, 1}, c.color)) p.FillRect(c.rect, c.color);
        break;
      case engine::GuiCommandKind::Rect: p.FillRect(c.rect, c.color); break;
      case engine::GuiCommandKind::Box: {
        p.FillRect(c.rect, engine::MultiplyColor({0.1f, 0.1f, 0.11f, 0.78f}, c.color), 3);
        p.StrokeRect(c.rect, engine::MultiplyColor({0.45f, 0.45f, 0.48f, 0.9f}, c.color), 1, 3);
        if (!c.text.empty()) {
          const float size = static_cast<float>(c.style.effectiveFontSize());
          // Anchor 1 centres the text along the top, starting 3 pixels below the box's edge.
          for (const TextLine& l :
               LayoutText(p, c.text, size, {c.rect.x, c.rect.y + 3, c.rect.width, c.rect.height - 3}, 1, true))
            p.DrawText(l.pos, size, engine::MultiplyColor({0.9f, 0.9f, 0.9f, 1}, c.color), l.text);
        }
        break;
      }
    }
  }
}

}  // namespace frontend
