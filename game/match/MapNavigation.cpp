/*
 * Builds the mesh once in Start from the tuned settings, with the obstacle mask replaced by this
 * component's own, and keeps the outcome in `built` and `polygons` for others to read.
 */
#include "game/match/MapNavigation.h"

#include "kits/nav/Navigation.h"

void MapNavigation::Reflect(engine::TypeBuilder<MapNavigation>& t) {
  t.field("obstacleMask", &MapNavigation::obstacleMask);
  t.field("built", &MapNavigation::built);
  t.field("polygons", &MapNavigation::polygons);
}

void MapNavigation::Start() {
  kits::NavBuildSettings settings = kits::NavBuildSettings::FromTuning();
  settings.obstacleMask = obstacleMask;
  const kits::NavBuildReport report = kits::BuildSceneNavMesh(settings);
  built = report.ok;
  polygons = report.polygons;
}
