#pragma once
// Animator model: parameters, triggers, the current state of each layer and inverse-kinematics
// goals, all as observable state. Nothing is skinned or blended here; the desktop front end may
// pose bodies from this state and tests read it.
//
// Rules
// - Parameters are float, int, bool or trigger, named. A parameter gets its type from its first
//   set (or from AddParameter); a later set with another type is ignored with a warning. Reading
//   an unknown parameter gives 0 / false.
// - A set trigger stays set until the animator consumes it. Each frame, after LateUpdate, every
//   enabled animator on an active object updates: its states' normalized times advance by
//   deltaTime x speed / state length (1 s unless SetStateLength), then the IK pass runs, then
//   the set triggers are consumed, in the order they were set, and recorded in the history
//   (firedTriggers(), triggerCount()). A disabled animator keeps its triggers set.
// - IK pass: for each layer with its IK pass on (layer 0 by default), OnAnimatorIK(layer) is
//   raised on the enabled components of the animator's own object. The IK goals and look-at
//   start each frame at weight 0; SetIK* / SetLookAt* calls made inside that callback record
//   them; calls made anywhere else are ignored with a warning. After the pass the goals are
//   kept as the last frame's goals (ikGoal(), lookAt()).
// - Play(state, layer, normalizedTime): layer -1 means layer 0; normalizedTime left at its
//   default keeps the time when the state is already playing and starts at 0 otherwise.

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"
#include "engine/core/World.h"

namespace engine {

enum class AvatarIKGoal { LeftFoot = 0, RightFoot = 1, LeftHand = 2, RightHand = 3 };
enum class AnimatorParameterType { Float = 1, Int = 3, Bool = 4, Trigger = 9 };

enum class HumanBodyBones {
  Hips,
  LeftUpperLeg,
  RightUpperLeg,
  LeftLowerLeg,
  RightLowerLeg,
  LeftFoot,
  RightFoot,
  Spine,
  Chest,
  Neck,
  Head,
  LeftShoulder,
  RightShoulder,
  LeftUpperArm,
  RightUpperArm,
  LeftLowerArm,
  RightLowerArm,
  LeftHand,
  RightHand,
  Count
};

template <>
struct EnumNames<AvatarIKGoal> {
  static const EnumType& type();
};

struct IKGoal {
  float positionWeight = 0;
  float rotationWeight = 0;
  Vector3 position{};
  Quaternion rotation{};
};

struct LookAtGoal {
  float weight = 0;
  Vector3 position{};
};

struct FiredTrigger {
  std::string name;
  int frame = 0;
  double time = 0;
};

struct AnimatorLayer {
  std::string name;
  std::string state;  // empty until something plays
  float normalizedTime = 0;
  float weight = 1;
  bool ikPass = false;
};

struct PlayedState {
  std::string state;
  int layer = 0;
  float normalizedTime = 0;
  int frame = 0;
};

class Animator : public Component {
  HUNT_COMPONENT(Animator)
 public:
  static constexpr float kKeepTime = -std::numeric_limits<float>::infinity();

  Animator();

  static void Reflect(TypeBuilder<Animator>& t);

  // ---- configuration
  float speed = 1;
  bool applyRootMotion = false;
  /// Name of the controller asset this animator runs (data only).
  std::string runtimeController;

  // ---- parameters
  void AddParameter(std::string_view name, AnimatorParameterType type);
  bool HasParameter(std::string_view name) const { return params_.count(std::string(name)) != 0; }
  void SetFloat(std::string_view name, float value);
  float GetFloat(std::string_view name) const;
  void SetInteger(std::string_view name, int value);
  int GetInteger(std::string_view name) const;
  void SetBool(std::string_view name, bool value);
  bool GetBool(std::string_view name) const;
  void SetTrigger(std::string_view name);
  void ResetTrigger(std::string_view name);
  /// True while the trigger is set and not yet consumed.
  bool IsTriggerSet(std::string_view name) const;

  /// Consumed triggers, oldest first.
  const std::vector<FiredTrigger>& firedTriggers() const { return fired_; }
  /// How many times the trigger was consumed.
  int triggerCount(std::string_view name) const;
  void ClearTriggerHistory() { fired_.clear(); }

  // ---- layers and states
  int layerCount() const { return static_cast<int>(layers_.size()); }
  /// Adds a layer (weight 0, as engines start extra layers) and returns its index.
  int AddLayer(std::string name, bool ikPass = false);
  const AnimatorLayer& layer(int index) const;
  float GetLayerWeight(int layer) const;
  void SetLayerWeight(int layer, float weight);
  void SetIKPass(int layer, bool on);
  void Play(std::string_view state, int layer = -1, float normalizedTime = kKeepTime);
  void CrossFade(std::string_view state, float /*transitionSeconds*/, int layer = -1) { Play(state, layer, 0); }
  /// Name of the current state of a layer (empty when nothing played yet or out of range).
  const std::string& currentState(int layer = 0) const;
  float normalizedTime(int layer = 0) const;
  bool IsInState(std::string_view state, int layer = 0) const { return currentState(layer) == state; }
  void SetStateLength(std::string_view state, float seconds);
  const std::vector<PlayedState>& playHistory() const { return played_; }

  // ---- inverse kinematics (inside OnAnimatorIK only)
  void SetIKPositionWeight(AvatarIKGoal goal, float weight);
  void SetIKRotationWeight(AvatarIKGoal goal, float weight);
  void SetIKPosition(AvatarIKGoal goal, Vector3 position);
  void SetIKRotation(AvatarIKGoal goal, Quaternion rotation);
  void SetLookAtWeight(float weight);
  void SetLookAtPosition(Vector3 position);
  /// During the IK pass: the goal as set so far this frame; otherwise the last frame's.
  const IKGoal& ikGoal(AvatarIKGoal goal) const;
  const LookAtGoal& lookAt() const { return inIK_ ? pendingLookAt_ : lookAt_; }
  Vector3 GetIKPosition(AvatarIKGoal goal) const { return ikGoal(goal).position; }
  Quaternion GetIKRotation(AvatarIKGoal goal) const { return ikGoal(goal).rotation; }
  float GetIKPositionWeight(AvatarIKGoal goal) const { return ikGoal(goal).positionWeight; }
  float GetIKRotationWeight(AvatarIKGoal goal) const { return ikGoal(goal).rotationWeight; }
  bool inIKPass() const { return inIK_; }
  /// Frame count of the last IK pass that ran (0 = never).
  int lastIKFrame() const { return lastIKFrame_; }

  // ---- bones
  void SetBoneTransform(HumanBodyBones bone, GameObject* object);
  /// The object mapped to the bone, or null.
  Transform* GetBoneTransform(HumanBodyBones bone) const;

  void OnEnable() override;
  void OnDisable() override;

  /// One animator update (called by AnimatorSystem after LateUpdate).
  void Tick(float deltaTime);

 private:
  struct Param {
    AnimatorParameterType type;
    float f = 0;
    int i = 0;
    bool b = false;
  };
  Param* param(std::string_view name, AnimatorParameterType type, const char* op);
  const Param* findParam(std::string_view name) const;
  bool ikAllowed(const char* op);
  int layerIndex(int layer) const;

  std::map<std::string, Param, std::less<>> params_;
  std::vector<std::string> setTriggers_;  // set order
  std::vector<FiredTrigger> fired_;
  std::vector<AnimatorLayer> layers_;
  std::vector<PlayedState> played_;
  std::map<std::string, float, std::less<>> stateLength_;
  std::array<IKGoal, 4> goals_{}, pendingGoals_{};
  LookAtGoal lookAt_{}, pendingLookAt_{};
  bool inIK_ = false;
  int lastIKFrame_ = 0;
  std::array<Ref<GameObject>, static_cast<int>(HumanBodyBones::Count)> bones_{};
};

/// Runs the animator updates and the IK pass of one world, after LateUpdate.
class AnimatorSystem : public WorldSystem {
 public:
  explicit AnimatorSystem(World& w);
  ~AnimatorSystem() override;
  void Add(Animator& a);
  void Remove(Animator& a);
  const std::vector<Animator*>& animators() const { return animators_; }
  /// The update of every enabled animator, in the order they were enabled.
  void Step();

 private:
  World& world_;
  std::uint64_t hook_ = 0;
  std::vector<Animator*> animators_;
};

}  // namespace engine
