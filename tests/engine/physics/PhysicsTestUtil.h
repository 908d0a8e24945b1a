/*
 * Builds ready-placed colliders and terrains, and records trigger events as text. Each builder
 * creates a game object, positions it, adds one component and returns that component, so a test
 * can go on changing it or reach its object through it. The recorder is a component that turns
 * trigger callbacks into lines, so the order of events across several objects can be compared as
 * one list.
 */
#pragma once
// Small builders shared by the physics tests.

#include <string>
#include <vector>

#include "engine/core/World.h"
#include "engine/physics/Collider.h"
#include "engine/physics/Physics.h"
#include "engine/physics/PhysicsScene.h"
#include "engine/physics/Rigidbody.h"
#include "engine/physics/Terrain.h"

namespace hunt::test {

inline engine::SphereCollider* MakeSphere(const std::string& name, engine::Vector3 pos, float radius,
                                          bool trigger = false) {
  auto* g = engine::GameObject::Create(name);
  g->transform().setPosition(pos);
  auto* c = g->AddComponent<engine::SphereCollider>();
  c->setRadius(radius);
  c->isTrigger = trigger;
  return c;
}

// size is the full extent before rotation, and euler is in degrees: {0, 90, 0} turns a box that is
// long in z onto x.
inline engine::BoxCollider* MakeBox(const std::string& name, engine::Vector3 pos, engine::Vector3 size,
                                    bool trigger = false, engine::Vector3 euler = {}) {
  auto* g = engine::GameObject::Create(name);
  g->transform().setPosition(pos);
  g->transform().setEulerAngles(euler);
  auto* c = g->AddComponent<engine::BoxCollider>();
  c->setSize(size);
  c->isTrigger = trigger;
  return c;
}

/// A terrain of `size` whose samples follow h(u, v) with u, v in 0..1.
template <class F>
engine::Terrain* MakeTerrain(const std::string& name, engine::Vector3 pos, engine::Vector3 size, int res, F&& h) {
  // pos is the corner with the lowest x and z, not the centre. res must be at least 2, because the
  // sample index is divided by res - 1; with res 5 the second sample has u = 0.25.
  auto* g = engine::GameObject::Create(name);
  g->transform().setPosition(pos);
  auto* t = g->AddComponent<engine::Terrain>();
  t->setSize(size);
  std::vector<float> heights(static_cast<std::size_t>(res) * res);
  // Rows run along z with x fastest, the layout SetHeights takes. The values are fractions of
  // size.y.
  for (int z = 0; z < res; ++z)
    for (int x = 0; x < res; ++x)
      heights[static_cast<std::size_t>(z) * res + x] =
          h(static_cast<float>(x) / (res - 1), static_cast<float>(z) / (res - 1));
  t->SetHeights(res, heights);
  return t;
}

/// Writes "object:enter:other" / "object:exit:other" lines into a shared list.
class TriggerRecorder : public engine::Component {
  HUNT_COMPONENT(TriggerRecorder)
 public:
  // The list is borrowed and must outlive the recorder. The tag tells apart several recorders on
  // one object.
  explicit TriggerRecorder(std::vector<std::string>* out, std::string tag = "") : out_(out), tag_(std::move(tag)) {}
  void OnTriggerEnter(engine::Collider& other) override { out_->push_back(label() + ":enter:" + other.name()); }
  void OnTriggerExit(engine::Collider& other) override { out_->push_back(label() + ":exit:" + other.name()); }

 private:
  // "door" without a tag, "door/b" with tag "b".
  std::string label() const { return tag_.empty() ? name() : name() + "/" + tag_; }
  std::vector<std::string>* out_;
  std::string tag_;
};

}  // namespace hunt::test
