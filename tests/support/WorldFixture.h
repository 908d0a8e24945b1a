#pragma once
// A world made current for the length of a test.

#include <gtest/gtest.h>

#include <memory>

#include "engine/core/World.h"

namespace hunt::test {

class WorldTest : public ::testing::Test {
 protected:
  WorldTest() : world_(std::make_unique<engine::World>(options())), scope_(*world_) {}
  static engine::WorldOptions options() {
    engine::WorldOptions o;
    o.name = "test";
    return o;
  }
  engine::World& world() { return *world_; }
  /// Frames of 1/60 s.
  void frames(int n) { world_->Frames(n); }
  void advance(double seconds) { world_->Advance(seconds); }

  std::unique_ptr<engine::World> world_;
  engine::WorldScope scope_;
};

}  // namespace hunt::test
