/*
 * Keeps an agent's request and registers the agent with the world's NavigationSystem while it is
 * enabled. SetDestination and ResetPath only change the agent's own fields, which the system can
 * reach as a friend. Calls that need the mesh look the system up in the world when the agent is
 * disabled.
 */
#include "kits/nav/NavAgent.h"

#include "kits/nav/NavInternal.h"
#include "kits/nav/Navigation.h"

namespace kits {

using engine::Vector3;

void NavAgent::Reflect(engine::TypeBuilder<NavAgent>& t) {
  t.field("speed", &NavAgent::speed);
  t.field("acceleration", &NavAgent::acceleration);
  t.field("angularSpeed", &NavAgent::angularSpeed);
  t.field("radius", &NavAgent::radius);
  t.field("height", &NavAgent::height);
  t.field("stoppingDistance", &NavAgent::stoppingDistance);
  t.field("isStopped", &NavAgent::isStopped);
  t.field("updateRotation", &NavAgent::updateRotation);
  t.property("hasPath", [](const NavAgent& a) { return a.hasPath(); });
  t.property("destination", [](const NavAgent& a) { return a.destination(); });
  t.property("remainingDistance", [](const NavAgent& a) { return a.remainingDistance(); });
  t.property("velocity", [](const NavAgent& a) { return a.velocity(); });
  t.method("SetDestination", &NavAgent::SetDestination);
  t.method("ResetPath", &NavAgent::ResetPath);
  t.method("Warp", &NavAgent::Warp);
}

void NavAgent::OnEnable() {
  system_ = &world().system<NavigationSystem>();
  system_->Add(*this);
}

void NavAgent::OnDisable() {
  // The destination and `hasPath_` survive, but `requested_` is cleared, as SetDestination does
  // for a new destination.
  if (system_) system_->Remove(*this);
  system_ = nullptr;
  velocity_ = {};
  requested_ = false;
}

bool NavAgent::SetDestination(Vector3 point) {
  NavigationSystem& nav = system_ ? *system_ : world().system<NavigationSystem>();
  Vector3 target = point;
  // A failed search returns before any field changes, so the old destination stays. Without a mesh
  // the point is taken as it is.
  if (nav.hasMesh() && !nav.SamplePosition(point, target, {2, 6, 2})) return false;
  // The distance is measured from the stored destination, so small moves add up: 0.03 is ignored,
  // a further 0.03 the same way makes 0.06 and starts a new request.
  if (hasPath_ && Vector3::Distance(target, destination_) < 0.05f) return true;  // same request
  destination_ = target;
  hasPath_ = true;
  arrived_ = false;
  requested_ = false;
  return true;
}

void NavAgent::ResetPath() {
  hasPath_ = false;
  arrived_ = false;
}

float NavAgent::remainingDistance() const {
  if (!hasPath_) return 0;
  // Straight-line distance once arrived or while disabled; otherwise the system's data gives it.
  if (arrived_ || !system_) return Vector3::Distance(transform().position(), destination_);
  return AgentRemaining(system_->impl(), *this, crowdIndex_, destination_);
}

bool NavAgent::isOnNavMesh() const {
  NavigationSystem* nav = system_ ? system_ : world().findSystem<NavigationSystem>();
  Vector3 on;
  return nav && nav->SamplePosition(transform().position(), on, {radius + 0.5f, height, radius + 0.5f});
}

bool NavAgent::Warp(Vector3 position) {
  NavigationSystem& nav = system_ ? *system_ : world().system<NavigationSystem>();
  Vector3 at = position;
  if (nav.hasMesh() && !nav.SamplePosition(position, at, {2, 6, 2})) return false;
  nav.Warp(*this, at);
  return true;
}

}  // namespace kits
