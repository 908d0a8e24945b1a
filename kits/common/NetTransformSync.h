#pragma once
// Keeps the pose of a network object the same on every client: the client that controls the
// object's network view sends its position and rotation `sendRate` times a second while it
// changes; the other clients move their copy towards the latest pose received (smoothly, or at
// once when it jumped farther than `snapDistance`).
//
// All objects of a client go out together, once per send interval, as one unreliable game event
// (code kTransformSyncEvent) to the others; a lost or late one is replaced by the next. An
// object starts sending when it gets a controller (a new master takes over room objects).

#include <cstdint>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"

namespace kits {

/// Game event code of pose updates (below the room service's reserved codes).
inline constexpr std::uint8_t kTransformSyncEvent = 190;

class NetTransformSync : public engine::Component {
  HUNT_COMPONENT(NetTransformSync)
 public:
  static void Reflect(engine::TypeBuilder<NetTransformSync>& t);

  float sendRate = 10;
  /// A copy farther than this from the pose received jumps to it instead of gliding.
  float snapDistance = 6;
  /// Smoothing of copies: the part of the gap closed per 1/60 s.
  float smoothing = 0.25f;

  bool hasTarget() const { return hasTarget_; }
  engine::Vector3 targetPosition() const { return targetPos_; }

  void OnEnable() override;
  void OnDisable() override;
  void Update() override;

  /// A pose received for this object (the sync system calls it).
  void Receive(engine::Vector3 position, engine::Quaternion rotation);

 private:
  friend class TransformSyncSystem;
  engine::Vector3 targetPos_{};
  engine::Quaternion targetRot_{};
  engine::Vector3 sentPos_{};
  engine::Quaternion sentRot_{};
  bool hasTarget_ = false;
  bool sentOnce_ = false;
};

}  // namespace kits
