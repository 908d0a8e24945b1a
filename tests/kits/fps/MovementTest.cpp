// First-person movement over terrain and against obstacles.

#include <cmath>

#include "tests/kits/KitsTestSupport.h"

namespace {

using engine::Vector3;
using hunt::test::MakeBox;
using hunt::test::MakeRig;
using hunt::test::Rig;

// Fixture that walks a player rig through small scenes. Each test lays its ground first, then
// calls spawn, feeds input and steps the simulated world, and reads the outcome from the root's
// position. The ground has to exist before spawn, which steps two frames to let the body settle.
// The expected distances are speed times time, so they hold only for the speeds that spawn pins.
class Movement : public hunt::test::KitWorld {
 protected:
  Rig spawn(Vector3 feet) {
    Rig r = MakeRig("Hunter", feet);
    r.walker->walkSpeed = 4;
    r.walker->runSpeed = 7;
    r.walker->crouchSpeed = 2;
    r.walker->jumpHeight = 1.1f;
    // Hunger and thirst stand still, so a long walk costs the body no health.
    r.player->hungerPerSecond = r.player->thirstPerSecond = 0;
    frames(2);  // settles on the ground
    return r;
  }
  Vector3 feet(const Rig& r) const { return r.root->transform().position(); }
};

// One row for each combination of the two inputs. Both may be set at once, and the last row shows
// that crouching then wins: 2 m/s, not 7.
struct GaitCase {
  const char* name;
  bool run, crouch;
  float metresPerSecond;
};
class Gait : public Movement, public ::testing::WithParamInterface<GaitCase> {};

TEST_P(Gait, CoversItsSpeedOnFlatGround) {
  hunt::test::FlatGround();
  Rig r = spawn({0, 0, 0});
  if (GetParam().crouch) r.input->PressCrouch();
  r.input->SetRun(GetParam().run);
  r.input->SetMove({0, 1});
  // One frame lets the crouch and the run take hold before the start is read, so the second that
  // follows covers a distance equal to the speed.
  frames(1);
  float z0 = feet(r).z;
  advance(1);
  EXPECT_NEAR(feet(r).z - z0, GetParam().metresPerSecond, 0.15f);
  EXPECT_NEAR(feet(r).y, 0, 1e-3f);
  EXPECT_TRUE(r.walker->grounded);
}

INSTANTIATE_TEST_SUITE_P(Cases, Gait,
                         ::testing::Values(GaitCase{"Walk", false, false, 4}, GaitCase{"Run", true, false, 7},
                                           GaitCase{"Crouch", false, true, 2},
                                           GaitCase{"CrouchedCannotRun", true, true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Movement, FollowsAGentleSlopeUpAndDown) {
  // Rises 10 m over 40 m along +z (about 14 degrees).
  hunt::test::MakeTerrain("Slope", {-20, 0, -20}, {40, 10, 40}, 41, [](float, float v) { return v; });
  // The surface at z = -15 is (-15 + 20) / 4 = 1.25 m high, so the body starts 6.75 m above it.
  Rig r = spawn({0, 8, -15});
  advance(1.5);
  EXPECT_NEAR(feet(r).y, 1.25f, 0.05f) << "it fell onto the ground";
  r.input->SetMove({0, 1});
  // 5 s at 4 m/s is 20 m along z, from -15 to 5. The speed is measured level, so the climb takes
  // nothing off it.
  advance(5);
  EXPECT_NEAR(feet(r).z, 5, 0.4f) << "slowed by nothing on a walkable slope";
  EXPECT_NEAR(feet(r).y, (feet(r).z + 20) / 4, 0.1f) << "on the surface";
  EXPECT_TRUE(r.walker->grounded);
  r.input->SetMove({0, -1});
  // 12 m back leaves the body near z = -7, still well inside the terrain.
  advance(3);
  EXPECT_NEAR(feet(r).y, (feet(r).z + 20) / 4, 0.1f) << "down again without leaving the ground";
  EXPECT_TRUE(r.walker->grounded);
}

TEST_F(Movement, ASlopeTooSteepIsNotClimbed) {
  // Flat up to z = 0, then 60 degrees up.
  hunt::test::MakeTerrain("Cliff", {-20, 0, -20}, {40, 40, 40}, 81, [](float, float v) {
    float z = v * 40 - 20;
    // Heights are fractions of the terrain's 40 m: at z = 10 the rise is 17.3 m, given as 0.433.
    return z < 0 ? 0.0f : std::min(1.0f, z * std::tan(60 * engine::Mathf::Deg2Rad) / 40);
  });
  Rig r = spawn({0, 0, -5});
  r.input->SetMove({0, 1});
  // 16 m worth of walking for the 5 m to the foot, so the body pushes against the slope for most
  // of the time.
  advance(4);
  EXPECT_LT(feet(r).y, 0.6f) << "it does not walk up the cliff";
  EXPECT_LT(feet(r).z, 0.6f);
  EXPECT_GT(feet(r).z, -1.0f) << "it walked up to its foot";
}

TEST_F(Movement, AWallStopsTheBodyAndAGlancingWalkSlidesAlongIt) {
  hunt::test::FlatGround();
  MakeBox("Wall", {0, 1.5f, 3}, {10, 3, 0.5f});
  Rig r = spawn({0, 0, 0});
  r.input->SetMove({0, 1});
  advance(2);
  // The wall's near face is at z = 2.75; the body's radius keeps it 0.4 away.
  EXPECT_NEAR(feet(r).z, 2.75f - 0.4f, 0.06f);
  // Walking forward and to the right at 45 degrees slides along the face.
  r.input->SetMove({0.7071f, 0.7071f});
  // Only the sideways part of the walk is left at the wall, 4 * 0.7071 = 2.83 m in a second.
  float x0 = feet(r).x;
  advance(1);
  EXPECT_NEAR(feet(r).x - x0, 4 * 0.7071f, 0.2f);
  EXPECT_LE(feet(r).z, 2.75f - 0.4f + 0.01f);
}

TEST_F(Movement, JumpsFallsLandsAndStepsUpOnlyLowLedges) {
  hunt::test::FlatGround();
  // It reaches from z = 2 to 8, so one second of walking at 4 m/s ends on top of it.
  MakeBox("Kerb", {0, 0.1f, 5}, {4, 0.2f, 6});  // 20 cm: stepped up
  MakeBox("Crate", {6, 0.5f, 3}, {2, 1, 2});    // 1 m: a wall to walk into
  Rig r = spawn({0, 0, 0});

  // Jump: up by the jump height, then down on the ground again.
  r.input->PressJump();
  float top = 0;
  // The peak falls somewhere between two frames, so every frame is sampled and the highest kept.
  for (int i = 0; i < 90; ++i) {
    frames(1);
    top = std::max(top, feet(r).y);
  }
  EXPECT_NEAR(top, 1.1f, 0.08f);
  EXPECT_NEAR(feet(r).y, 0, 1e-3f);
  EXPECT_TRUE(r.walker->grounded);

  r.input->SetMove({0, 1});
  advance(1);
  EXPECT_NEAR(feet(r).y, 0.2f, 0.02f) << "onto the kerb";
  r.input->SetMove({});

  // Built without spawn, so it keeps the rig's own speeds; the checks ask only where it is
  // stopped, not how fast it came.
  Rig other = MakeRig("Other", {6, 0, 0});
  frames(2);
  other.input->SetMove({0, 1});
  advance(1.5);
  EXPECT_NEAR(other.root->transform().position().y, 0, 1e-3f);
  EXPECT_LT(other.root->transform().position().z, 2.0f - 0.4f + 0.06f) << "the crate blocks it";

  // Dropped from above, it lands on the crate's top.
  other.input->SetMove({});
  other.walker->Teleport({6, 4, 3}, 0);
  advance(1.5);
  EXPECT_NEAR(other.root->transform().position().y, 1.0f, 0.02f);
  EXPECT_TRUE(other.walker->grounded);
}

TEST_F(Movement, TheLookPadTurnsTheBodyAndTiltsTheCameraWithinLimits) {
  hunt::test::FlatGround();
  Rig r = spawn({0, 0, 0});
  r.walker->lookSensitivity = 0.5f;
  // Look input is scaled by the sensitivity: 180 * 0.5 = 90 degrees.
  r.input->AddLook({180, 0});  // 90 degrees right
  frames(1);
  EXPECT_NEAR(r.root->transform().forward().x, 1, 1e-3f);
  r.input->SetMove({0, 1});
  advance(1);
  EXPECT_NEAR(feet(r).x, 4, 0.2f) << "walks where it faces";
  r.input->AddLook({0, 1000});  // far up: clamped
  frames(1);
  // Looking up is negative pitch, so 1000 units upward end at the minimum and not at the maximum.
  EXPECT_FLOAT_EQ(r.walker->pitch, r.walker->minPitch);
  EXPECT_GT(r.camera->transform().forward().y, 0.9f);
  EXPECT_NEAR(r.camera->transform().localPosition().y, r.walker->eyeHeight(), 1e-4f);
}

TEST_F(Movement, CrouchingStandsUpOnlyWithHeadroom) {
  hunt::test::FlatGround();
  MakeBox("Ledge", {0, 1.5f + 0.25f, 3}, {4, 0.5f, 2});  // underside at 1.5 m
  Rig r = spawn({0, 0, 0});
  r.input->PressCrouch();
  frames(1);
  ASSERT_TRUE(r.walker->crouched);
  r.input->SetMove({0, 1});
  advance(1.5);  // 3 m at crouch speed: under the ledge
  r.input->SetMove({});
  EXPECT_NEAR(feet(r).z, 3, 0.2f) << "a crouched body passes under";
  r.input->PressCrouch();
  frames(1);
  EXPECT_TRUE(r.walker->crouched) << "no room to stand";
  r.input->SetMove({0, 1});
  // 4 m more at crouch speed, from z = 3 to about 7, clears the ledge's far edge at z = 4.
  advance(2);
  r.input->SetMove({});
  // The refused press must not be kept for later: had the body stood up on the way out, this press
  // would crouch it again.
  r.input->PressCrouch();
  frames(1);
  EXPECT_FALSE(r.walker->crouched) << "out in the open it stands";
}

}  // namespace
