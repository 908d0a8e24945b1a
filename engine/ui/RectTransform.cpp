/*
 * Works out where a widget lies by walking from it up to its root and composing one Frame per
 * level on the way back down. Nothing is cached: a query runs the whole walk again, so it sees the
 * current anchors, scales and screen size, at a cost that grows with depth. The public getters and
 * the ui functions differ just in which part of the final Frame they return, or whether it goes
 * through toCanvas or toScreen. setCanvasPivot runs the same layout backwards to find the
 * anchoredPosition that puts the pivot on a wanted point.
 */
#include "engine/ui/RectTransform.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/World.h"
#include "engine/ui/Canvas.h"

namespace engine {

namespace {

// A widget's space: a point p of the widget's own space (relative to its pivot) lies at
// origin + scale * p in canvas units.
struct Frame {
  Vector2 origin;
  Vector2 scale{1, 1};
  // Unscaled and relative to the pivot, so children can apply their anchor fractions to it
  // directly.
  Rect local;
  float scaleFactor = 1;
};

Vector2 mul(Vector2 a, Vector2 b) { return {a.x * b.x, a.y * b.y}; }

// The root's pivot is taken as its centre. A 1920x1080 screen at scale factor 2 gives w = 960, h =
// 540, origin (480, 270) and local (-480, -270, 960, 540).
Frame rootFrame(const GameObject& g, const Canvas* c) {
  const ApplicationState& app = g.world().application();
  const float sf = c ? c->scaleFactor() : 1.0f;
  const float w = static_cast<float>(app.screenWidth) / sf;
  const float h = static_cast<float>(app.screenHeight) / sf;
  return {{w * 0.5f, h * 0.5f}, {1, 1}, Rect(-w * 0.5f, -h * 0.5f, w, h), sf};
}

Frame frameOf(const Transform& t) {
  const GameObject& g = t.gameObject();
  const Canvas* c = g.GetComponent<Canvas>();
  // The recursion ends here. A nested canvas that is not a root canvas is laid out like an
  // ordinary child.
  if (!t.parent() || (c && c->isRootCanvas())) return rootFrame(g, c);

  const Frame pf = frameOf(*t.parent());
  // These values stand when there is no RectTransform: full stretch with no extra size makes the
  // rectangle cover the parent's.
  Vector2 aMin{0, 0}, aMax{1, 1}, pivot{0.5f, 0.5f}, size{0, 0}, pos{0, 0};
  if (const auto* rt = g.GetComponent<RectTransform>()) {
    aMin = rt->anchorMin;
    aMax = rt->anchorMax;
    pivot = rt->pivot;
    size = rt->sizeDelta;
    pos = rt->anchoredPosition;
  }
  const Rect& p = pf.local;
  // For a parent with x = -400 and width 800, anchors 0.25 and 0.75 give ax0 = -200 and ax1 = 200.
  // With size.x = -20 the width is 380, and with pivot.x = 0.5 and pos.x = 10 the pivot lands at
  // 10.
  const float ax0 = p.x + p.width * aMin.x, ax1 = p.x + p.width * aMax.x;
  const float ay0 = p.y + p.height * aMin.y, ay1 = p.y + p.height * aMax.y;
  const float w = ax1 - ax0 + size.x;
  const float h = ay1 - ay0 + size.y;
  const Vector2 pivotInParent{ax0 + (ax1 - ax0) * pivot.x + pos.x, ay0 + (ay1 - ay0) * pivot.y + pos.y};
  const Vector3 s = t.localScale();
  Frame f;
  // The pivot is a point of the parent's space, so only the parent's scale moves it; the widget's
  // own scale enters f.scale and so acts about the pivot.
  f.origin = pf.origin + mul(pf.scale, pivotInParent);
  f.scale = mul(pf.scale, {s.x, s.y});
  f.local = Rect(-pivot.x * w, -pivot.y * h, w, h);
  f.scaleFactor = pf.scaleFactor;
  return f;
}

// A negative scale swaps the corners, hence the min and fabs: width and height never come out
// negative.
Rect toCanvas(const Frame& f) {
  const float x0 = f.origin.x + f.scale.x * f.local.x;
  const float x1 = f.origin.x + f.scale.x * (f.local.x + f.local.width);
  const float y0 = f.origin.y + f.scale.y * f.local.y;
  const float y1 = f.origin.y + f.scale.y * (f.local.y + f.local.height);
  return Rect(std::min(x0, x1), std::min(y0, y1), std::fabs(x1 - x0), std::fabs(y1 - y0));
}

Rect toScreen(const Frame& f) {
  Rect r = toCanvas(f);
  return Rect(r.x * f.scaleFactor, r.y * f.scaleFactor, r.width * f.scaleFactor, r.height * f.scaleFactor);
}

}  // namespace

Rect RectTransform::rect() const { return frameOf(transform()).local; }
Rect RectTransform::canvasRect() const { return toCanvas(frameOf(transform())); }
Rect RectTransform::screenRect() const { return toScreen(frameOf(transform())); }
Vector2 RectTransform::canvasPivot() const { return frameOf(transform()).origin; }

void RectTransform::setCanvasPivot(Vector2 target) {
  const Transform& t = transform();
  const Canvas* c = GetComponent<Canvas>();
  if (!t.parent() || (c && c->isRootCanvas())) return;  // the root covers the screen
  const Frame pf = frameOf(*t.parent());
  // Just the difference is converted, so anchors and pivot need no undoing. With a parent scale of
  // 2, a move of 10 canvas units adds 5 to anchoredPosition.
  const Vector2 d = target - frameOf(t).origin;
  // Along an axis the parent scales to zero no offset can move the pivot, so that coordinate keeps
  // its value instead of becoming infinite.
  auto div = [](float a, float b) { return std::fabs(b) < 1e-12f ? 0.0f : a / b; };
  anchoredPosition += Vector2{div(d.x, pf.scale.x), div(d.y, pf.scale.y)};
}

Canvas* RectTransform::canvas() const { return GetComponentInParent<Canvas>(); }

void RectTransform::Reflect(TypeBuilder<RectTransform>& t) {
  t.field("anchorMin", &RectTransform::anchorMin);
  t.field("anchorMax", &RectTransform::anchorMax);
  t.field("pivot", &RectTransform::pivot);
  t.field("anchoredPosition", &RectTransform::anchoredPosition);
  t.field("sizeDelta", &RectTransform::sizeDelta);
  t.property("localScale", &RectTransform::localScale, &RectTransform::setLocalScale);
  t.property("siblingIndex", &RectTransform::siblingIndex, &RectTransform::setSiblingIndex);
  t.property("screenRect", [](const RectTransform& r) {
    Rect s = r.screenRect();
    return std::vector<float>{s.x, s.y, s.width, s.height};
  });
  t.method("SetAnchoredPosition", &RectTransform::SetAnchoredPosition);
  t.method("SetSizeDelta", &RectTransform::SetSizeDelta);
  t.method("SetLocalScale", 3, [](RectTransform& r, const std::vector<Variant>& v) {
    // All arguments are checked before the scale is touched, so a wrong type leaves it as it was.
    for (const auto& x : v)
      if (!x.isFloat() && !x.isInt()) return false;
    r.setLocalScale({v[0].asFloat(), v[1].asFloat(), v[2].asFloat()});
    return true;
  });
  t.method("SetAsLastSibling", &RectTransform::SetAsLastSibling);
  t.method("SetAsFirstSibling", &RectTransform::SetAsFirstSibling);
  t.method("SetSiblingIndex", &RectTransform::setSiblingIndex);
}

namespace ui {
Rect ScreenRectOf(const GameObject& g) { return toScreen(frameOf(g.transform())); }
Rect CanvasRectOf(const GameObject& g) { return toCanvas(frameOf(g.transform())); }
float ScaleFactorOf(const GameObject& g) { return frameOf(g.transform()).scaleFactor; }
}  // namespace ui

}  // namespace engine
