#pragma once
// How things without a picture of their own look: a table of keywords with a colour and,
// optionally, a mesh from assets/meshes/ (assets/render/palette.json).
//
//   {"entries": [{"match": ["tree", "pine"], "color": [0.36, 0.25, 0.16], "mesh": "tree", "fit": "height"}, ...]}
//
// A text (an object's name, a tag, a terrain layer's texture name) takes the first entry one of
// whose keywords it contains, ignoring case. "fit" says how an entry's mesh replaces the
// collider it is drawn for: "box" stretches the mesh over the collider's local box, "height"
// scales it evenly to the collider's height and stands it on the collider's bottom.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/math/Math.h"

namespace frontend {

enum class MeshFit { Box, Height };

struct PaletteEntry {
  std::vector<std::string> match;  // lower case
  engine::Color color;
  std::string mesh;  // empty: the collider's own shape
  MeshFit fit = MeshFit::Box;
};

class Palette {
 public:
  /// Reads the table; false with `error` set (and nothing changed) when it is malformed.
  bool Load(std::string_view json, std::string* error);
  /// The first entry matching the text, or null.
  const PaletteEntry* Find(std::string_view text) const;
  const std::vector<PaletteEntry>& entries() const { return entries_; }

  /// A muted colour of its own for a text that no entry matches (the same text, the same colour).
  static engine::Color FallbackColor(std::string_view text);

 private:
  std::vector<PaletteEntry> entries_;
};

}  // namespace frontend
