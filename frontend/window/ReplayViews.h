#pragma once
// Where the replay window looks from: the recorded screen (the device's own cameras, as the
// player saw them), a free camera flown over the match, or the view of one player's avatar
// (its camera, or its head when it has none). Looking is read-only: nothing here writes to the
// world, so watching from anywhere leaves the replay exactly as recorded.

#include <string>
#include <vector>

#include "frontend/window/WorldRenderer.h"

namespace engine {
class World;
}

namespace frontend {

/// A camera of its own, outside the world: yaw and pitch in degrees, flown in its own frame.
struct FreeCamera {
  static constexpr float kSpeed = 8;       ///< metres a second
  static constexpr float kFastFactor = 4;  ///< with Shift
  static constexpr float kDegreesPerPixel = 0.15f;

  engine::Vector3 position{0, 10, -10};
  float yaw = 0, pitch = 20;
  float fieldOfView = 60;

  engine::Quaternion rotation() const;
  /// Turns by a mouse movement in pixels (right and down positive); the pitch stays within +-89.
  void Look(float dx, float dy);
  /// Flies along `direction` (x right, y up, z forward, each -1..1) of its own frame.
  void Fly(engine::Vector3 direction, double seconds, bool fast);
  /// Takes over a view's place and facing (the roll is dropped).
  void PlaceAt(engine::Vector3 where, engine::Quaternion facing);
  ViewOverride view() const;
};

struct AvatarView {
  std::string name;  ///< the avatar's object name (the player's nickname)
  ViewOverride view;
};

/// The player avatars of the world, in creation order, each with where it looks from: its own
/// camera when it carries one (also when switched off, as on the other players' copies), else
/// its head, 1.7 m above its root, facing as the root does.
std::vector<AvatarView> AvatarViews(engine::World& world);

/// The view of the world's camera drawn last (on top of the others: the player's own camera
/// over a scene camera behind it), for placing the free camera; false when the world has none.
bool RecordedView(engine::World& world, ViewOverride& out);

}  // namespace frontend
