/*
 * Moves an upright body by sweeping spheres against colliders and sampling terrain heights. Update
 * hands the input frame to Step, which turns the body, picks a horizontal velocity, slides it
 * along obstacles and then settles the height. Solid colliders block through Sweep, while terrain
 * acts only through GroundBelow, as a height and a slope. `grounded`, left by the vertical part of
 * one step, decides in the next how fast the speed changes, whether a jump is allowed and whether
 * the slope check runs.
 */
#include "kits/fps/FPSWalker.h"

#include <algorithm>
#include <cmath>

#include "engine/core/Time.h"
#include "engine/physics/Collider.h"
#include "engine/physics/PhysicsScene.h"
#include "engine/physics/Shape.h"
#include "engine/physics/Terrain.h"
#include "kits/common/Tuning.h"
#include "kits/fps/FPSInput.h"

namespace kits {

using engine::Vector3;

namespace {
// Gap kept to surfaces: sweeps look this much further than the move, and the body stops this much
// short, so the next sweep does not begin in contact.
constexpr float kSkin = 0.02f;

Vector3 Flat(Vector3 v) { return {v.x, 0, v.z}; }

/// Solid colliders that may block a sphere of `radius` moving from `from` by `delta`.
std::vector<engine::Collider*> Candidates(Vector3 from, Vector3 delta, float radius, int mask) {
  // One sphere encloses the whole path: a move of 1 with radius 0.4 gives 0.5 + 0.4 + 0.02 = 0.92
  // around the midpoint. It also catches colliders beside the path; Sweep does the exact test.
  Vector3 mid = from + delta * 0.5f;
  return engine::Physics::OverlapSphere(mid, delta.magnitude() * 0.5f + radius + kSkin, mask,
                                        engine::QueryTriggerInteraction::Ignore);
}

bool Blocks(const engine::Collider& c, const engine::GameObject& self) {
  // Terrain is left to GroundBelow and the slope check in Step, so it never stops a sweep.
  if (c.isTrigger || dynamic_cast<const engine::Terrain*>(&c)) return false;
  // The body's own colliders (on the rig or its children) never block it.
  for (const engine::Transform* t = &c.transform(); t; t = t->parent())
    if (&t->gameObject() == &self) return false;
  return true;
}
}  // namespace

void FPSWalker::Reflect(engine::TypeBuilder<FPSWalker>& t) {
  t.field("useTuning", &FPSWalker::useTuning);
  t.field("walkSpeed", &FPSWalker::walkSpeed);
  t.field("runSpeed", &FPSWalker::runSpeed);
  t.field("crouchSpeed", &FPSWalker::crouchSpeed);
  t.field("jumpHeight", &FPSWalker::jumpHeight);
  t.field("lookSensitivity", &FPSWalker::lookSensitivity);
  t.field("radius", &FPSWalker::radius);
  t.field("standingHeight", &FPSWalker::standingHeight);
  t.field("crouchHeight", &FPSWalker::crouchHeight);
  t.field("stepOffset", &FPSWalker::stepOffset);
  t.field("slopeLimit", &FPSWalker::slopeLimit);
  t.field("gravity", &FPSWalker::gravity);
  t.field("minPitch", &FPSWalker::minPitch);
  t.field("maxPitch", &FPSWalker::maxPitch);
  t.field("eyeOffset", &FPSWalker::eyeOffset);
  t.field("playerHeightMod", &FPSWalker::playerHeightMod);
  t.field("collisionMask", &FPSWalker::collisionMask);
  t.field("cameraObject", &FPSWalker::cameraObject);
  t.field("input", &FPSWalker::input);
  t.field("velocity", &FPSWalker::velocity);
  t.field("grounded", &FPSWalker::grounded);
  t.field("crouched", &FPSWalker::crouched);
  t.field("running", &FPSWalker::running);
  t.field("canMove", &FPSWalker::canMove);
  t.field("yaw", &FPSWalker::yaw);
  t.field("pitch", &FPSWalker::pitch);
  t.method("StopMovement", &FPSWalker::StopMovement);
  t.method("ResumeMovement", &FPSWalker::ResumeMovement);
  t.method("Teleport", &FPSWalker::Teleport);
}

void FPSWalker::Awake() {
  // Replaces the values set on the component; body size, step, slope and gravity keep theirs.
  if (useTuning) {
    const PlayerTuning& p = Tuning::Current().player;
    walkSpeed = p.walkSpeed;
    runSpeed = p.runSpeed;
    crouchSpeed = p.crouchSpeed;
    jumpHeight = p.jumpHeight;
    lookSensitivity = p.lookSensitivity;
  }
}

void FPSWalker::Start() {
  if (!input) input = GetComponent<FPSInput>();
  // The search does not stop at the first match, so the last child with the tag wins.
  if (!cameraObject)
    for (engine::Transform* child : transform().children())
      if (child->gameObject().CompareTag("MainCamera")) cameraObject = &child->gameObject();
  yaw = transform().eulerAngles().y;
  ApplyCamera();
}

void FPSWalker::StopMovement() {
  canMove = false;
  // Drops a rise but keeps a fall: stopped in mid-jump, the body starts down at once.
  velocity = {0, std::min(0.0f, velocity.y), 0};
  running = false;
}

void FPSWalker::ResumeMovement() { canMove = true; }

void FPSWalker::Teleport(Vector3 position, float yawDegrees) {
  transform().setPosition(position);
  yaw = yawDegrees;
  transform().setRotation(engine::Quaternion::Euler(0, yaw, 0));
  velocity = {};
  // The next step must find the ground anew, without the downward snap a standing body gets.
  grounded = false;
}

void FPSWalker::Update() {
  static const InputFrame kNone{};
  float dt = engine::Time::deltaTime();
  if (dt <= 0) return;
  Step(dt, input ? input->frame() : kNone);
}

// Half a degree of tolerance: with a limit of 45, ground of 45.4 is still walkable and 45.6 is
// not.
bool FPSWalker::TooSteep(Vector3 normal) const { return Vector3::Angle(normal, Vector3::up()) > slopeLimit + 0.5f; }

void FPSWalker::ApplyCamera() {
  if (!cameraObject) return;
  engine::Transform& cam = cameraObject->transform();
  Vector3 lp = cam.localPosition();
  // Only the height is replaced. The yaw stays on the body, so the camera carries the pitch alone.
  cam.setLocalPosition({lp.x, eyeHeight(), lp.z});
  cam.setLocalRotation(engine::Quaternion::Euler(pitch, 0, 0));
}

bool FPSWalker::Sweep(Vector3 center, float r, Vector3 dir, float dist, engine::RaycastHit& hit) const {
  bool found = false;
  for (engine::Collider* col : Candidates(center, dir * dist, r, collisionMask)) {
    if (!Blocks(*col, gameObject())) continue;
    engine::geom::Shape shape;
    if (!col->WorldShape(shape)) continue;
    float t = 0;
    Vector3 n, p;
    // `hit` is written only for a nearer contact, so without one it keeps what the caller had in
    // it.
    if (engine::geom::SphereSweep(shape, center, r, dir, dist, t, n, p) && (!found || t < hit.distance)) {
      hit.distance = t;
      hit.normal = n;
      hit.point = p;
      hit.collider = col;
      found = true;
    }
  }
  return found;
}

bool FPSWalker::SweepBody(Vector3 feet, Vector3 dir, float dist, engine::RaycastHit& hit) const {
  // The lowest sphere's underside sits at the step height (0.35 + 0.4 - 0.4), so lower ledges pass
  // beneath it and are left to GroundBelow. Standing, the centres are at 0.75, 1.075 and 1.4;
  // crouched, 1.1 - 0.4 is below 0.75, so all three fall together at 0.75.
  const float lowest = stepOffset + radius;
  const float highest = std::max(lowest, currentHeight() - radius);
  bool found = false;
  for (float y : {lowest, (lowest + highest) * 0.5f, highest}) {
    engine::RaycastHit h;
    if (Sweep(feet + Vector3{0, y, 0}, radius, dir, dist, h) && (!found || h.distance < hit.distance)) {
      hit = h;
      found = true;
    }
  }
  return found;
}

Vector3 FPSWalker::SlideHorizontal(Vector3 from, Vector3 delta) const {
  Vector3 pos = from;
  Vector3 remaining = Flat(delta);
  // Each pass goes up to a contact and keeps the rest of the move for the next, so a corner of two
  // walls is handled too; what remains after three passes is dropped.
  for (int iter = 0; iter < 3; ++iter) {
    float dist = remaining.magnitude();
    if (dist < 1e-5f) break;
    Vector3 dir = remaining / dist;
    engine::RaycastHit hit;
    if (!SweepBody(pos, dir, dist + kSkin, hit)) {
      pos += remaining;
      break;
    }
    float move = std::max(0.0f, hit.distance - kSkin);
    move = std::min(move, dist);
    pos += dir * move;
    remaining -= dir * move;
    Vector3 n = Flat(hit.normal).normalized();
    if (n.sqrMagnitude() < 1e-6f) break;
    // Removes the part heading into the wall: a rest of (1, 0, 1) against normal (-1, 0, 0) gives
    // -1 and leaves (0, 0, 1), along the wall.
    float into = Vector3::Dot(remaining, n);
    if (into < 0) remaining -= n * into;
  }
  return pos;
}

bool FPSWalker::GroundBelow(Vector3 feet, float above, float below, float& groundY, Vector3& normal) const {
  bool found = false;
  groundY = -1e30f;
  const float top = feet.y + above;
  const float bottom = feet.y - below;
  for (engine::Terrain* t : engine::Physics::scene().terrains()) {
    if (!t->isActiveAndEnabled() || !(collisionMask & (1 << (t->gameObject().layer() & 31)))) continue;
    engine::Bounds b = t->SurfaceBounds();
    if (feet.x < b.min.x || feet.x > b.max.x || feet.z < b.min.z || feet.z > b.max.z) continue;
    float y = t->transform().position().y + t->SampleHeight(feet);
    // Surfaces above `top` are ignored as too high to step on; of those in the band the highest
    // wins.
    if (y <= top && y >= bottom && y > groundY) {
      groundY = y;
      normal = t->SurfaceNormal(feet);
      found = true;
    }
  }
  // Tops of solid colliders: a slightly thinner sphere swept down from `above`.
  const float r = radius * 0.9f;
  // The sphere's underside starts at `top`. With feet at 0, `above` 0.35 and r 0.36 the centre
  // starts at 0.71; a hit after 0.15 gives ground at 0.71 - 0.15 - 0.36 = 0.20.
  Vector3 start = {feet.x, top + r, feet.z};
  engine::RaycastHit hit;
  if (Sweep(start, r, Vector3::down(), above + below, hit)) {
    float y = start.y - hit.distance - r;
    if (y > groundY) {
      // The top of a solid is a step, not a slope: the step height decides, not the edge's
      // rounded normal.
      groundY = y;
      normal = Vector3::up();
      found = true;
    }
  }
  return found;
}

void FPSWalker::Step(float dt, const InputFrame& frame) {
  // 1. Look. The yaw is read back from the transform so that a spawn's turn holds.
  yaw = transform().eulerAngles().y;
  if (canMove) {
    yaw = engine::Mathf::Repeat(yaw + frame.look.x * lookSensitivity, 360.0f);
    // Looking up lowers the pitch, hence the minus; the clamp keeps the view from tipping over.
    pitch = engine::Mathf::Clamp(pitch - frame.look.y * lookSensitivity, minPitch, maxPitch);
  }
  transform().setRotation(engine::Quaternion::Euler(0, yaw, 0));

  // Crouching toggles; standing up needs headroom.
  if (canMove && frame.crouchPressed) {
    if (!crouched) {
      crouched = true;
    } else {
      engine::RaycastHit hit;
      // The crouched head sphere is swept through the height to be gained: its top goes from 1.1
      // to 1.8. When something is in the way the body stays crouched.
      Vector3 head = transform().position() + Vector3{0, crouchHeight - radius, 0};
      if (!Sweep(head, radius, Vector3::up(), standingHeight - crouchHeight, hit)) crouched = false;
    }
  }

  // 2. Wanted horizontal velocity.
  Vector3 forward = engine::Quaternion::Euler(0, yaw, 0) * Vector3::forward();
  Vector3 right = engine::Quaternion::Euler(0, yaw, 0) * Vector3::right();
  Vector3 wish{};
  running = false;
  if (canMove) {
    running = frame.run && frame.move.y > 0.1f && !crouched;
    float speed = crouched ? crouchSpeed : running ? runSpeed : walkSpeed;
    wish = (right * frame.move.x + forward * frame.move.y) * speed;
  }
  // On the ground the speed follows the stick at once. In the air it changes by at most 4 per
  // second, 0.08 in a step of 0.02 s, so a running jump carries on.
  if (grounded) {
    velocity.x = wish.x;
    velocity.z = wish.z;
  } else {
    // Some control in the air.
    Vector3 v = Vector3::MoveTowards(Flat(velocity), wish, 4.0f * dt);
    velocity.x = v.x;
    velocity.z = v.z;
  }
  if (grounded && canMove && frame.jumpPressed && !crouched) {
    // From v² = 2gh: 2 * 20 * 1.1 = 44, a take-off speed of about 6.6. Clearing `grounded` lets
    // gravity act in this same step and skips the slope check.
    velocity.y = std::sqrt(2.0f * gravity * jumpHeight);
    grounded = false;
  }

  // 3. Horizontal move, sliding along what blocks it and refusing steep climbs.
  Vector3 pos = transform().position();
  Vector3 delta = Flat(velocity) * dt;
  Vector3 next = SlideHorizontal(pos, delta);
  if (grounded) {
    float y0, y1;
    Vector3 n0, n1;
    bool g0 = GroundBelow(pos, stepOffset, stepOffset, y0, n0);
    bool g1 = GroundBelow(next, stepOffset + 0.05f, stepOffset + 0.5f, y1, n1);
    // Only a climb is refused; going down steep ground is allowed. Tops of solids report an
    // upright normal, so ledges pass.
    if (g0 && g1 && y1 > y0 + 1e-3f && TooSteep(n1)) {
      // Walk along the slope instead of up it.
      Vector3 downhill = Flat(n1).normalized();
      // The normal's flat part points downhill, so a negative share is the climb: with downhill
      // (1, 0, 0), a move of (-0.1, 0, 0.1) becomes (0, 0, 0.1).
      Vector3 d = Flat(next - pos);
      float up = Vector3::Dot(d, downhill);
      if (up < 0) d -= downhill * up;
      // The turned move may meet other colliders, so it is swept again; if it still climbs steep
      // ground, the body keeps its old place.
      next = SlideHorizontal(pos, d);
      float y2;
      Vector3 n2;
      if (GroundBelow(next, stepOffset + 0.05f, stepOffset + 0.5f, y2, n2) && y2 > y0 + 1e-3f && TooSteep(n2))
        next = pos;
    }
  }
  pos = {next.x, pos.y, next.z};

  // 4. Vertical: rise (stopped by a ceiling), fall, land, follow the ground.
  if (!grounded || velocity.y > 0) velocity.y -= gravity * dt;
  float dy = velocity.y * dt;
  if (dy > 0) {
    Vector3 head = pos + Vector3{0, currentHeight() - radius, 0};
    engine::RaycastHit hit;
    if (Sweep(head, radius, Vector3::up(), dy + kSkin, hit)) {
      // Stops just under the ceiling and drops the upward speed, so the fall begins in the next
      // step.
      dy = std::max(0.0f, hit.distance - kSkin);
      velocity.y = 0;
    }
    pos.y += dy;
    grounded = false;
  } else {
    // A standing body is pulled down by up to a step, which keeps it on stairs and slopes. With
    // feet at 1.0 and ground at 0.8 it snaps to 0.8, while an airborne body falling 0.1 goes on
    // falling.
    float snap = grounded ? stepOffset : 0.0f;
    float groundY;
    Vector3 n;
    if (GroundBelow(pos, stepOffset, -dy + snap + 0.01f, groundY, n) && pos.y + dy <= groundY + 1e-3f + snap) {
      // Ground up to `stepOffset` above the feet is taken too, which is how the body rises onto a
      // ledge.
      pos.y = groundY;
      velocity.y = 0;
      grounded = true;
    } else {
      pos.y += dy;
      grounded = false;
    }
  }
  transform().setPosition(pos);
  ApplyCamera();
}

}  // namespace kits
