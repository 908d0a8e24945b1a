#pragma once
// A copy of a HUD widget tree (a row template, a chat line): names, tags, layers, active flags,
// transforms, rect transforms, labels and images, children in order. Other components are not
// copied; the copies are for display.

namespace engine {
class GameObject;
}

/// Copies `source` and its children under `parent` (a root when null); returns the copy.
engine::GameObject* CloneWidgetTree(const engine::GameObject& source, engine::GameObject* parent);
