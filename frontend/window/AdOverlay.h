#pragma once
// The ad network's ads in the window (when the world has one): a full-screen panel for the
// top ad on screen (its format and unit, a countdown, and the close button once the network
// offers it), and the visible banners at their positions. While a full-screen ad shows it takes
// every click: on the close button it closes the ad (AdNetwork::PressClose), anywhere else it
// is a click on the ad (AdNetwork::Click).

#include <optional>
#include <vector>

#include "engine/math/Math.h"
#include "services/ads/AdNetwork.h"

namespace engine {
class World;
}

namespace frontend {

class Painter2D;

/// What the overlay shows, with its window rectangles (y down).
struct AdLayout {
  /// The top full-screen ad, when one is on screen.
  std::optional<services::OnScreenAd> top;
  engine::Rect panel, closeButton;
  bool closeOffered = false;
  struct Banner {
    services::BannerView view;
    engine::Rect rect;
  };
  /// Visible banners that hold an ad.
  std::vector<Banner> banners;
};

/// Where the ads of the world go on a `width` x `height` window.
AdLayout LayoutAds(engine::World& world, float width, float height);
void PaintAds(engine::World& world, Painter2D& p, float width, float height);
bool FullScreenAdShowing(engine::World& world);
/// A click at a window point; true when an ad took it.
bool ClickAds(engine::World& world, engine::Vector2 windowPoint, float width, float height);

}  // namespace frontend
