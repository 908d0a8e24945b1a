/*
 * Places, draws and hit-tests the ads of a world's ad network. LayoutAds works out the rectangles
 * afresh from the network's present state, and both PaintAds and ClickAds start from it, so a
 * click meets what is drawn as long as both get the same window size. Nothing is kept between
 * calls, and a world without an ad network gives an empty layout and takes no clicks.
 */
#include "frontend/window/AdOverlay.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "engine/core/World.h"
#include "frontend/window/UiPainter.h"
#include "services/ads/AdNetwork.h"

namespace frontend {

using engine::Rect;

namespace {

Rect bannerRect(services::BannerPosition pos, float w, float h) {
  // The defaults are bottom centre, and the tests below move only the axis that a position
  // changes. A 1000 x 600 window gives a 728 x 50 banner (7% of 600 is 42, raised to 50) at x 136,
  // y 550.
  const float bw = std::min(w, 728.0f), bh = std::max(50.0f, h * 0.07f);
  float x = (w - bw) * 0.5f, y = h - bh;
  using P = services::BannerPosition;
  if (pos == P::TopLeft || pos == P::CenterLeft || pos == P::BottomLeft) x = 0;
  if (pos == P::TopRight || pos == P::CenterRight || pos == P::BottomRight) x = w - bw;
  if (pos == P::TopLeft || pos == P::TopCenter || pos == P::TopRight) y = 0;
  if (pos == P::Centered || pos == P::CenterLeft || pos == P::CenterRight) y = (h - bh) * 0.5f;
  return {x, y, bw, bh};
}

}  // namespace

AdLayout LayoutAds(engine::World& world, float w, float h) {
  AdLayout l;
  auto* ads = world.findSystem<services::AdNetwork>();
  if (!ads) return l;
  engine::WorldScope scope(world);
  l.top = ads->Showing();
  if (l.top) {
    l.panel = {0, 0, w, h};
    // The button is a square of 7% of the shorter side, at least 40, set 16 in from the top right
    // corner: on 1280 x 720 the side is 50.4 and x is 1213.6.
    const float s = std::max(40.0f, std::min(w, h) * 0.07f);
    l.closeButton = {w - s - 16, 16, s, s};
    l.closeOffered = l.top->closeAllowed();
  }
  for (const auto& b : ads->Banners())
    if (b.visible && b.loaded) l.banners.push_back({b, bannerRect(b.position, w, h)});
  return l;
}

void PaintAds(engine::World& world, Painter2D& p, float w, float h) {
  const AdLayout l = LayoutAds(world, w, h);
  // Banners go first so that a full-screen panel is painted over them.
  for (const auto& [b, r] : l.banners) {
    // A background with zero alpha counts as unset and gets the dark default.
    p.FillRect(r, b.background.a > 0 ? b.background : engine::Color{0.1f, 0.1f, 0.12f, 0.95f});
    p.StrokeRect(r, {0.9f, 0.75f, 0.2f, 1}, 2, 0);
    const std::string text = fmt::format("Ad  {}  {}", b.adUnitId, b.creativeId);
    const float size = std::min(18.0f, r.height * 0.4f);
    for (const TextLine& t : LayoutText(p, text, size, r, 4, false)) p.DrawText(t.pos, size, {1, 1, 1, 0.9f}, t.text);
  }
  if (!l.top) return;
  const services::OnScreenAd& top = *l.top;
  p.FillRect(l.panel, {0.04f, 0.05f, 0.08f, 0.97f});
  const float big = std::min(48.0f, h * 0.07f), small = std::min(22.0f, h * 0.035f);
  const bool rewarded = top.ad.format == services::AdFormat::Rewarded;
  const std::string title = fmt::format("{} ad", services::AdFormatName(top.ad.format));
  for (const TextLine& t : LayoutText(p, title, big, {0, h * 0.3f, w, big * 1.2f}, 1, false))
    p.DrawText(t.pos, big, {1, 0.85f, 0.3f, 1}, t.text);
  const std::string unit = fmt::format("{}  ({}, {})", top.ad.adUnitId, top.ad.networkName, top.ad.creativeId);
  for (const TextLine& t : LayoutText(p, unit, small, {0, h * 0.3f + big * 1.5f, w, small * 1.3f}, 1, false))
    p.DrawText(t.pos, small, {0.85f, 0.85f, 0.9f, 1}, t.text);
  // Rounded up, so 4.2 s left reads as 5 and zero shows only when the time is out.
  const int left = static_cast<int>(std::ceil(top.timeLeft()));
  const std::string count = top.rewardEarned ? "Reward earned"
                            : rewarded       ? fmt::format("Reward in {} s", left)
                                             : fmt::format("{} s", left);
  for (const TextLine& t : LayoutText(p, count, small, {0, h * 0.7f - small * 1.3f, w, small * 1.3f}, 1, false))
    p.DrawText(t.pos, small, {1, 1, 1, 1}, t.text);
  // Progress of the countdown along the bottom.
  const float done = top.length > 0 ? static_cast<float>(std::min(1.0, top.elapsed / top.length)) : 1.0f;
  // The bar stops at full width once elapsed passes length, and an ad without a length shows it
  // full instead of dividing by zero. With 3 of 12 s gone, an 800 wide window fills 200.
  p.FillRect({0, h - 6, w * done, 6}, {1, 0.85f, 0.3f, 1});
  if (l.closeOffered) {
    const Rect& c = l.closeButton;
    // Only the circle is drawn, but ClickAds tests the whole square, so its corners close the ad
    // too.
    p.FillCircle({c.x + c.width / 2, c.y + c.height / 2}, c.width / 2, {0.85f, 0.85f, 0.88f, 1});
    for (const TextLine& t : LayoutText(p, "X", c.height * 0.55f, c, 4, false))
      p.DrawText(t.pos, c.height * 0.55f, {0.1f, 0.1f, 0.12f, 1}, t.text);
  }
}

bool FullScreenAdShowing(engine::World& world) {
  auto* ads = world.findSystem<services::AdNetwork>();
  return ads && ads->Showing().has_value();
}

bool ClickAds(engine::World& world, engine::Vector2 at, float w, float h) {
  auto* ads = world.findSystem<services::AdNetwork>();
  if (!ads) return false;
  const AdLayout l = LayoutAds(world, w, h);
  engine::WorldScope scope(world);
  // The full-screen ad is asked before the banners, which it covers. Until the close button is
  // offered, a point in its place counts as a click on the ad.
  if (l.top) {
    if (l.closeOffered && l.closeButton.Contains(at))
      ads->PressClose();
    else
      ads->Click();
    return true;
  }
  for (const auto& b : l.banners)
    if (b.rect.Contains(at)) return true;  // a banner takes its click (the simulated network counts none)
  return false;
}

}  // namespace frontend
