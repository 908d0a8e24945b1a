// The shipped scenes: the map's parts stand where a hunt needs them, and every control a scene
// shows is what a tap at its centre reaches.

#include <gtest/gtest.h>

#include <functional>

#include "content/Content.h"
#include "engine/core/PlayerPrefs.h"
#include "engine/physics/Collider.h"
#include "engine/physics/LayerMask.h"
#include "engine/physics/Terrain.h"
#include "engine/render/Lighting.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/RectTransform.h"
#include "engine/ui/TouchControls.h"
#include "engine/ui/Widgets.h"
#include "game/profile/PropertiesKeys.h"
#include "tests/support/WorldFixture.h"

namespace {

using engine::GameObject;

class ShippedScenesTest : public hunt::test::WorldTest {
 protected:
  void SetUp() override {
    world().application().screenWidth = 1920;
    world().application().screenHeight = 1080;
    ASSERT_TRUE(content::RegisterContent(world()).empty());
  }
  void load(const char* scene) {
    world().scenes().LoadScene(scene);
    frames(1);
    ASSERT_EQ(world().scenes().activeScene().name, scene);
  }
  GameObject* find(const std::string& path) {
    GameObject* g = GameObject::Find(path);
    EXPECT_NE(g, nullptr) << path;
    return g;
  }
  static std::vector<GameObject*> children(GameObject* g) {
    std::vector<GameObject*> out;
    if (g)
      for (engine::Transform* t : g->transform().children()) out.push_back(&t->gameObject());
    return out;
  }
};

TEST_F(ShippedScenesTest, TheMapHasWhatAHuntNeedsStandingOnTheGround) {
  load("GamePlay");
  GameObject* ground = find("Environment/Scene_03_Terrain");
  ASSERT_NE(ground, nullptr);
  auto* terrain = ground->GetComponent<engine::Terrain>();
  ASSERT_NE(terrain, nullptr);
  EXPECT_EQ(ground->layer(), engine::LayerMask::NameToLayer("Ground"));
  EXPECT_FLOAT_EQ(terrain->size().x, 300);
  EXPECT_FLOAT_EQ(terrain->size().z, 300);
  ASSERT_EQ(terrain->heightmapResolution(), 129);  // the height field asset was loaded
  const engine::Bounds b = terrain->SurfaceBounds();
  EXPECT_GT(b.max.y - b.min.y, 10.0f) << "hills close the map";
  auto groundAt = [&](engine::Vector3 p) { return terrain->SampleHeight(p) + ground->transform().position().y; };

  // Obstacles are solid colliders on their own layer, standing on the terrain.
  const int obstacles = engine::LayerMask::NameToLayer("Obstacles");
  int solid = 0;
  for (auto* c : world().FindObjectsOfType<engine::Collider>())
    if (c->gameObject().layer() == obstacles) {
      EXPECT_FALSE(c->isTrigger) << c->name();
      ++solid;
    }
  EXPECT_GT(solid, 90);
  for (const char* group : {"Environment/Trees", "Environment/Rocks"}) {
    const auto list = children(find(group));
    EXPECT_GE(list.size(), 20u) << group;
    for (GameObject* g : list) {
      const engine::Vector3 p = g->transform().position();
      EXPECT_NEAR(p.y, groundAt(p), 0.25f) << g->name();
      EXPECT_LT(std::max(std::fabs(p.x), std::fabs(p.z)), 150.0f) << g->name();
    }
  }
  // Spawn points, routes, start-weapon positions: enough of them, none under the ground.
  struct Group {
    const char* path;
    std::size_t atLeast;
  };
  for (const Group& g : std::vector<Group>{{"Environment/SpawnPoints/Hunter", 5},
                                           {"Environment/SpawnPoints/Ruzezuv", 3},
                                           {"Environment/SpawnPoints/Bots", 3},
                                           {"Environment/StartWeapons", 4},
                                           {"Environment/PatrolRoutes/Route0", 3},
                                           {"Environment/PatrolRoutes/Route1", 3},
                                           {"Environment/PatrolRoutes/Route2", 3}}) {
    const auto list = children(find(g.path));
    EXPECT_GE(list.size(), g.atLeast) << g.path;
    for (GameObject* m : list)
      EXPECT_GE(m->transform().position().y, groundAt(m->transform().position()) - 0.05f) << m->name();
  }
  EXPECT_EQ(children(find("Environment/SpawnPoints/Ruzezuv")).size(), 3u);
  // Pickups of every kind, each a trigger the use action can aim at.
  const auto pickups = children(find("Environment/Pickups"));
  for (const char* kind : {"HealthKit", "Trap", "Bait", "Goggle", "Ammo"}) {
    int n = 0;
    for (GameObject* p : pickups)
      if (p->name().rfind(kind, 0) == 0) {
        ++n;
        auto* c = p->GetComponent<engine::Collider>();
        ASSERT_NE(c, nullptr) << p->name();
        EXPECT_TRUE(c->isTrigger) << p->name();
        EXPECT_EQ(p->layer(), engine::LayerMask::NameToLayer("Pickups")) << p->name();
      }
    EXPECT_GE(n, 1) << kind;
  }
  // Zones are trigger volumes; the climb collider waits, switched off, for its trigger.
  for (const char* zone : {"Environment/House/HouseBoundary", "Environment/HuntingStand/SafeZone",
                           "Environment/RockLedge/EdgeClimbTrigger", "Environment/SpawnZone"}) {
    GameObject* z = find(zone);
    ASSERT_NE(z, nullptr);
    EXPECT_TRUE(z->GetComponent<engine::BoxCollider>()->isTrigger) << zone;
  }
  EXPECT_FALSE(find("Environment/RockLedge/ClimbCollider")->GetComponent<engine::BoxCollider>()->enabled());
  // The scene's fog and sky reach the world's render settings.
  EXPECT_TRUE(engine::RenderSettings::current().fog);
  EXPECT_EQ(engine::RenderSettings::current().skybox, "Sky-ForestDay");
}

// A control that something drawn over it hides cannot be tapped: in each scene a tap at the
// centre of every visible control reaches that control, and so do taps on the controls of each
// of its panels shown in turn (a shown panel may cover what lies behind it).
TEST_F(ShippedScenesTest, EveryShownControlTakesATapAtItsCentre) {
  auto& events = world().system<engine::EventSystem>();
  auto isControl = [](const GameObject& g) {
    return g.GetComponent<engine::Selectable>() || g.GetComponent<engine::TouchButton>() ||
           g.GetComponent<engine::Joystick>();
  };
  auto checkControls = [&](const std::string& where, const GameObject* within) {
    int checked = 0;
    for (const engine::DrawItem& d : events.DrawList()) {
      GameObject& g = d.graphic->gameObject();
      if (!isControl(g) || !d.raycastable || (within && !g.transform().IsChildOf(within->transform()))) continue;
      const engine::Rect r = d.screenRect;
      GameObject* hit = events.Raycast({r.x + r.width / 2, r.y + r.height / 2});
      EXPECT_TRUE(hit && hit->transform().IsChildOf(g.transform()))
          << where << ": a tap on " << g.name() << " reaches " << (hit ? hit->name() : "nothing");
      ++checked;
    }
    return checked;
  };
  struct Case {
    const char* scene;
    std::vector<const char*> panelParents;  // whose inactive children are panels shown one at a time
  };
  for (const Case& c : std::vector<Case>{{"Splash", {"SplashCanvas", "GenericPopup/PopupCanvas"}},
                                         {"Menu", {"MenuCanvas", "MenuCanvas/MenusUI"}},
                                         {"GamePlay", {"HUD", "HUD/controlsObj"}}}) {
    // A returning player: the first start's quality dialog and name window, shown over the whole
    // menu, were answered (they are checked below as the menu's panels).
    engine::PlayerPrefs::SetInt("FirstQuality", 1);
    engine::PlayerPrefs::SetString(PropertiesKeys::PlayerName, "Returning");
    load(c.scene);
    // What may come up over the menu at its start is checked below with the other panels: the
    // connection notice (no room service runs here) and the weapon trial offer (by chance).
    for (const char* over : {"DisconnectCauseUI", "testWeaponPopup"})
      if (GameObject* panel = GameObject::Find(over)) panel->SetActive(false);
    int checked = checkControls(c.scene, nullptr);
    for (const char* parent : c.panelParents) {
      GameObject* p = find(parent);
      ASSERT_NE(p, nullptr);
      for (GameObject* panel : children(p)) {
        if (panel->activeSelf()) continue;
        panel->SetActive(true);
        checked += checkControls(std::string(c.scene) + " with " + panel->name(), panel);
        panel->SetActive(false);
      }
    }
    EXPECT_GT(checked, 3) << c.scene;
  }
}

}  // namespace
