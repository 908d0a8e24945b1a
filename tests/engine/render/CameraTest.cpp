// Cameras: projection to the screen and back, the main and current camera, replacement shaders
// and the screen effects.

#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/World.h"
#include "engine/render/Camera.h"
#include "tests/support/WorldFixture.h"

namespace {

using engine::Camera;
using engine::GameObject;
using engine::Quaternion;
using engine::Vector3;

// Fixture for the camera tests. It fixes the screen at 1280 x 720 before a test body runs, so
// pixel expectations such as the centre at 640, 360 hold whatever size the world starts with.
class CameraTest : public hunt::test::WorldTest {
 protected:
  CameraTest() {
    world().application().screenWidth = 1280;
    world().application().screenHeight = 720;
  }
  // Puts each camera on an object of its own, tagged before the component is added. The default
  // tag keeps a camera out of Camera::main(), so a test has to ask for "MainCamera" explicitly.
  Camera* camera(const char* name = "Cam", const char* tag = "Untagged") {
    GameObject* g = GameObject::Create(name);
    g->setTag(tag);
    return g->AddComponent<Camera>();
  }
};

// tan(30 deg): the half height of the picture at depth 1 with the default 60 degree view.
const float kTan30 = std::tan(30.0f * engine::Mathf::Deg2Rad);
// About 1.778. The half width of the picture at depth 1 is kTan30 * kAspect, about 1.026.
const float kAspect = 1280.0f / 720.0f;

// One projection: a camera pose with angles in degrees, a world point and where it must land.
// `what` is printed when a check fails, to tell the rows apart.
struct ScreenCase {
  const char* what;
  Vector3 camPos;
  Vector3 camEuler;
  Vector3 point;
  Vector3 expected;  // x, y in pixels (y up), z depth
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one CameraTest already has.
class WorldToScreenTest : public CameraTest, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(WorldToScreenTest, ProjectsOntoTheScreen) {
  const ScreenCase& c = GetParam();
  Camera* cam = camera();
  cam->transform().setPosition(c.camPos);
  cam->transform().setRotation(Quaternion::Euler(c.camEuler));
  const Vector3 p = cam->WorldToScreenPoint(c.point);
  EXPECT_NEAR(p.x, c.expected.x, 0.01f) << c.what;
  EXPECT_NEAR(p.y, c.expected.y, 0.01f) << c.what;
  EXPECT_NEAR(p.z, c.expected.z, 1e-4f) << c.what;
}

// The picture's half size at depth 10 is 10 * kTan30 high and kAspect times that wide, and it maps
// to 360 and 640 pixels. The lower left row goes half that far each way: 640 - 320 = 320 and 360 -
// 180 = 180. In the row behind the camera, dividing by depth -5 flips the sign, so a point on the
// right lands at 640 - 640 = 0. Points outside the view are not clamped, hence 1920.
INSTANTIATE_TEST_SUITE_P(
    Points, WorldToScreenTest,
    ::testing::Values(
        ScreenCase{"straight ahead: the centre", {0, 0, 0}, {0, 0, 0}, {0, 0, 10}, {640, 360, 10}},
        ScreenCase{"top edge of the view", {0, 0, 0}, {0, 0, 0}, {0, 10 * kTan30, 10}, {640, 720, 10}},
        ScreenCase{"right edge of the view", {0, 0, 0}, {0, 0, 0}, {10 * kTan30 * kAspect, 0, 10}, {1280, 360, 10}},
        ScreenCase{"half way to the lower left",
                   {0, 0, 0},
                   {0, 0, 0},
                   {-5 * kTan30 * kAspect, -5 * kTan30, 10},
                   {320, 180, 10}},
        ScreenCase{"beside, outside the view", {0, 0, 0}, {0, 0, 0}, {20 * kTan30 * kAspect, 0, 10}, {1920, 360, 10}},
        ScreenCase{
            "behind: negative depth, mirrored", {0, 0, 0}, {0, 0, 0}, {5 * kTan30 * kAspect, 0, -5}, {0, 360, -5}},
        ScreenCase{"moved camera", {2, 3, -4}, {0, 0, 0}, {2, 3, 6}, {640, 360, 10}},
        ScreenCase{"turned right: +x ahead", {0, 0, 0}, {0, 90, 0}, {8, 0, 0}, {640, 360, 8}},
        // Turned to look along +x, the camera's right is -z.
        ScreenCase{
            "turned right: -z on the right", {0, 0, 0}, {0, 90, 0}, {10, 0, -10 * kTan30* kAspect}, {1280, 360, 10}},
        ScreenCase{"pitched down: below is ahead", {0, 5, 0}, {90, 0, 0}, {0, 0, 0}, {640, 360, 5}}));

TEST_F(CameraTest, ScreenSizeAndAspectFollowTheWorldUnlessSet) {
  Camera* cam = camera();
  EXPECT_FLOAT_EQ(cam->aspect(), kAspect);
  // The size changes after the camera exists, so an aspect stored at creation would fail here.
  world().application().screenWidth = 800;
  world().application().screenHeight = 800;
  EXPECT_FLOAT_EQ(cam->aspect(), 1.0f);
  // 10 * kTan30 is the half height at depth 10. With aspect 1 it is also the half width, so the
  // point sits on the right edge, at 800.
  EXPECT_NEAR(cam->WorldToScreenPoint({10 * kTan30, 0, 10}).x, 800.0f, 0.01f);

  // Aspect 2 doubles the half width, so the same point is only half way to the edge: 400 + 200 =
  // 600. The explicit value wins over the 800 x 800 screen until ResetAspect().
  cam->setAspect(2.0f);
  EXPECT_NEAR(cam->WorldToScreenPoint({10 * kTan30, 0, 10}).x, 600.0f, 0.01f);
  cam->ResetAspect();
  EXPECT_FLOAT_EQ(cam->aspect(), 1.0f);
}

TEST_F(CameraTest, ScreenToWorldAndRaysInvertTheProjection) {
  Camera* cam = camera();
  cam->transform().setPosition({1, 2, 3});
  cam->transform().setRotation(Quaternion::Euler(20, 35, 0));
  cam->fieldOfView = 45;
  // All three points lie in front of the turned camera. The z of WorldToScreenPoint carries the
  // depth that ScreenToWorldPoint needs to find the same point again.
  const Vector3 points[] = {{4, 1, 12}, {-3, 5, 9}, {1, 2, 30}};
  for (Vector3 p : points) {
    const Vector3 s = cam->WorldToScreenPoint(p);
    const Vector3 back = cam->ScreenToWorldPoint(s);
    EXPECT_NEAR((back - p).magnitude(), 0.0f, 1e-3f);
    const engine::CameraRay ray = cam->ScreenPointToRay(s);
    EXPECT_NEAR(ray.direction.magnitude(), 1.0f, 1e-5f);
    // Measured from the ray's own origin, because the ray does not start at the camera's position.
    EXPECT_NEAR(Vector3::Angle(ray.direction, p - ray.origin), 0.0f, 0.05f);
  }
  const engine::CameraRay centre = cam->ScreenPointToRay({640, 360, 0});
  EXPECT_NEAR(Vector3::Angle(centre.direction, cam->transform().forward()), 0.0f, 0.05f);
  // The centre ray runs straight along forward, so its start on the near plane is exactly
  // nearClipPlane away from the camera.
  EXPECT_NEAR(Vector3::Distance(centre.origin, cam->transform().position()), cam->nearClipPlane, 1e-4f);
  // Viewport coordinates run from 0 to 1 across the picture, so 0.5, 0.5 is the centre, and z is
  // the distance along forward.
  const Vector3 vp = cam->ViewportToWorldPoint({0.5f, 0.5f, 7});
  EXPECT_NEAR(Vector3::Distance(vp, cam->transform().position() + cam->transform().forward() * 7), 0.0f, 1e-4f);
}

TEST_F(CameraTest, MainIsTheFirstEnabledCameraTaggedMainCamera) {
  EXPECT_EQ(Camera::main(), nullptr);
  Camera* plain = camera("Weapon");
  EXPECT_EQ(Camera::main(), nullptr);  // untagged cameras never count

  Camera* first = camera("First", "MainCamera");
  Camera* second = camera("Second", "MainCamera");
  EXPECT_EQ(Camera::main(), first);

  first->setEnabled(false);
  EXPECT_EQ(Camera::main(), second);
  first->setEnabled(true);  // re-enabled: creation order, not enable order
  EXPECT_EQ(Camera::main(), first);

  // Deactivating the object takes its camera out just as disabling the component does. The tag
  // changes below also count at the next call, even on cameras that already exist.
  first->gameObject().SetActive(false);
  EXPECT_EQ(Camera::main(), second);
  second->gameObject().setTag("Untagged");
  EXPECT_EQ(Camera::main(), nullptr);
  plain->gameObject().setTag("MainCamera");
  EXPECT_EQ(Camera::main(), plain);
}

TEST_F(CameraTest, MainCameraIsPerWorld) {
  Camera* mine = camera("Mine", "MainCamera");
  engine::World other;
  {
    // The scope makes `other` the current world until the block ends. Camera::main() must then
    // find `mine` again, which shows that the earlier world is restored.
    engine::WorldScope scope(other);
    EXPECT_EQ(Camera::main(), nullptr);
  }
  EXPECT_EQ(Camera::main(), mine);
}

TEST_F(CameraTest, CurrentIsOnlyTheCameraBeingRendered) {
  // Tagged MainCamera on purpose: being the main camera must not make it the current one.
  Camera* cam = camera("Cam", "MainCamera");
  EXPECT_EQ(Camera::current(), nullptr);
  Camera::setCurrent(cam);
  EXPECT_EQ(Camera::current(), cam);
  Camera::setCurrent(nullptr);
  EXPECT_EQ(Camera::current(), nullptr);

  // Set again and not cleared afterwards, so the null below can only come from disabling the
  // camera.
  Camera::setCurrent(cam);
  cam->setEnabled(false);  // a disabled camera is not being rendered
  EXPECT_EQ(Camera::current(), nullptr);
}

TEST_F(CameraTest, AllCamerasAreOrderedByDepth) {
  Camera* a = camera("A");
  Camera* b = camera("B");
  Camera* c = camera("C");
  // a and c tie at depth 2 and must keep their creation order, while b at -1 comes first although
  // it was created second.
  a->depth = 2;
  b->depth = -1;
  c->depth = 2;
  EXPECT_EQ(Camera::allCameras(), (std::vector<Camera*>{b, a, c}));
  b->setEnabled(false);
  EXPECT_EQ(Camera::allCameras(), (std::vector<Camera*>{a, c}));
}

TEST_F(CameraTest, ReplacementShaderIsObservableAndResets) {
  Camera* cam = camera();
  cam->SetReplacementShader("XRay/Outline", "XRay");
  EXPECT_EQ(cam->replacementShader(), "XRay/Outline");
  EXPECT_EQ(cam->replacementTag(), "XRay");
  // The tag must also be readable by name through the type info, with the same value as the
  // accessor. The ASSERT stops the test before a missing field is dereferenced.
  const auto* field = cam->typeInfo().findField("replacementTag");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->get(*cam).asString(), "XRay");
  cam->ResetReplacementShader();
  EXPECT_EQ(cam->replacementShader(), "");
  EXPECT_EQ(cam->replacementTag(), "");
}

// blendAmount keeps what was written, while effectiveBlend() limits it to 0..1 and gives 0 when
// the effect is disabled: -0.04 shows as 0 and 1.3 as 1.
TEST_F(CameraTest, NightVisionKeepsTheBlendAsWrittenAndShowsItClamped) {
  auto* fx = camera()->gameObject().AddComponent<engine::NightVisionEffect>();
  fx->blendAmount = 0.9f;
  EXPECT_FLOAT_EQ(fx->effectiveBlend(), 0.9f);
  fx->blendAmount = -0.04f;  // a fade that overshoots stays readable as written
  EXPECT_FLOAT_EQ(fx->blendAmount, -0.04f);
  EXPECT_FLOAT_EQ(fx->effectiveBlend(), 0.0f);
  fx->blendAmount = 1.3f;
  EXPECT_FLOAT_EQ(fx->effectiveBlend(), 1.0f);
  // blendAmount is still 1.3 here, so the 0 comes from the disabled state and not from the clamp.
  fx->setEnabled(false);
  EXPECT_FLOAT_EQ(fx->effectiveBlend(), 0.0f);

  auto* creature = fx->gameObject().AddComponent<engine::CreatureVisionEffect>();
  EXPECT_TRUE(creature->isOn());
  creature->setEnabled(false);
  EXPECT_FALSE(creature->isOn());
  EXPECT_FALSE(creature->typeInfo().findField("enabled")->get(*creature).asBool());
}

}  // namespace
