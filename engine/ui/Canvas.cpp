/*
 * Works out canvas scale, finds root canvases and decides whether widgets are shown, faded or
 * reachable by input. Every answer comes from a fresh walk up the transform parents and nothing is
 * cached, so a changed parent, canvas or group takes effect at the next query. The three group
 * queries share the walk in forGroups and differ only in what they gather and when they stop it.
 */
#include "engine/ui/Canvas.h"

#include <cmath>

#include "engine/core/World.h"

namespace engine {

const EnumType& EnumNames<RenderMode>::type() {
  static const EnumType t{"RenderMode", {{"ScreenSpaceOverlay", 0}, {"ScreenSpaceCamera", 1}, {"WorldSpace", 2}}};
  return t;
}

const EnumType& EnumNames<ScaleMode>::type() {
  static const EnumType t{"ScaleMode", {{"ConstantPixelSize", 0}, {"ScaleWithScreenSize", 1}}};
  return t;
}

// ---- Canvas

float Canvas::scaleFactor() const {
  float f = scaleFactor_;
  if (const auto* s = GetComponent<CanvasScaler>(); s && s->enabled()) {
    const ApplicationState& app = world().application();
    f = s->ComputeScaleFactor(app.screenWidth, app.screenHeight);
  }
  // Filters both sources: NaN fails the first test and infinity the second, so callers always get
  // a positive, finite factor.
  return (f > 0 && std::isfinite(f)) ? f : 1.0f;
}

bool Canvas::isRootCanvas() const {
  // Starts at the parent so that the canvas doesn't find itself. The enabled flag isn't consulted,
  // so a disabled canvas above still makes this one nested.
  for (const Transform* t = transform().parent(); t; t = t->parent())
    if (t->gameObject().GetComponent<Canvas>()) return false;
  return true;
}

Canvas* Canvas::rootCanvas() { return ui::RootCanvasOf(gameObject()); }

void Canvas::Reflect(TypeBuilder<Canvas>& t) {
  t.field("renderMode", &Canvas::renderMode);
  t.field("sortingOrder", &Canvas::sortingOrder);
  // Reads the factor in use (the scaler's, when one is enabled); writes the canvas' own.
  t.property("scaleFactor", &Canvas::scaleFactor, &Canvas::setScaleFactor);
}

// ---- CanvasScaler

float CanvasScaler::ComputeScaleFactor(int screenWidth, int screenHeight) const {
  if (uiScaleMode == ScaleMode::ConstantPixelSize) return scaleFactor;
  // Both ratios must be positive for the logarithms below, so unusable sizes fall back to a
  // neutral factor.
  if (referenceResolution.x <= 0 || referenceResolution.y <= 0 || screenWidth <= 0 || screenHeight <= 0) return 1.0f;
  const float lw = std::log2(static_cast<float>(screenWidth) / referenceResolution.x);
  const float lh = std::log2(static_cast<float>(screenHeight) / referenceResolution.y);
  const float m = Mathf::Clamp01(matchWidthOrHeight);
  // Blending exponents makes opposite ratios cancel: 1600x300 against 800x600 gives lw = 1 and lh
  // = -1, and a match of 0.5 yields 2^0 = 1, where a plain average of 2 and 0.5 would give 1.25.
  return std::exp2(lw + (lh - lw) * m);
}

void CanvasScaler::Reflect(TypeBuilder<CanvasScaler>& t) {
  t.field("uiScaleMode", &CanvasScaler::uiScaleMode);
  t.field("scaleFactor", &CanvasScaler::scaleFactor);
  t.field("referenceResolution", &CanvasScaler::referenceResolution);
  t.field("matchWidthOrHeight", &CanvasScaler::matchWidthOrHeight);
}

// ---- CanvasGroup

void CanvasGroup::Reflect(TypeBuilder<CanvasGroup>& t) {
  t.field("alpha", &CanvasGroup::alpha);
  t.field("interactable", &CanvasGroup::interactable);
  t.field("blocksRaycasts", &CanvasGroup::blocksRaycasts);
  t.field("ignoreParentGroups", &CanvasGroup::ignoreParentGroups);
}

// ---- rules

namespace ui {

namespace {
// Calls fn for each enabled canvas group from the object upwards, honouring ignoreParentGroups;
// fn returns false to stop.
template <class F>
void forGroups(const GameObject& g, F&& fn) {
  for (const Transform* t = &g.transform(); t; t = t->parent()) {
    bool stop = false;
    for (auto* group : t->gameObject().GetComponents<CanvasGroup>()) {
      if (!group->enabled()) continue;
      if (!fn(*group)) return;
      // Only noted here, not acted on, so the remaining groups on the same object still count
      // before the walk ends.
      stop = stop || group->ignoreParentGroups;
    }
    if (stop) return;
  }
}
}  // namespace

float EffectiveAlpha(const GameObject& g) {
  float a = 1.0f;
  forGroups(g, [&](const CanvasGroup& c) {
    // A non-finite alpha hides the widget instead of spreading NaN through the product. Nested
    // alphas of 0.5 and 0.5 give 0.25.
    a *= std::isfinite(c.alpha) ? Mathf::Clamp01(c.alpha) : 0.0f;
    return true;
  });
  return a;
}

bool GroupsAllowInteraction(const GameObject& g) {
  bool ok = true;
  // The assignment doubles as the return value, so the first group that refuses ends the walk;
  // with no groups the answer stays true.
  forGroups(g, [&](const CanvasGroup& c) { return ok = c.interactable; });
  return ok;
}

bool GroupsBlockRaycasts(const GameObject& g) {
  bool ok = true;
  forGroups(g, [&](const CanvasGroup& c) { return ok = c.blocksRaycasts; });
  return ok;
}

bool IsUnderEnabledCanvas(const GameObject& g) {
  bool any = false;
  for (const Transform* t = &g.transform(); t; t = t->parent())
    for (auto* c : t->gameObject().GetComponents<Canvas>()) {
      if (!c->enabled()) return false;
      any = true;
    }
  return any;
}

bool IsVisible(const Component& w) {
  return w.enabled() && w.gameObject().activeInHierarchy() && IsUnderEnabledCanvas(w.gameObject());
}

Canvas* RootCanvasOf(const GameObject& g) {
  Canvas* root = nullptr;
  // Each higher canvas overwrites the previous find, so the last one kept is the top-most, enabled
  // or not.
  for (const Transform* t = &g.transform(); t; t = t->parent())
    if (auto* c = t->gameObject().GetComponent<Canvas>()) root = c;
  return root;
}

}  // namespace ui

}  // namespace engine
