#pragma once
// A world with a 1280 x 720 screen and functions that build widget trees.

#include <string>

#include "engine/ui/Canvas.h"
#include "engine/ui/Graphics.h"
#include "engine/ui/RectTransform.h"
#include "tests/support/WorldFixture.h"

namespace hunt::test {

class UiTest : public WorldTest {
 protected:
  UiTest() {
    world().application().screenWidth = 1280;
    world().application().screenHeight = 720;
  }

  engine::GameObject* makeCanvas(const std::string& name = "Canvas", int sortingOrder = 0) {
    auto* g = engine::GameObject::Create(name);
    g->AddComponent<engine::RectTransform>();
    g->AddComponent<engine::Canvas>()->sortingOrder = sortingOrder;
    return g;
  }

  /// A widget anchored at its parent's centre, pivot in the middle, with an image.
  engine::GameObject* makeWidget(const std::string& name, engine::GameObject* parent, engine::Vector2 pos,
                                 engine::Vector2 size, bool withImage = true) {
    auto* g = engine::GameObject::Create(name, parent);
    auto* rt = g->AddComponent<engine::RectTransform>();
    rt->anchoredPosition = pos;
    rt->sizeDelta = size;
    if (withImage) g->AddComponent<engine::Image>();
    return g;
  }
};

}  // namespace hunt::test
