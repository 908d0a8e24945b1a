#pragma once
// Layers of game objects and masks of layers.
//
// There are 32 layers (0..31). Layers 0 "Default", 1 "TransparentFX", 2 "Ignore Raycast",
// 4 "Water" and 5 "UI" are built in; the game names the others per world with
// `LayerMask::SetLayerName` (for example 8 "Ground"). A mask is an int whose bit n stands for
// layer n; -1 is every layer. Ray casts without an explicit mask use
// `Physics::DefaultRaycastLayers`, which is every layer except "Ignore Raycast".
//
// The static functions read the names of the current world (the built-in names when no world
// is current).

#include <initializer_list>
#include <string>
#include <string_view>

namespace engine {

struct LayerMask {
  int value = 0;

  constexpr LayerMask() = default;
  constexpr LayerMask(int v) : value(v) {}  // NOLINT: a mask is an int
  constexpr operator int() const { return value; }

  static constexpr int kLayerCount = 32;

  /// The layer with this name, or -1 when no layer has it.
  static int NameToLayer(std::string_view name);
  /// The name of a layer ("" for an unnamed or out-of-range layer).
  static std::string LayerToName(int layer);
  /// The mask of the named layers; unknown names are skipped.
  static int GetMask(std::initializer_list<std::string_view> names);
  /// Names a layer of the current world. Built-in layers and numbers outside 0..31 are refused
  /// (false, with an error line in the log); an empty name clears the layer's name.
  static bool SetLayerName(int layer, std::string_view name);
};

}  // namespace engine
