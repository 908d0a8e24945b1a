// What the renderer takes from a world: the view (matching the engine camera's projection),
// draw instances of colliders (shapes, colours, meshes, what is left out), quality settings,
// the look (sun, fog, sky) and the screen effects.

#include <gtest/gtest.h>

#include <cmath>

#include "engine/physics/Collider.h"
#include "engine/render/Camera.h"
#include "engine/render/Lighting.h"
#include "engine/render/Material.h"
#include "frontend/window/SceneView.h"
#include "tests/support/WorldFixture.h"

namespace {

using engine::Color;
using engine::GameObject;
using engine::Vector3;
using namespace frontend;

// Gives each test a world with a 1280x720 screen, a small palette and one custom mesh. `instances`
// asks for one collider's shapes directly, while `seen` goes through a camera's view and so also
// applies culling.
class SceneViewTest : public hunt::test::WorldTest {
 protected:
  SceneViewTest() {
    world().application().screenWidth = 1280;
    world().application().screenHeight = 720;
    std::string error;
    // The entries are written in lower case but have to match names such as "House" and the tag
    // "Flesh", so matching ignores case.
    EXPECT_TRUE(palette.Load(R"({"entries": [
      {"match": ["roof"], "color": [0.5, 0.2, 0.1]},
      {"match": ["house"], "color": [0.6, 0.5, 0.3]},
      {"match": ["flesh"], "color": [0.4, 0.3, 0.2]},
      {"match": ["pine"], "color": [1, 1, 1], "mesh": "cone", "fit": "height"}]})",
                             &error))
        << error;
  }

  engine::Camera* camera(Vector3 at, Vector3 lookAt) {
    auto* g = GameObject::Create("Camera");
    g->transform().setPosition(at);
    g->transform().LookAt(lookAt);
    return g->AddComponent<engine::Camera>();
  }

  // Append adds to the end of the vector it is given, so each call starts with an empty one.
  std::vector<DrawInstance> instances(const engine::Collider& c) {
    std::vector<DrawInstance> out;
    collector.Append(c, out);
    return out;
  }

  std::vector<DrawInstance> seen(const engine::Camera& cam, float drawDistance = 1000) {
    std::vector<DrawInstance> out;
    collector.Collect(world(), MakeView(cam, drawDistance), out);
    return out;
  }

  Palette palette;
  // A cone 2 units tall standing on y = 0, 1 unit across.
  MeshLibrary meshes{[](std::string_view name) -> std::optional<std::string> {
    // No text for any other name, which is how a missing mesh file is imitated.
    if (name != "cone") return std::nullopt;
    // Wavefront OBJ text: vertices 1 to 3 form the base, vertex 4 is the tip, and the faces count
    // vertices from 1.
    return std::string("v -0.5 0 -0.5\nv 0.5 0 -0.5\nv 0 0 0.5\nv 0 2 0\nf 1 2 4\nf 2 3 4\nf 3 1 4\nf 1 3 2\n");
  }};
  // Declared after the palette and the meshes because it is built from both. It exists before the
  // constructor's body loads the palette, so it has to see entries that are loaded later.
  InstanceCollector collector{palette, meshes};
};

TEST_F(SceneViewTest, ProjectionMatchesTheEngineCamera) {
  auto* cam = camera({3, 2, -8}, {0, 1, 0});
  cam->fieldOfView = 50;
  // 0 stands for leaving the aspect alone, so the screen's 1280/720, about 1.78, applies in the
  // first round and 2.5 in the second.
  for (float aspect : {0.0f, 2.5f}) {  // the screen's, then one the game set
    SCOPED_TRACE(aspect);
    if (aspect > 0) cam->setAspect(aspect);
    const ViewSetup v = MakeView(*cam, 1000);
    for (const Vector3 p : {Vector3{0, 1, 0}, Vector3{-4, 3, 5}, Vector3{2, -1, 20}, Vector3{10, 8, 3}}) {
      const Vec4 clip = v.viewProjection * Vec4{p.x, p.y, p.z, 1};
      // Divides by w and maps -1..1 to pixels: 0 becomes 640 across and 360 up, the same scale
      // that WorldToScreenPoint answers in.
      const float sx = (clip.x / clip.w * 0.5f + 0.5f) * 1280, sy = (clip.y / clip.w * 0.5f + 0.5f) * 720;
      const Vector3 e = cam->WorldToScreenPoint(p);
      EXPECT_NEAR(sx, e.x, 0.05f);
      EXPECT_NEAR(sy, e.y, 0.05f);
      // A perspective matrix keeps the depth along the view in w, which the engine camera returns
      // as z.
      EXPECT_NEAR(clip.w, e.z, 1e-3f);  // the depth along the view
    }
  }
  // Near and far planes at the ends of OpenGL's depth range.
  const ViewSetup v = MakeView(*cam, 1000);
  const Vector3 f = cam->transform().forward();
  for (auto [d, ndc] : {std::pair{cam->nearClipPlane, -1.0f}, std::pair{cam->farClipPlane, 1.0f}}) {
    // A point straight ahead of the camera at distance `d`; the near plane must come out at -1 and
    // the far plane at 1.
    const Vector3 p = cam->transform().position() + f * d;
    const Vec4 clip = v.viewProjection * Vec4{p.x, p.y, p.z, 1};
    EXPECT_NEAR(clip.z / clip.w, ndc, 1e-3f);
  }
}

TEST_F(SceneViewTest, CollidersBecomeTheirShapes) {
  auto* ball = GameObject::Create("Ball");
  ball->transform().setPosition({1, 2, 3});
  ball->transform().setLocalScale({1, 3, 1});
  auto* s = ball->AddComponent<engine::SphereCollider>();
  s->setRadius(0.5f);
  auto sphere = instances(*s);
  ASSERT_EQ(sphere.size(), 1u);
  EXPECT_EQ(sphere[0].mesh, kMeshSphere);
  // A sphere stays a sphere under uneven scale: radius 0.5 times the largest axis, 3, gives 1.5.
  EXPECT_NEAR(sphere[0].radius, 1.5f, 1e-5f);  // the largest scale axis
  const Vector3 top = sphere[0].model.TransformPoint({0, 1, 0});
  // The model maps the unit sphere's top to the centre's height of 2 plus the radius of 1.5.
  EXPECT_NEAR(top.y, 3.5f, 1e-5f);

  auto* crate = GameObject::Create("Crate");
  crate->transform().setEulerAngles({0, 90, 0});
  auto* b = crate->AddComponent<engine::BoxCollider>();
  b->setSize({4, 1, 2});
  auto box = instances(*b);
  ASSERT_EQ(box.size(), 1u);
  EXPECT_EQ(box[0].mesh, kMeshBox);
  // The unit box reaches from -1 to 1, so its corner lands at the half sizes 2, 0.5 and 1; the
  // quarter turn swaps x and z. The signs are dropped below, so only the extents are checked.
  const Vector3 corner = box[0].model.TransformPoint({1, 1, 1});  // turned a quarter: x along -z... z along x
  EXPECT_NEAR(std::fabs(corner.x), 1, 1e-4f);
  EXPECT_NEAR(std::fabs(corner.z), 2, 1e-4f);

  auto* body = GameObject::Create("Body");
  auto* c = body->AddComponent<engine::CapsuleCollider>();
  c->setRadius(0.5f);
  c->setHeight(3);
  auto capsule = instances(*c);
  // Half the height less the radius, 1.5 - 0.5, puts the ends of the segment at -1 and 1, where
  // the cylinder stops and the spheres are centred.
  ASSERT_EQ(capsule.size(), 3u);  // a cylinder and two spheres at the ends of the segment
  EXPECT_EQ(capsule[0].mesh, kMeshCylinder);
  EXPECT_NEAR(capsule[0].model.TransformPoint({0, 1, 0}).y, 1.0f, 1e-4f);
  EXPECT_NEAR(capsule[1].center.y, -1.0f, 1e-4f);
  EXPECT_NEAR(capsule[2].center.y, 1.0f, 1e-4f);
  // With a height of 0.8 against a diameter of 1 no segment is left, so the cylinder and the
  // second sphere fall away.
  c->setHeight(0.8f);  // no longer than its diameter: one sphere
  EXPECT_EQ(instances(*c).size(), 1u);
}

TEST_F(SceneViewTest, ModelsKeepTheirWindingOutward) {
  // A mirrored box (negative scale) must not turn its faces inside out.
  auto* g = GameObject::Create("Mirror");
  g->transform().setLocalScale({-1, 1, 1});
  auto* b = g->AddComponent<engine::BoxCollider>();
  for (const auto& inst : instances(*b)) {
    const Mat4& m = inst.model;
    // The first three columns are the images of the box's axes. Their triple product is the
    // determinant: a plain scale of -1 on x would make it negative and reverse the winding of each
    // triangle. A box is symmetric, so it can be made positive without changing the shape.
    const Vector3 x{m.at(0, 0), m.at(1, 0), m.at(2, 0)}, y{m.at(0, 1), m.at(1, 1), m.at(2, 1)},
        z{m.at(0, 2), m.at(1, 2), m.at(2, 2)};
    EXPECT_GT(Vector3::Dot(Vector3::Cross(x, y), z), 0);
  }
}

TEST_F(SceneViewTest, ColourComesFromTheMaterialThenNamesThenTag) {
  const auto colourOf = [&](engine::Collider& c) { return collector.StyleOf(c).color; };
  auto* house = GameObject::Create("House");
  // "Wall_3" matches no entry itself, so the search goes on to its parent "House".
  auto* wall = GameObject::Create("Wall_3", house);
  auto* wallBox = wall->AddComponent<engine::BoxCollider>();
  EXPECT_EQ(colourOf(*wallBox), (Color{0.6f, 0.5f, 0.3f, 1})) << "a parent's name";
  // Both "Roof" and its parent "House" match an entry, so this shows which name is tried first.
  auto* roof = GameObject::Create("Roof", house);
  auto* roofBox = roof->AddComponent<engine::BoxCollider>();
  EXPECT_EQ(colourOf(*roofBox), (Color{0.5f, 0.2f, 0.1f, 1})) << "its own name before its parent's";
  auto* r = wall->AddComponent<engine::Renderer>();
  auto mat = std::make_shared<engine::Material>("Brick");
  r->setSharedMaterial(mat);
  EXPECT_EQ(colourOf(*wallBox), (Color{0.6f, 0.5f, 0.3f, 1})) << "a material without a colour changes nothing";
  // The renderer shares this material, so a colour set after it was assigned counts at the next
  // StyleOf.
  mat->setColor({0.1f, 0.9f, 0.2f, 1});
  EXPECT_EQ(colourOf(*wallBox), (Color{0.1f, 0.9f, 0.2f, 1})) << "the material's colour wins";
  auto* leg = GameObject::Create("Leg");
  // "Leg" matches no entry, so the colour can only come from the tag.
  leg->setTag("Flesh");
  auto* legCap = leg->AddComponent<engine::CapsuleCollider>();
  EXPECT_EQ(colourOf(*legCap), (Color{0.4f, 0.3f, 0.2f, 1})) << "the tag";
  auto* thing = GameObject::Create("Thing");
  auto* thingBall = thing->AddComponent<engine::SphereCollider>();
  // With no material colour and no matching name or tag, the colour is worked out from the
  // object's name, so the same name gives the same colour.
  EXPECT_EQ(colourOf(*thingBall), Palette::FallbackColor("Thing"));
}

TEST_F(SceneViewTest, APaletteMeshStandsOnTheColliderAtItsHeight) {
  auto* tree = GameObject::Create("Pine_7");
  tree->transform().setPosition({5, 1, 5});
  auto* trunk = tree->AddComponent<engine::CapsuleCollider>();
  trunk->setRadius(0.3f);
  trunk->setHeight(8);
  // The centre is 4 above the object's y of 1 and the capsule is 8 tall, so it reaches from y = 1
  // to y = 9.
  trunk->setCenter({0, 4, 0});
  auto out = instances(*trunk);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_GE(out[0].mesh, kFirstCustomMesh);
  // Points in the mesh's own coordinates. Fitting by height scales the cone from 2 units to 8, so
  // its tip at 2 lands at 1 + 2 * 4 = 9 and its base at 1.
  const Vector3 base = out[0].model.TransformPoint({0, 0, 0}), apex = out[0].model.TransformPoint({0, 2, 0});
  EXPECT_NEAR(base.y, 1, 1e-4f);
  EXPECT_NEAR(apex.y, 9, 1e-4f);
  EXPECT_NEAR(apex.x, 5, 1e-4f);

  // A mesh that is missing: the collider's own shape, and one warning.
  std::vector<std::string> warnings;
  meshes.warn = [&](const std::string& w) { warnings.push_back(w); };
  ASSERT_TRUE(palette.Load(R"({"entries": [{"match": ["pine"], "color": [1, 1, 1], "mesh": "missing"}]})", nullptr));
  InstanceCollector other(palette, meshes);
  std::vector<DrawInstance> a, b;
  other.Append(*trunk, a);
  // Appending the same trunk again checks that the missing mesh is not reported each time it is
  // asked for.
  other.Append(*trunk, b);
  // Three instances are the plain capsule: a cylinder and two end spheres.
  EXPECT_EQ(a.size(), 3u);
  EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(SceneViewTest, ZonesHiddenObjectsAndOtherLayersAreNotDrawn) {
  auto* cam = camera({0, 1, -10}, {0, 1, 0});
  // Every layer but 9, as the mask has one bit for each layer.
  cam->cullingMask = ~(1 << 9);
  const auto make = [](const char* name, Vector3 at, float radius, bool trigger) {
    auto* g = GameObject::Create(name);
    g->transform().setPosition(at);
    auto* s = g->AddComponent<engine::SphereCollider>();
    s->setRadius(radius);
    s->isTrigger = trigger;
    return g;
  };
  make("Rock", {0, 1, 0}, 1, false);
  // Each object below breaks at most one rule and would otherwise be in view, so a wrong name in
  // the result points at the rule that failed.
  make("Pickup", {2, 1, 0}, 0.5f, true);                                       // small trigger: drawn
  make("LureZone", {-2, 1, 0}, 6, true);                                       // a zone: not drawn
  make("PaintedZone", {-2, 1, 4}, 6, true)->AddComponent<engine::Renderer>();  // drawn: it has a renderer
  make("Hidden", {0, 3, 0}, 1, false)->SetActive(false);
  make("Behind", {0, 1, -20}, 1, false);             // behind the camera
  // The camera stands at z = -10, so this is 210 away, against a draw distance of 150.
  make("Far", {0, 1, 200}, 1, false);                // beyond the draw distance below
  make("Layer9", {0, 1, 3}, 1, false)->setLayer(9);  // not in the culling mask
  std::vector<std::string> names;
  for (const auto& d : seen(*cam, 150)) {
    // A draw instance carries no name, so it is traced back to its object by the centre of its
    // bounds. This works only while no two spheres share a centre.
    for (auto* g : world().objects())
      if (auto* c = g->GetComponent<engine::SphereCollider>();
          c && Vector3::Distance(c->bounds().center(), d.center) < 1e-3f)
        names.push_back(g->name());
  }
  // Sorted so that the order in which things are collected does not matter.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"PaintedZone", "Pickup", "Rock"}));
}

TEST(QualityProfile, LevelsSpreadOverSixSteps) {
  struct Case {
    int level, count;
    float scale;
    int shadows;
  };
  // A level is placed by its share of the range and not by its number: level 1 is near the bottom
  // of six but in the middle of three, where it already gets full resolution. Levels outside the
  // range are clamped, so 9 of 6 acts as 5 and -3 as 0.
  const Case cases[] = {
      {0, 6, 0.5f, 0},    {1, 6, 0.67f, 0},   {2, 6, 0.8f, 1024},
      {5, 6, 1.0f, 4096}, {9, 6, 1.0f, 4096}, {-3, 6, 0.5f, 0},    // clamped into the list
      {0, 3, 0.5f, 0},    {1, 3, 1.0f, 2048}, {2, 3, 1.0f, 4096},  // three levels: lowest, middle, highest
      {0, 1, 1.0f, 4096},                                          // a single level is the best
  };
  for (const Case& c : cases) {
    const QualityProfile q = QualityProfileFor(c.level, c.count);
    EXPECT_FLOAT_EQ(q.resolutionScale, c.scale) << c.level << " of " << c.count;
    EXPECT_EQ(q.shadowMapSize, c.shadows) << c.level << " of " << c.count;
  }
  // Distance and terrain step run in opposite directions: the lowest level sees less far and
  // samples the ground more coarsely.
  EXPECT_LT(QualityProfileFor(0, 6).drawDistance, QualityProfileFor(5, 6).drawDistance);
  EXPECT_GT(QualityProfileFor(0, 6).terrainStep, QualityProfileFor(5, 6).terrainStep);
}

TEST_F(SceneViewTest, LookTakesTheBrightestSunTheFogAndTheSkyMaterial) {
  // A reference to the current settings, so what is set here is what CollectLook reads later.
  auto& rs = engine::RenderSettings::current();
  rs.fog = true;
  rs.fogMode = engine::FogMode::Linear;
  rs.fogStartDistance = 10;
  rs.fogEndDistance = 40;
  rs.fogColor = {0.3f, 0.3f, 0.35f, 1};
  const auto light = [](float intensity, Vector3 euler, engine::LightType type) {
    auto* g = GameObject::Create("Light");
    g->transform().setEulerAngles(euler);
    auto* l = g->AddComponent<engine::Light>();
    l->type = type;
    l->intensity = intensity;
    return l;
  };
  light(0.4f, {10, 0, 0}, engine::LightType::Directional);
  // Pitched 90 degrees the light shines down, so the direction towards it is straight up, with y =
  // 1.
  light(1.2f, {90, 0, 0}, engine::LightType::Directional);  // straight down
  light(5, {0, 0, 0}, engine::LightType::Point)->setEnabled(false);
  light(5, {0, 0, 0}, engine::LightType::Point);

  WorldLook look = CollectLook(world(), {0, 0, 0});
  ASSERT_TRUE(look.sun.present);
  // The brighter of the two directional lights wins. The point lights are stronger at 5 but are
  // not candidates for the sun.
  EXPECT_FLOAT_EQ(look.sun.intensity, 1.2f);
  EXPECT_NEAR(look.sun.toLight.y, 1, 1e-4f);
  EXPECT_TRUE(look.fog);
  EXPECT_EQ(look.fogMode, engine::FogMode::Linear);
  // With fog on, the horizon takes the fog's colour, so distant ground and sky meet without an
  // edge.
  EXPECT_EQ(look.skyHorizon, (Color{0.3f, 0.3f, 0.35f, 1}));
  EXPECT_EQ(look.lights.size(), 1u);  // the enabled point light only
  const Color plain = look.skyZenith;
  EXPECT_GT(plain.b, plain.r);  // a blue sky by default

  // The tint goes to the shared skybox material, and the look is collected again because the
  // earlier one is a copy that does not follow later changes.
  engine::Material::Shared(rs.skybox)->SetColor("_SkyTint", {0.8f, 0.2f, 0.1f, 1});
  look = CollectLook(world(), {0, 0, 0});
  EXPECT_GT(look.skyZenith.r, look.skyZenith.b);
}

TEST_F(SceneViewTest, EffectsFollowTheComponentsOfTheDrawnCameras) {
  auto* cam = camera({0, 0, 0}, {0, 0, 1});
  auto* nv = cam->gameObject().AddComponent<engine::NightVisionEffect>();
  auto* cv = cam->gameObject().AddComponent<engine::CreatureVisionEffect>();
  // The blend is limited to 1 when collected, so 1.7 counts as 1.
  nv->blendAmount = 1.7f;  // a fade that overshoots
  cv->setEnabled(false);
  ScreenEffects fx = CollectEffects({cam});
  EXPECT_FLOAT_EQ(fx.nightBlend, 1.0f);
  EXPECT_FALSE(fx.creature);
  // The component keeps its blend of 1.7, so the 0 expected below comes from its being disabled
  // and not from the amount.
  nv->setEnabled(false);
  cv->setEnabled(true);
  fx = CollectEffects({cam});
  EXPECT_FLOAT_EQ(fx.nightBlend, 0.0f);
  EXPECT_TRUE(fx.creature);
}

}  // namespace
