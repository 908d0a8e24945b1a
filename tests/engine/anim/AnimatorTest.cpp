// Animator model: parameters, trigger consumption and history, states, and the IK pass.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/anim/Animator.h"
#include "engine/core/World.h"
#include "tests/support/WorldFixture.h"

namespace {

using engine::Animator;
using engine::AvatarIKGoal;
using engine::GameObject;
using engine::Vector3;

class AnimatorTest : public hunt::test::WorldTest {
 protected:
  Animator* make(const char* name = "Body") { return GameObject::Create(name)->AddComponent<Animator>(); }
  // Counts all warnings captured so far, so a test takes the number before its step and compares
  // the difference rather than expecting a fixed total.
  int warnings() {
    int n = 0;
    for (const auto& l : world().log().captured())
      if (l.level == engine::LogLevel::Warning) ++n;
    return n;
  }
};

// Sets a trigger from Update, as game components do.
class TriggerInUpdate : public engine::Component {
  HUNT_COMPONENT(TriggerInUpdate)
 public:
  Animator* target = nullptr;
  std::string trigger;
  bool once = true;
  // Fires once, in the first Update that has a target, and notes the frame so that a test can
  // compare it with the frame in which the animator consumed the trigger. Until then frameSet
  // stays -1, which matches no real frame.
  void Update() override {
    if (target && once) {
      target->SetTrigger(trigger);
      once = false;
      frameSet = world().time().frameCount;
    }
  }
  int frameSet = -1;
};

// Hand IK: reaches for a point with the left hand while active; records the layers it was
// called for.
class HandIK : public engine::Component {
  HUNT_COMPONENT(HandIK)
 public:
  Animator* animator = nullptr;
  bool active = true;
  Vector3 target{1, 2, 3};
  std::vector<int> layers;
  // The layer is recorded before the animator is checked, so an instance without an animator still
  // shows whether it was called. The goals go to the animator in the field, which need not be the
  // one whose pass is running; two tests below rely on that.
  void OnAnimatorIK(int layer) override {
    layers.push_back(layer);
    if (!animator) return;
    if (active) {
      animator->SetIKPositionWeight(AvatarIKGoal::LeftHand, 1);
      animator->SetIKRotationWeight(AvatarIKGoal::LeftHand, 1);
      animator->SetIKPosition(AvatarIKGoal::LeftHand, target);
      animator->SetIKRotation(AvatarIKGoal::LeftHand, engine::Quaternion::Euler(0, 90, 0));
      animator->SetLookAtWeight(0.5f);
      animator->SetLookAtPosition(target);
    } else {
      animator->SetIKPositionWeight(AvatarIKGoal::LeftHand, 0);
      animator->SetLookAtWeight(0);
    }
  }
};

TEST_F(AnimatorTest, ParametersKeepTheTypeOfTheirFirstSet) {
  Animator* a = make();
  a->SetFloat("Speed", 2.5f);
  a->SetInteger("weapontype", 1);
  a->SetBool("Combat State Active", true);
  EXPECT_FLOAT_EQ(a->GetFloat("Speed"), 2.5f);
  EXPECT_EQ(a->GetInteger("weapontype"), 1);
  EXPECT_TRUE(a->GetBool("Combat State Active"));

  // Unknown names read as zero / false; a set of another type changes nothing and warns.
  EXPECT_FLOAT_EQ(a->GetFloat("missing"), 0.0f);
  EXPECT_FALSE(a->GetBool("missing"));
  const int before = warnings();
  a->SetBool("Speed", true);
  a->SetTrigger("weapontype");
  EXPECT_EQ(warnings(), before + 2);
  EXPECT_FLOAT_EQ(a->GetFloat("Speed"), 2.5f);
  // Reading a float parameter as a bool gives false, just as an unknown name does, even though the
  // stored 2.5 is not zero.
  EXPECT_FALSE(a->GetBool("Speed"));
  EXPECT_FALSE(a->IsTriggerSet("weapontype"));
}

TEST_F(AnimatorTest, TriggerStaysSetUntilTheFrameConsumesIt) {
  Animator* a = make();
  a->SetTrigger("Bait Animation");
  a->SetTrigger("Bait Animation");  // setting twice is still one firing
  EXPECT_TRUE(a->IsTriggerSet("Bait Animation"));
  // triggerCount counts firings, not calls to SetTrigger, so it stays at 0 until an update has
  // consumed the trigger.
  EXPECT_EQ(a->triggerCount("Bait Animation"), 0);

  frames(1);
  EXPECT_FALSE(a->IsTriggerSet("Bait Animation"));
  ASSERT_EQ(a->firedTriggers().size(), 1u);
  EXPECT_EQ(a->firedTriggers()[0].name, "Bait Animation");
  EXPECT_EQ(a->firedTriggers()[0].frame, world().time().frameCount);

  frames(3);
  // Three more frames add nothing: the first one cleared the trigger, and it would have to be set
  // again to fire again.
  EXPECT_EQ(a->triggerCount("Bait Animation"), 1);
}

// A trigger that is withdrawn before the update leaves no trace in the history either; only
// consumed triggers are recorded there.
TEST_F(AnimatorTest, ResetBeforeTheUpdateCancelsTheTrigger) {
  Animator* a = make();
  a->SetTrigger("holdweapon");
  a->ResetTrigger("holdweapon");
  frames(2);
  EXPECT_EQ(a->triggerCount("holdweapon"), 0);
  EXPECT_TRUE(a->firedTriggers().empty());
}

// Both triggers are consumed in one frame, so the history has to keep the order of the calls, as
// the frame number alone could not tell them apart.
TEST_F(AnimatorTest, TriggersFireInTheOrderTheyWereSet) {
  Animator* a = make();
  a->SetTrigger("Bait Animation Stop");
  a->SetTrigger("Dead");
  frames(1);
  ASSERT_EQ(a->firedTriggers().size(), 2u);
  EXPECT_EQ(a->firedTriggers()[0].name, "Bait Animation Stop");
  EXPECT_EQ(a->firedTriggers()[1].name, "Dead");
}

TEST_F(AnimatorTest, TriggerSetInUpdateIsConsumedTheSameFrame) {
  Animator* a = make();
  // The setter is created after the animator, yet its trigger still counts for the same frame:
  // triggers are consumed after the components' Update.
  auto* setter = GameObject::Create("Setter")->AddComponent<TriggerInUpdate>();
  setter->target = a;
  setter->trigger = "EntryAnimTrigger";
  frames(2);
  ASSERT_EQ(a->triggerCount("EntryAnimTrigger"), 1);
  // A trigger consumed one frame late would also give a count of 1 after two frames, so the frame
  // numbers have to be compared.
  EXPECT_EQ(a->firedTriggers()[0].frame, setter->frameSet);
}

// Being disabled only postpones consumption. The trigger can still be set, survives the idle
// frames and fires once in the first frame after enabling.
TEST_F(AnimatorTest, DisabledAnimatorKeepsItsTriggerUntilEnabled) {
  Animator* a = make();
  a->setEnabled(false);
  a->SetTrigger("Play Main");
  frames(3);
  EXPECT_TRUE(a->IsTriggerSet("Play Main"));
  EXPECT_EQ(a->triggerCount("Play Main"), 0);

  a->setEnabled(true);
  frames(1);
  EXPECT_EQ(a->triggerCount("Play Main"), 1);
  EXPECT_FALSE(a->IsTriggerSet("Play Main"));
}

// An inactive object behaves like a disabled animator here: SetTrigger is accepted, but no frame
// uses the trigger up.
TEST_F(AnimatorTest, InactiveObjectDoesNotConsume) {
  Animator* a = make();
  a->gameObject().SetActive(false);
  a->SetTrigger("Dead");
  frames(2);
  EXPECT_TRUE(a->IsTriggerSet("Dead"));
}

TEST_F(AnimatorTest, PlaySetsTheLayerStateAndTimeAdvancesWithSpeed) {
  Animator* a = make();
  // Layer 0 exists from the start, so the first added layer gets index 1.
  const int extra = a->AddLayer("Upper");
  ASSERT_EQ(extra, 1);

  a->Play("show", 0, 0);
  a->Play("aim", extra, 0.25f);
  EXPECT_EQ(a->currentState(0), "show");
  EXPECT_EQ(a->currentState(1), "aim");
  EXPECT_FLOAT_EQ(a->normalizedTime(1), 0.25f);

  // Normalized time is elapsed time times speed divided by the state's length: 0.5 s * 2 / 2 s =
  // 0.5. Without the length set here the expected value would depend on the default.
  a->SetStateLength("show", 2.0f);
  a->speed = 2;
  frames(30);  // 0.5 s at speed 2 over a 2 s state: half way
  EXPECT_NEAR(a->normalizedTime(0), 0.5f, 1e-3f);

  // The default time keeps a state that is already playing and restarts another one.
  a->Play("show");
  EXPECT_NEAR(a->normalizedTime(0), 0.5f, 1e-3f);
  a->Play("hide");
  EXPECT_FLOAT_EQ(a->normalizedTime(0), 0.0f);
  // Layer -1 is the first layer.
  a->Play("idle", -1, 0);
  EXPECT_EQ(a->currentState(0), "idle");
  // Every accepted Play call is recorded, including the second "show" that left the running state
  // alone: show, aim, show, hide, idle.
  EXPECT_EQ(a->playHistory().size(), 5u);
}

// Only layer 0 exists here. The call must not fall back to it, so its state stays as it was and
// the log names the layer that was asked for.
TEST_F(AnimatorTest, PlayOnAMissingLayerIsIgnored) {
  Animator* a = make();
  a->Play("show", 3, 0);
  EXPECT_EQ(a->currentState(0), "");
  EXPECT_TRUE(world().log().ContainsText("missing layer 3"));
}

TEST_F(AnimatorTest, IKGoalsAreTakenOnlyInsideTheCallback) {
  Animator* a = make();
  auto* ik = a->gameObject().AddComponent<HandIK>();
  ik->animator = a;

  // Outside the IK pass: ignored, with a warning.
  const int before = warnings();
  a->SetIKPositionWeight(AvatarIKGoal::RightHand, 1);
  a->SetIKPosition(AvatarIKGoal::RightHand, {5, 5, 5});
  // Each refused setter warns on its own, so two calls make two warnings.
  EXPECT_EQ(warnings(), before + 2);

  frames(1);
  EXPECT_EQ(ik->layers, std::vector<int>{0});
  const auto& left = a->ikGoal(AvatarIKGoal::LeftHand);
  EXPECT_FLOAT_EQ(left.positionWeight, 1.0f);
  EXPECT_FLOAT_EQ(left.rotationWeight, 1.0f);
  EXPECT_EQ(left.position, Vector3(1, 2, 3));
  // Compared by angle, so small rounding differences in the quaternion's components do not matter.
  EXPECT_NEAR(engine::Quaternion::Angle(left.rotation, engine::Quaternion::Euler(0, 90, 0)), 0.0f, 1e-3f);
  EXPECT_FLOAT_EQ(a->lookAt().weight, 0.5f);
  // The right hand was set only before the pass. Its goal still being at rest afterwards shows
  // that the refused values were dropped, not kept for the next pass.
  EXPECT_FLOAT_EQ(a->ikGoal(AvatarIKGoal::RightHand).positionWeight, 0.0f);
  EXPECT_EQ(a->ikGoal(AvatarIKGoal::RightHand).position, Vector3(0, 0, 0));
  EXPECT_EQ(a->lastIKFrame(), world().time().frameCount);
}

// Goals do not carry over, so a component that wants to hold a pose has to set them again in every
// callback.
TEST_F(AnimatorTest, GoalsStartEachFrameAtZero) {
  Animator* a = make();
  auto* ik = a->gameObject().AddComponent<HandIK>();
  ik->animator = a;
  frames(1);
  ASSERT_FLOAT_EQ(a->ikGoal(AvatarIKGoal::LeftHand).positionWeight, 1.0f);

  ik->setEnabled(false);  // no callback any more: last frame's goals fall back to rest
  frames(1);
  EXPECT_FLOAT_EQ(a->ikGoal(AvatarIKGoal::LeftHand).positionWeight, 0.0f);
  EXPECT_FLOAT_EQ(a->lookAt().weight, 0.0f);
}

TEST_F(AnimatorTest, CallbackReachesOnlyTheAnimatorsOwnObject) {
  Animator* a = make("Body");
  auto* own = a->gameObject().AddComponent<HandIK>();
  own->animator = a;
  // This instance has no animator set; its empty layer list alone proves that children of the
  // animator's object are not called.
  auto* child = GameObject::Create("Hand", &a->gameObject())->AddComponent<HandIK>();
  auto* other = GameObject::Create("Elsewhere")->AddComponent<HandIK>();
  other->animator = a;  // would set goals if it were (wrongly) called

  frames(2);
  // Two frames with one IK layer give two calls.
  EXPECT_EQ(own->layers.size(), 2u);
  EXPECT_TRUE(child->layers.empty());
  EXPECT_TRUE(other->layers.empty());
}

// The callback needs both sides enabled: first the animator is off and the component on, then the
// other way round.
TEST_F(AnimatorTest, NoCallbackForADisabledAnimatorOrComponent) {
  Animator* a = make();
  auto* ik = a->gameObject().AddComponent<HandIK>();
  a->setEnabled(false);
  frames(2);
  EXPECT_TRUE(ik->layers.empty());

  a->setEnabled(true);
  ik->setEnabled(false);
  frames(1);
  EXPECT_TRUE(ik->layers.empty());
}

TEST_F(AnimatorTest, EveryLayerWithAnIKPassGetsTheCallback) {
  Animator* a = make();
  auto* ik = a->gameObject().AddComponent<HandIK>();
  a->AddLayer("No IK", false);
  a->AddLayer("Arms", true);
  frames(1);
  // The callback receives the layer's real index, not a running number of the passes: layer 1 has
  // no IK pass, so "Arms" is still reported as 2.
  EXPECT_EQ(ik->layers, (std::vector<int>{0, 2}));

  a->SetIKPass(0, false);
  // Cleared so that the list holds only the calls made after the pass of layer 0 was switched off.
  ik->layers.clear();
  frames(1);
  EXPECT_EQ(ik->layers, std::vector<int>{2});
}

TEST_F(AnimatorTest, ACallbackCannotSetAnotherAnimatorsGoals) {
  Animator* a = make("A");
  Animator* b = make("B");
  auto* ik = a->gameObject().AddComponent<HandIK>();
  ik->animator = b;  // wrong animator: b is not in its IK pass while a's callback runs
  frames(1);
  // Makes sure that the callback did run; otherwise the zero weight on the other animator would
  // prove nothing.
  EXPECT_FALSE(ik->layers.empty());
  EXPECT_FLOAT_EQ(b->ikGoal(AvatarIKGoal::LeftHand).positionWeight, 0.0f);
  EXPECT_TRUE(world().log().ContainsText("only taken inside OnAnimatorIK"));
}

TEST_F(AnimatorTest, BonesMapToObjectsAndForgetDestroyedOnes) {
  Animator* a = make();
  GameObject* hand = GameObject::Create("LeftHandBone", &a->gameObject());
  a->SetBoneTransform(engine::HumanBodyBones::LeftHand, hand);
  EXPECT_EQ(a->GetBoneTransform(engine::HumanBodyBones::LeftHand), &hand->transform());
  EXPECT_EQ(a->GetBoneTransform(engine::HumanBodyBones::Head), nullptr);
  engine::Object::Destroy(hand);
  // A frame runs between Destroy and the lookup, so the test does not require the bone to be gone
  // straight after the call.
  frames(1);
  EXPECT_EQ(a->GetBoneTransform(engine::HumanBodyBones::LeftHand), nullptr);
}

TEST_F(AnimatorTest, BoundFieldsAndOperationsReachTheModel) {
  Animator* a = make();
  const auto& type = a->typeInfo();
  const auto* setTrigger = type.findMethod("SetTrigger");
  ASSERT_NE(setTrigger, nullptr);
  std::string error;
  // A call through the type information reports failure by returning false and fills in the error
  // text, which is printed if the assertion fails.
  ASSERT_TRUE(setTrigger->call(*a, {engine::Variant("Bait Animation")}, &error)) << error;
  frames(1);
  const auto* fired = type.findField("firedTriggers");
  ASSERT_NE(fired, nullptr);
  // The bound field gives the history as a plain list of names, whereas the C++ accessor returns
  // entries with a name and a frame.
  const auto list = fired->get(*a);
  ASSERT_TRUE(list.isList());
  ASSERT_EQ(list.asList().size(), 1u);
  EXPECT_EQ(list.asList()[0].asString(), "Bait Animation");
  // A number is not accepted as a trigger name: the call is refused instead of turning 3 into
  // text.
  EXPECT_FALSE(setTrigger->call(*a, {engine::Variant(3)}, &error));
}

}  // namespace
