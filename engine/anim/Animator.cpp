/*
 * Keeps an animator's parameters, layer states, IK goals and trigger history as plain data and
 * moves them forward once a frame. Parameters and states may be set at any time; the system's hook
 * after LateUpdate then ticks the enabled animators. A tick advances the state times, raises
 * OnAnimatorIK, publishes the goals gathered there and finally moves the set triggers into the
 * history. Goals are written to a pending copy that is open only during the callbacks, so between
 * ticks readers see the last finished pass.
 */
#include "engine/anim/Animator.h"

#include <algorithm>
#include <cmath>

#include "engine/core/Log.h"
#include "engine/core/Time.h"

namespace engine {

namespace {
const char* TypeName(AnimatorParameterType t) {
  switch (t) {
    case AnimatorParameterType::Float: return "float";
    case AnimatorParameterType::Int: return "int";
    case AnimatorParameterType::Bool: return "bool";
    case AnimatorParameterType::Trigger: return "trigger";
  }
  return "?";
}
// currentState returns a reference, so its out-of-range answer needs a string that outlives the
// call.
const std::string kEmpty;
}  // namespace

// The numbers must match AvatarIKGoal, whose values also index the goal arrays.
const EnumType& EnumNames<AvatarIKGoal>::type() {
  static const EnumType t{"AvatarIKGoal", {{"LeftFoot", 0}, {"RightFoot", 1}, {"LeftHand", 2}, {"RightHand", 3}}};
  return t;
}

// Layer 0 exists from the start and nothing here removes layers, which is why layer() can fall
// back to index 0.
Animator::Animator() {
  AnimatorLayer base;
  base.name = "Base Layer";
  base.ikPass = true;
  layers_.push_back(base);
}

// The state properties have no setter and show layer 0. The method handlers check argument types
// first and return false without touching the animator when they don't fit.
void Animator::Reflect(TypeBuilder<Animator>& t) {
  t.field("speed", &Animator::speed);
  t.field("applyRootMotion", &Animator::applyRootMotion);
  t.field("runtimeController", &Animator::runtimeController);
  t.property("state", [](const Animator& a) { return a.currentState(0); });
  t.property("normalizedTime", [](const Animator& a) { return a.normalizedTime(0); });
  t.property("firedTriggers", [](const Animator& a) {
    std::vector<std::string> names;
    for (const auto& f : a.fired_) names.push_back(f.name);
    return names;
  });
  t.method("SetTrigger", 1, [](Animator& a, const std::vector<Variant>& v) {
    if (!v[0].isString()) return false;
    a.SetTrigger(v[0].asString());
    return true;
  });
  t.method("ResetTrigger", 1, [](Animator& a, const std::vector<Variant>& v) {
    if (!v[0].isString()) return false;
    a.ResetTrigger(v[0].asString());
    return true;
  });
  t.method("SetBool", 2, [](Animator& a, const std::vector<Variant>& v) {
    // An int is accepted for a bool here and for a float in SetFloat, but SetInteger takes no
    // float.
    if (!v[0].isString() || !(v[1].isBool() || v[1].isInt())) return false;
    a.SetBool(v[0].asString(), v[1].asBool());
    return true;
  });
  t.method("SetInteger", 2, [](Animator& a, const std::vector<Variant>& v) {
    if (!v[0].isString() || !v[1].isInt()) return false;
    a.SetInteger(v[0].asString(), v[1].asInt());
    return true;
  });
  t.method("SetFloat", 2, [](Animator& a, const std::vector<Variant>& v) {
    if (!v[0].isString() || !(v[1].isFloat() || v[1].isInt())) return false;
    a.SetFloat(v[0].asString(), v[1].asFloat());
    return true;
  });
  t.method("Play", 1, [](Animator& a, const std::vector<Variant>& v) {
    if (!v[0].isString()) return false;
    a.Play(v[0].asString());
    return true;
  });
}

// ---- parameters

void Animator::AddParameter(std::string_view name, AnimatorParameterType type) {
  auto it = params_.find(name);
  // Declaring a parameter again with the same type is silent and keeps its current value.
  if (it != params_.end()) {
    if (it->second.type != type)
      Debug::LogWarningf("Animator {}: parameter '{}' already exists as a {}", gameObject().name(), name,
                         TypeName(it->second.type));
    return;
  }
  params_.emplace(std::string(name), Param{type});
}

// Shared by the setters: finds the parameter or creates it with the caller's type, and returns
// null on a type clash so that the setter does nothing. Even ResetTrigger on an unknown name
// therefore declares a trigger.
Animator::Param* Animator::param(std::string_view name, AnimatorParameterType type, const char* op) {
  auto it = params_.find(name);
  if (it == params_.end()) it = params_.emplace(std::string(name), Param{type}).first;
  if (it->second.type != type) {
    Debug::LogWarningf("Animator {}: {} '{}' ignored, the parameter is a {}", gameObject().name(), op, name,
                       TypeName(it->second.type));
    return nullptr;
  }
  return &it->second;
}

// Used by the getters, so reading a name never creates a parameter.
const Animator::Param* Animator::findParam(std::string_view name) const {
  auto it = params_.find(name);
  return it == params_.end() ? nullptr : &it->second;
}

void Animator::SetFloat(std::string_view name, float value) {
  if (Param* p = param(name, AnimatorParameterType::Float, "SetFloat")) p->f = value;
}
float Animator::GetFloat(std::string_view name) const {
  const Param* p = findParam(name);
  return p && p->type == AnimatorParameterType::Float ? p->f : 0.0f;
}
void Animator::SetInteger(std::string_view name, int value) {
  if (Param* p = param(name, AnimatorParameterType::Int, "SetInteger")) p->i = value;
}
int Animator::GetInteger(std::string_view name) const {
  const Param* p = findParam(name);
  return p && p->type == AnimatorParameterType::Int ? p->i : 0;
}
void Animator::SetBool(std::string_view name, bool value) {
  if (Param* p = param(name, AnimatorParameterType::Bool, "SetBool")) p->b = value;
}
bool Animator::GetBool(std::string_view name) const {
  const Param* p = findParam(name);
  return p && p->type == AnimatorParameterType::Bool && p->b;
}

// A name is in setTriggers_ exactly while its flag is on. Setting it twice before a tick keeps its
// first place and fires it once.
void Animator::SetTrigger(std::string_view name) {
  Param* p = param(name, AnimatorParameterType::Trigger, "SetTrigger");
  if (!p || p->b) return;
  p->b = true;
  setTriggers_.emplace_back(name);
}

void Animator::ResetTrigger(std::string_view name) {
  Param* p = param(name, AnimatorParameterType::Trigger, "ResetTrigger");
  if (!p || !p->b) return;
  p->b = false;
  // Keeps list and flag in step: set A, set B, reset A, set A fires B and then A.
  std::erase(setTriggers_, std::string(name));
}

bool Animator::IsTriggerSet(std::string_view name) const {
  const Param* p = findParam(name);
  return p && p->type == AnimatorParameterType::Trigger && p->b;
}

// Counts entries of the history, so it starts from 0 again after ClearTriggerHistory.
int Animator::triggerCount(std::string_view name) const {
  return static_cast<int>(
      std::count_if(fired_.begin(), fired_.end(), [&](const FiredTrigger& f) { return f.name == name; }));
}

// ---- layers and states

int Animator::AddLayer(std::string name, bool ikPass) {
  AnimatorLayer l;
  l.name = std::move(name);
  l.weight = 0;
  l.ikPass = ikPass;
  layers_.push_back(std::move(l));
  return layerCount() - 1;
}

// Bad indices become -2, so callers need only test for a negative result. With two layers, -1
// gives 0, 1 gives 1 and 2 gives -2.
int Animator::layerIndex(int layer) const {
  if (layer == -1) return 0;
  return layer >= 0 && layer < layerCount() ? layer : -2;
}

// An index out of range yields the base layer, whereas currentState answers with an empty string.
const AnimatorLayer& Animator::layer(int index) const {
  int i = layerIndex(index);
  return layers_[static_cast<std::size_t>(i < 0 ? 0 : i)];
}

float Animator::GetLayerWeight(int layer) const {
  int i = layerIndex(layer);
  return i < 0 ? 0.0f : layers_[static_cast<std::size_t>(i)].weight;
}

void Animator::SetLayerWeight(int layer, float weight) {
  int i = layerIndex(layer);
  if (i < 0) {
    Debug::LogWarningf("Animator {}: no layer {}", gameObject().name(), layer);
    return;
  }
  layers_[static_cast<std::size_t>(i)].weight = Mathf::Clamp01(weight);
}

void Animator::SetIKPass(int layer, bool on) {
  int i = layerIndex(layer);
  if (i >= 0) layers_[static_cast<std::size_t>(i)].ikPass = on;
}

void Animator::Play(std::string_view state, int layer, float normalizedTime) {
  int i = layerIndex(layer);
  if (i < 0) {
    Debug::LogWarningf("Animator {}: Play '{}' on missing layer {}", gameObject().name(), state, layer);
    return;
  }
  AnimatorLayer& l = layers_[static_cast<std::size_t>(i)];
  // Minus infinity is kKeepTime. The comparison must come before l.state is overwritten below:
  // playing "Run" again at 0.4 stays at 0.4, while coming from "Idle" starts at 0.
  if (std::isinf(normalizedTime) && normalizedTime < 0) {
    if (l.state != state) l.normalizedTime = 0;
  } else {
    l.normalizedTime = normalizedTime;
  }
  l.state = std::string(state);
  // Recorded even if the state was already playing, with the resulting time instead of the
  // kKeepTime marker.
  played_.push_back({l.state, i, l.normalizedTime, world().time().frameCount});
}

const std::string& Animator::currentState(int layer) const {
  int i = layerIndex(layer);
  return i < 0 ? kEmpty : layers_[static_cast<std::size_t>(i)].state;
}

float Animator::normalizedTime(int layer) const {
  int i = layerIndex(layer);
  return i < 0 ? 0.0f : layers_[static_cast<std::size_t>(i)].normalizedTime;
}

// The floor keeps Tick from dividing by zero; a length of 0 or less is stored as 0.0001 s.
void Animator::SetStateLength(std::string_view state, float seconds) {
  stateLength_[std::string(state)] = seconds > 1e-4f ? seconds : 1e-4f;
}

// ---- inverse kinematics

bool Animator::ikAllowed(const char* op) {
  // inIK_ is true only while Tick raises the callbacks.
  if (inIK_) return true;
  Debug::LogWarningf("Animator {}: {} is only taken inside OnAnimatorIK; ignored", gameObject().name(), op);
  return false;
}

void Animator::SetIKPositionWeight(AvatarIKGoal goal, float weight) {
  if (ikAllowed("SetIKPositionWeight"))
    pendingGoals_[static_cast<std::size_t>(goal)].positionWeight = Mathf::Clamp01(weight);
}
void Animator::SetIKRotationWeight(AvatarIKGoal goal, float weight) {
  if (ikAllowed("SetIKRotationWeight"))
    pendingGoals_[static_cast<std::size_t>(goal)].rotationWeight = Mathf::Clamp01(weight);
}
// Setting a position alone has no weight of its own: unless the weight is set in the same pass, it
// stays 0.
void Animator::SetIKPosition(AvatarIKGoal goal, Vector3 position) {
  if (ikAllowed("SetIKPosition")) pendingGoals_[static_cast<std::size_t>(goal)].position = position;
}
void Animator::SetIKRotation(AvatarIKGoal goal, Quaternion rotation) {
  if (ikAllowed("SetIKRotation")) pendingGoals_[static_cast<std::size_t>(goal)].rotation = rotation;
}
void Animator::SetLookAtWeight(float weight) {
  if (ikAllowed("SetLookAtWeight")) pendingLookAt_.weight = Mathf::Clamp01(weight);
}
void Animator::SetLookAtPosition(Vector3 position) {
  if (ikAllowed("SetLookAtPosition")) pendingLookAt_.position = position;
}

const IKGoal& Animator::ikGoal(AvatarIKGoal goal) const {
  return (inIK_ ? pendingGoals_ : goals_)[static_cast<std::size_t>(goal)];
}

// ---- bones

void Animator::SetBoneTransform(HumanBodyBones bone, GameObject* object) {
  auto i = static_cast<std::size_t>(bone);
  // Count equals the array size, so it and larger values are ignored.
  if (i < bones_.size()) bones_[i] = object;
}

Transform* Animator::GetBoneTransform(HumanBodyBones bone) const {
  auto i = static_cast<std::size_t>(bone);
  if (i >= bones_.size()) return nullptr;
  // The mapping is a Ref, so a destroyed object reads as no bone.
  GameObject* g = bones_[i].get();
  return g ? &g->transform() : nullptr;
}

// ---- update

void Animator::OnEnable() { world().system<AnimatorSystem>().Add(*this); }
void Animator::OnDisable() {
  if (auto* s = world().findSystem<AnimatorSystem>()) s->Remove(*this);
}

void Animator::Tick(float deltaTime) {
  for (auto& l : layers_) {
    if (l.state.empty()) continue;
    auto it = stateLength_.find(l.state);
    float length = it == stateLength_.end() ? 1.0f : it->second;
    // Neither wrapped nor capped: 0.5 s at speed 1 in a 2 s state adds 0.25, and the time runs on
    // past 1.
    l.normalizedTime += deltaTime * speed / length;
  }

  // IK pass, layer by layer, on the components of this object.
  pendingGoals_ = {};
  // One pending set serves all layers, so a later layer's call replaces an earlier one's value.
  pendingLookAt_ = {};
  inIK_ = true;
  // Taken once, so a layer added by a callback waits for the next tick. layers_ is indexed afresh
  // each time because adding one may move its storage.
  const int layers = layerCount();
  for (int li = 0; li < layers; ++li) {
    if (!layers_[static_cast<std::size_t>(li)].ikPass) continue;
    // Callbacks may add or destroy components, so the loop walks its own Refs and checks each one
    // right before the call.
    std::vector<Ref<Component>> targets;
    for (const auto& c : gameObject().components()) targets.emplace_back(c.get());
    for (auto& r : targets) {
      Component* c = r.get();
      if (c && c->isActiveAndEnabled() && !c->destroyRequested()) c->OnAnimatorIK(li);
    }
  }
  inIK_ = false;
  goals_ = pendingGoals_;
  lookAt_ = pendingLookAt_;
  lastIKFrame_ = world().time().frameCount;

  // Consume the triggers set so far, in the order they were set.
  std::vector<std::string> due;
  // Comes after the IK pass, so a trigger set inside OnAnimatorIK is still consumed in this tick.
  due.swap(setTriggers_);
  for (auto& name : due) {
    auto it = params_.find(name);
    if (it == params_.end() || !it->second.b) continue;
    it->second.b = false;
    fired_.push_back({name, world().time().frameCount, world().time().time});
  }
}

// ---- system

AnimatorSystem::AnimatorSystem(World& w) : world_(w) {
  hook_ = w.AddHook(Phase::AfterLateUpdate, [this] { Step(); });
}

// The hook captures `this` and must not outlive the system.
AnimatorSystem::~AnimatorSystem() { world_.RemoveHook(hook_); }

void AnimatorSystem::Add(Animator& a) {
  // An animator listed twice would be ticked twice per frame.
  if (std::find(animators_.begin(), animators_.end(), &a) == animators_.end()) animators_.push_back(&a);
}

void AnimatorSystem::Remove(Animator& a) { std::erase(animators_, &a); }

void AnimatorSystem::Step() {
  // Ticks run callbacks that may enable, disable or destroy animators, so the walk uses a copy
  // made of Refs. One switched off meanwhile is skipped; one added meanwhile starts next frame.
  std::vector<Ref<Animator>> list(animators_.begin(), animators_.end());
  const float dt = Time::deltaTime();
  for (auto& r : list) {
    Animator* a = r.get();
    if (a && a->isActiveAndEnabled()) a->Tick(dt);
  }
}

}  // namespace engine
