/*
 * Moves agents over a Detour navigation mesh and answers path, sampling, random point and raycast
 * queries on it. Build creates mesh, query and crowd together and Clear drops them together, so a
 * null crowd means agents walk straight to their destinations. Step runs before each Update: it
 * first brings every agent's crowd slot, settings and move target in line with its component, then
 * updates the crowd once, then copies positions and velocities back. An agent's crowd index ties
 * the two sides together, with -1 meaning it holds no slot.
 */
#include "kits/nav/Navigation.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include <DetourCommon.h>
#include <fmt/format.h>

#include "engine/core/Log.h"
#include "engine/core/Random.h"
#include "engine/core/Time.h"
#include "engine/physics/Terrain.h"
#include "kits/common/KitHooks.h"
#include "kits/nav/NavAgent.h"
#include "kits/nav/NavInternal.h"

namespace kits {

using engine::Vector3;

namespace {
// Sizes the stack buffers of FindPath and Raycast; a path through more polygons than this comes
// back cut short.
constexpr int kMaxPathPolys = 512;
constexpr int kMaxAgents = 128;

// Detour's random callback takes no user argument, so the generator reaches DetourRandom through
// this pointer, which is set only for the duration of one query.
thread_local engine::RandomSource* randomSource = nullptr;
// The factor keeps a value of 1 below 1 (0.9999), because Detour expects numbers in [0, 1).
float DetourRandom() { return randomSource ? randomSource->value() * 0.9999f : 0.5f; }

// Ignores height, so an offset between an object and the ground does not count: (0, 0, 0) to (3,
// 10, 4) gives 5.
float Horizontal(Vector3 a, Vector3 b) {
  float dx = a.x - b.x, dz = a.z - b.z;
  return std::sqrt(dx * dx + dz * dz);
}
}  // namespace

/// What NavigationSystem needs of an agent's private state.
struct NavigationSystemAccess {
  static int& index(NavAgent& a) { return a.crowdIndex_; }
  // True while the crowd holds a move target for the agent, which keeps Step from requesting the
  // same one every frame.
  static bool& requested(NavAgent& a) { return a.requested_; }
  static bool& arrived(NavAgent& a) { return a.arrived_; }
  static bool& hasPath(NavAgent& a) { return a.hasPath_; }
  static Vector3& destination(NavAgent& a) { return a.destination_; }
  static Vector3& velocity(NavAgent& a) { return a.velocity_; }
  // The position this system last gave or saw for the agent; Step takes a larger departure from it
  // as a teleport.
  static Vector3& last(NavAgent& a) { return a.lastPosition_; }
};
using Access = NavigationSystemAccess;

NavigationSystem::NavigationSystem(engine::World& world) : world_(world), impl_(std::make_unique<Impl>()) {
  impl_->filter.setIncludeFlags(kWalkFlag);
  impl_->filter.setExcludeFlags(0);
  // The callback captures this, so the destructor has to remove the hook before the object goes
  // away.
  hook_ = world_.AddHook(engine::Phase::BeforeUpdate, [this] { Step(engine::Time::deltaTime()); });
}

NavigationSystem::~NavigationSystem() {
  world_.RemoveHook(hook_);
  for (NavAgent* a : agents_) {
    Access::index(*a) = -1;
  }
}

NavigationSystem& NavigationSystem::Current() { return engine::World::Current().system<NavigationSystem>(); }

bool NavigationSystem::hasMesh() const { return impl_->mesh != nullptr; }

// Agents stay registered and only lose their slots, so the next Step enters them into a new crowd
// if there is one. Crowd and query both point into the mesh and are therefore released before it.
void NavigationSystem::Clear() {
  for (NavAgent* a : agents_) Access::index(*a) = -1;
  impl_->crowd.reset();
  impl_->query.reset();
  impl_->mesh.reset();
}

NavBuildReport NavigationSystem::Build(const NavGeometry& geometry, const NavBuildSettings& settings) {
  NavBuildReport report;
  auto mesh = BuildNavMesh(geometry, settings, report);
  // A failed mesh build returns before Clear, so the former mesh and its crowd stay in use.
  if (!mesh) return report;
  Clear();
  impl_->mesh = std::move(mesh);
  impl_->settings = settings;
  impl_->query.reset(dtAllocNavMeshQuery());
  impl_->crowd.reset(dtAllocCrowd());
  // A failure from here on comes after the old mesh was dropped, so it leaves the system with no
  // mesh at all.
  if (!impl_->query || dtStatusFailed(impl_->query->init(impl_->mesh.get(), 4096)) || !impl_->crowd ||
      !impl_->crowd->init(kMaxAgents, impl_->crowdMaxRadius, impl_->mesh.get())) {
    Clear();
    report.ok = false;
    report.error = "could not set up the path queries";
    return report;
  }
  // Avoidance settings from low (0) to high (3) quality; agents use the highest.
  dtObstacleAvoidanceParams p;
  // Starts from the crowd's own slot 0 values so that fields not set below keep valid defaults.
  // The result goes into slot 3, the one ParamsOf selects.
  std::memcpy(&p, impl_->crowd->getObstacleAvoidanceParams(0), sizeof(p));
  p.velBias = 0.5f;
  p.adaptiveDivs = 7;
  p.adaptiveRings = 2;
  p.adaptiveDepth = 3;
  impl_->crowd->setObstacleAvoidanceParams(3, &p);
  return report;
}

// ---------------------------------------------------------------------------------------------
// Queries

bool NavigationSystem::SamplePosition(Vector3 point, Vector3& onMesh, Vector3 extents) const {
  if (!impl_->query) return false;
  const float ext[3] = {extents.x, extents.y, extents.z};
  dtPolyRef ref = 0;
  float nearest[3];
  // Detour can report success with a zero reference when no polygon lies in the box, so both are
  // tested. Passing &point.x relies on x, y and z being three consecutive floats.
  if (dtStatusFailed(impl_->query->findNearestPoly(&point.x, ext, &impl_->filter, &ref, nearest)) || !ref) return false;
  onMesh = {nearest[0], nearest[1], nearest[2]};
  return true;
}

// Works in two stages: findPath yields the chain of polygons between the snapped ends, then
// findStraightPath pulls a string through it to get the corners.
bool NavigationSystem::FindPath(Vector3 start, Vector3 end, std::vector<Vector3>& corners, bool* partial) const {
  corners.clear();
  if (partial) *partial = false;
  if (!impl_->query) return false;
  const float ext[3] = {2, 4, 2};
  dtPolyRef startRef = 0, endRef = 0;
  float s[3], e[3];
  if (dtStatusFailed(impl_->query->findNearestPoly(&start.x, ext, &impl_->filter, &startRef, s)) || !startRef)
    return false;
  if (dtStatusFailed(impl_->query->findNearestPoly(&end.x, ext, &impl_->filter, &endRef, e)) || !endRef) return false;
  dtPolyRef polys[kMaxPathPolys];
  int count = 0;
  dtStatus st = impl_->query->findPath(startRef, endRef, s, e, &impl_->filter, polys, &count, kMaxPathPolys);
  if (dtStatusFailed(st) || count == 0) return false;
  float target[3] = {e[0], e[1], e[2]};
  // Detour also succeeds when it cannot reach the goal and then ends the chain at another polygon.
  // The target is moved onto that polygon so the corners stay inside the chain.
  if (polys[count - 1] != endRef) {
    if (partial) *partial = true;
    impl_->query->closestPointOnPoly(polys[count - 1], e, target, nullptr);
  }
  float straight[kMaxPathPolys * 3];
  int n = 0;
  if (dtStatusFailed(
          impl_->query->findStraightPath(s, target, polys, count, straight, nullptr, nullptr, &n, kMaxPathPolys)))
    return false;
  for (int i = 0; i < n; ++i) corners.push_back({straight[i * 3], straight[i * 3 + 1], straight[i * 3 + 2]});
  return !corners.empty();
}

// An empty or single-point list gives 0; (0, 0, 0), (3, 0, 4), (3, 0, 10) gives 5 + 6 = 11.
float NavigationSystem::PathLength(const std::vector<Vector3>& corners) {
  float d = 0;
  for (std::size_t i = 1; i < corners.size(); ++i) d += Vector3::Distance(corners[i - 1], corners[i]);
  return d;
}

bool NavigationSystem::RandomPointAround(Vector3 center, float radius, Vector3& out) const {
  if (!impl_->query) return false;
  const float ext[3] = {2, 4, 2};
  dtPolyRef ref = 0;
  float c[3];
  if (dtStatusFailed(impl_->query->findNearestPoly(&center.x, ext, &impl_->filter, &ref, c)) || !ref) return false;
  // Uses the world's generator, so the points follow its random sequence. The pointer is cleared
  // right after the query, ahead of the returns below.
  randomSource = &world_.random();
  dtPolyRef got = 0;
  float pt[3];
  dtStatus st = impl_->query->findRandomPointAroundCircle(ref, c, radius, &impl_->filter, DetourRandom, &got, pt);
  randomSource = nullptr;
  if (dtStatusFailed(st) || !got) return false;
  out = {pt[0], pt[1], pt[2]};
  return true;
}

bool NavigationSystem::Raycast(Vector3 start, Vector3 end, Vector3& hit) const {
  // A false result with hit still equal to end can mean that no ray was cast, for want of a mesh
  // or of a polygon near start.
  hit = end;
  if (!impl_->query) return false;
  const float ext[3] = {2, 4, 2};
  dtPolyRef ref = 0;
  float s[3];
  if (dtStatusFailed(impl_->query->findNearestPoly(&start.x, ext, &impl_->filter, &ref, s)) || !ref) return false;
  float t = 0, normal[3];
  dtPolyRef path[kMaxPathPolys];
  int n = 0;
  if (dtStatusFailed(impl_->query->raycast(ref, s, &end.x, &impl_->filter, &t, normal, path, &n, kMaxPathPolys)))
    return false;
  // Detour reports FLT_MAX when the ray reaches the end without meeting a wall.
  if (t >= 1.0f || t == FLT_MAX) return true;
  // t is a fraction of the way from the snapped start: from (0, 0, 0) towards (10, 0, 0), t = 0.25
  // gives (2.5, 0, 0). Height is interpolated too, not read from the mesh.
  hit = Vector3{s[0], s[1], s[2]} + (end - Vector3{s[0], s[1], s[2]}) * t;
  return false;
}

// ---------------------------------------------------------------------------------------------
// Agents

namespace {
dtCrowdAgentParams ParamsOf(const NavAgent& a) {
  dtCrowdAgentParams p;
  // Step compares these structs with memcmp, so padding and fields not set here must hold zero.
  std::memset(&p, 0, sizeof(p));
  p.radius = a.radius;
  p.height = a.height;
  p.maxAcceleration = a.acceleration;
  // A stopped agent keeps its slot and target and just gets no speed, so it resumes once the flag
  // is cleared.
  p.maxSpeed = a.isStopped ? 0.0f : a.speed;
  // Both ranges scale with the agent: a radius of 0.5 gives 6 and 15 metres.
  p.collisionQueryRange = a.radius * 12.0f;
  p.pathOptimizationRange = a.radius * 30.0f;
  p.updateFlags = DT_CROWD_ANTICIPATE_TURNS | DT_CROWD_OPTIMIZE_VIS | DT_CROWD_OPTIMIZE_TOPO |
                  DT_CROWD_OBSTACLE_AVOIDANCE | DT_CROWD_SEPARATION;
  p.obstacleAvoidanceType = 3;
  p.separationWeight = 2.0f;
  return p;
}
}  // namespace

// Only registers the agent, at most once; the index of -1 makes the next Step look for a place in
// the crowd.
void NavigationSystem::Add(NavAgent& agent) {
  if (std::find(agents_.begin(), agents_.end(), &agent) == agents_.end()) agents_.push_back(&agent);
  Access::index(agent) = -1;
  Access::requested(agent) = false;
  Access::last(agent) = agent.transform().position();
}

void NavigationSystem::Remove(NavAgent& agent) {
  int& idx = Access::index(agent);
  // The slot is freed while the index is still known; an agent without one is simply dropped from
  // the list.
  if (idx >= 0 && impl_->crowd) impl_->crowd->removeAgent(idx);
  idx = -1;
  agents_.erase(std::remove(agents_.begin(), agents_.end(), &agent), agents_.end());
}

namespace {
/// Remaining distance of a crowd agent along its corners to its target.
float CrowdRemaining(const dtCrowdAgent& ag) {
  if (ag.targetState == DT_CROWDAGENT_TARGET_NONE) return 0;
  float d = 0;
  const float* prev = ag.npos;
  for (int i = 0; i < ag.ncorners; ++i) {
    d += dtVdist(prev, &ag.cornerVerts[i * 3]);
    prev = &ag.cornerVerts[i * 3];
  }
  // The crowd keeps only the next few corners. If the last is not the path's end, the straight
  // line from there to the target is added, which makes the result an estimate that can fall short
  // of the real way.
  if (ag.ncorners == 0 || !(ag.cornerFlags[ag.ncorners - 1] & DT_STRAIGHTPATH_END)) {
    d += dtVdist(prev, ag.targetPos);
  }
  return d;
}
}  // namespace

void NavigationSystem::Step(float dt) {
  // With no time passed nothing happens, not even the joining of new agents.
  if (dt <= 0) return;
  dtCrowd* crowd = impl_->crowd.get();
  for (NavAgent* a : agents_) {
    if (!KitHooks::HasAuthority(a->gameObject())) {
      // Another client moves this object (its copy here follows that client's poses).
      int& idx = Access::index(*a);
      // Giving up the slot also means that an agent whose authority returns rejoins from wherever
      // its object then stands.
      if (idx >= 0 && crowd) crowd->removeAgent(idx);
      idx = -1;
      Access::velocity(*a) = {};
      continue;
    }
    if (!crowd) {
      // No mesh: walk straight over the terrain.
      Vector3& vel = Access::velocity(*a);
      vel = {};
      if (!a->hasPath() || a->isStopped) continue;
      Vector3 pos = a->transform().position();
      Vector3 dest = Access::destination(*a);
      float left = Horizontal(pos, dest);
      if (left <= std::max(a->stoppingDistance, 0.05f)) {
        Access::arrived(*a) = true;
        continue;
      }
      Access::arrived(*a) = false;
      // Capped so the agent halts at its stopping distance: with 2.1 left, a stopping distance of
      // 2, speed 4 and dt 0.1, it moves 0.1 instead of 0.4.
      float stepLen = std::min(left - std::max(a->stoppingDistance, 0.0f), a->speed * dt);
      Vector3 dir{dest.x - pos.x, 0, dest.z - pos.z};
      dir = dir.normalized();
      Vector3 next = pos + dir * stepLen;
      if (engine::Terrain* t = engine::Terrain::activeTerrain())
        next.y = t->transform().position().y + t->SampleHeight(next);
      vel = dir * a->speed;
      a->transform().setPosition(next);
      Access::last(*a) = next;
      continue;
    }
    int& idx = Access::index(*a);
    Vector3 pos = a->transform().position();
    // Height changes do not count, and smaller shifts are overwritten by the crowd's position in
    // the second loop.
    if (idx >= 0 && Horizontal(pos, Access::last(*a)) > 0.25f) {
      // Moved by something else (a teleport): start again from there.
      crowd->removeAgent(idx);
      idx = -1;
    }
    if (idx < 0) {
      Vector3 onMesh;
      // The search box widens with the agent: radius 0.5 searches 2 metres sideways, radius 1
      // searches 4. Off the mesh, the agent is skipped and tried again next step.
      if (!SamplePosition(pos, onMesh, {std::max(2.0f, a->radius * 4), 6, std::max(2.0f, a->radius * 4)})) continue;
      dtCrowdAgentParams p = ParamsOf(*a);
      p.radius = std::min(p.radius, impl_->crowdMaxRadius);
      idx = crowd->addAgent(&onMesh.x, &p);
      // The crowd is full; the agent waits for a free slot.
      if (idx < 0) continue;
      // A new slot has no target, so the block below must send the destination again.
      Access::requested(*a) = false;
      Access::last(*a) = onMesh;
      a->transform().setPosition(onMesh);
    }
    // Keep the crowd's copy of the settings and the move request in step with the component.
    dtCrowdAgentParams p = ParamsOf(*a);
    // Needs the same limit as on joining, or the comparison below would see a difference every
    // frame for large agents.
    p.radius = std::min(p.radius, impl_->crowdMaxRadius);
    const dtCrowdAgent* ag = crowd->getAgent(idx);
    if (std::memcmp(&p, &ag->params, sizeof(p)) != 0) crowd->updateAgentParameters(idx, &p);
    if (!a->hasPath()) {
      if (Access::requested(*a)) {
        crowd->resetMoveTarget(idx);
        Access::requested(*a) = false;
      }
    } else if (!Access::requested(*a) && !Access::arrived(*a)) {
      // Reached once per request: requested blocks repeats under way, and arrived blocks them
      // after the second loop has dropped the target.
      dtPolyRef ref = 0;
      const float ext[3] = {2, 4, 2};
      float nearest[3];
      Vector3 d = Access::destination(*a);
      if (dtStatusSucceed(impl_->query->findNearestPoly(&d.x, ext, &impl_->filter, &ref, nearest)) && ref) {
        crowd->requestMoveTarget(idx, ref, nearest);
        Access::requested(*a) = true;
      } else {
        // With no mesh near the destination the path is given up, not retried each frame.
        Access::hasPath(*a) = false;
      }
    }
  }
  if (!crowd) return;
  crowd->update(dt, nullptr);
  for (NavAgent* a : agents_) {
    int idx = Access::index(*a);
    if (idx < 0 || !KitHooks::HasAuthority(a->gameObject())) continue;
    const dtCrowdAgent* ag = crowd->getAgent(idx);
    if (!ag->active) continue;
    Vector3 pos{ag->npos[0], ag->npos[1], ag->npos[2]};
    Vector3 vel{ag->vel[0], ag->vel[1], ag->vel[2]};
    Access::velocity(*a) = vel;
    a->transform().setPosition(pos);
    Access::last(*a) = pos;
    // Arrival counts only once the crowd has a valid path. The 0.1 minimum lets agents with a
    // stopping distance of 0 arrive too.
    if (a->hasPath() && Access::requested(*a) && ag->targetState == DT_CROWDAGENT_TARGET_VALID &&
        CrowdRemaining(*ag) <= std::max(a->stoppingDistance, 0.1f)) {
      crowd->resetMoveTarget(idx);
      Access::requested(*a) = false;
      Access::arrived(*a) = true;
    }
    if (a->updateRotation) {
      Vector3 flat{vel.x, 0, vel.z};
      // Nearly still agents keep their heading, as the direction of a tiny velocity is mostly
      // noise.
      if (flat.magnitude() > 0.1f) {
        engine::Quaternion want = engine::Quaternion::LookRotation(flat);
        engine::Quaternion have = a->transform().rotation();
        float angle = engine::Quaternion::Angle(have, want);
        // Turns by at most angularSpeed * dt: 120 * 0.05 = 6 of an angle of 30 gives t = 0.2. Tiny
        // angles skip the division and snap.
        float t = angle > 1e-3f ? std::min(1.0f, a->angularSpeed * dt / angle) : 1.0f;
        a->transform().setRotation(engine::Quaternion::Slerp(have, want, t));
      }
    }
  }
}

// Leaves the crowd so that Step rejoins the agent at the mesh point nearest to the new position. A
// path not yet completed is then requested again from there.
void NavigationSystem::Warp(NavAgent& agent, Vector3 position) {
  int& idx = Access::index(agent);
  if (idx >= 0 && impl_->crowd) impl_->crowd->removeAgent(idx);
  idx = -1;
  Access::requested(agent) = false;
  agent.transform().setPosition(position);
  Access::last(agent) = position;
}

// Falls back to the direct distance when there is no crowd path to measure, so the value can jump
// once a target is set.
float AgentRemaining(const NavigationSystem::Impl& impl, const NavAgent& a, int idx, Vector3 destination) {
  if (!impl.crowd || idx < 0) return Horizontal(a.transform().position(), destination);
  const dtCrowdAgent* ag = impl.crowd->getAgent(idx);
  if (!ag || !ag->active || ag->targetState == DT_CROWDAGENT_TARGET_NONE)
    return Vector3::Distance(a.transform().position(), destination);
  return CrowdRemaining(*ag);
}

NavBuildReport BuildSceneNavMesh(const NavBuildSettings& settings) {
  int obstacles = 0;
  NavGeometry g = NavigationSystem::CollectSceneGeometry(settings, &obstacles);
  // After a failure the former mesh may still be in use or there may be none, depending on how far
  // Build got.
  NavBuildReport r = NavigationSystem::Current().Build(g, settings);
  if (r.ok) {
    engine::Debug::Log(
        fmt::format("Navigation mesh built: {} tiles, {} polygons from {} triangles and {} obstacles in {:.0f} ms",
                    r.tiles, r.polygons, r.triangles, obstacles, r.milliseconds));
  } else {
    engine::Debug::LogError("Navigation mesh not built: " + r.error);
  }
  return r;
}

}  // namespace kits
