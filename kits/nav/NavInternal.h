#pragma once
// Internals of the navigation module (included only by its own sources: the Recast and Detour
// headers stay out of every other file).

#include <memory>

#include <DetourCrowd.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>

#include "kits/nav/Navigation.h"

namespace kits {

struct NavMeshDeleter {
  void operator()(dtNavMesh* m) const { dtFreeNavMesh(m); }
};
struct NavQueryDeleter {
  void operator()(dtNavMeshQuery* q) const { dtFreeNavMeshQuery(q); }
};
struct CrowdDeleter {
  void operator()(dtCrowd* c) const { dtFreeCrowd(c); }
};

/// Polygon flags of the built mesh.
inline constexpr unsigned short kWalkFlag = 1;

/// Builds a tiled Detour mesh from `geometry`; null (with `report.error`) on failure.
std::unique_ptr<dtNavMesh, NavMeshDeleter> BuildNavMesh(const NavGeometry& geometry, const NavBuildSettings& settings,
                                                        NavBuildReport& report);

struct NavigationSystem::Impl {
  std::unique_ptr<dtNavMesh, NavMeshDeleter> mesh;
  std::unique_ptr<dtNavMeshQuery, NavQueryDeleter> query;
  std::unique_ptr<dtCrowd, CrowdDeleter> crowd;
  dtQueryFilter filter;
  NavBuildSettings settings;
  float crowdMaxRadius = 2.0f;
};

/// Distance an agent has left to walk (crowd index `idx`, -1 when not in the crowd).
float AgentRemaining(const NavigationSystem::Impl& impl, const NavAgent& agent, int idx, engine::Vector3 destination);

}  // namespace kits
