#pragma once
// The parsed form of scene and template files (see docs/content.md): object trees whose
// components name their types, fields, listeners and values through the type table, with every
// file merged and every template instance expanded. Built by content/DataLoader.cpp, turned into
// objects by content/SceneBuilder.cpp.

#include <optional>
#include <string>
#include <vector>

#include "content/Content.h"
#include "engine/core/TypeInfo.h"

namespace content::detail {

/// A value of a field or an argument: plain (already of the field's kind), a reference to an
/// object of the tree by path, or a list holding references.
struct ValueNode {
  enum class Type { Plain, Ref, List };
  Type type = Type::Plain;
  engine::Variant plain;
  /// Ref: the object's path in the tree being built; `component`: the component type wanted
  /// (empty: the object itself, or what the field's type asks for).
  std::string path;
  std::string component;
  std::vector<ValueNode> items;
};

struct FieldSpec {
  std::string file;
  const engine::FieldInfo* field = nullptr;
  ValueNode value;
};

struct ListenerSpec {
  std::string file;
  const engine::EventInfo* event = nullptr;
  /// The object whose component receives the call (unused for a static operation).
  std::string targetPath;
  bool isStatic = false;
  const engine::TypeInfo* targetType = nullptr;
  std::string operation;
  std::vector<ValueNode> args;
  /// No arguments were written: the event's own arguments are passed.
  bool passEventArgs = false;
};

struct ComponentSpec {
  std::string file;
  const engine::TypeInfo* type = nullptr;
  std::vector<FieldSpec> fields;
  std::vector<ListenerSpec> listeners;
};

struct ObjectSpec {
  std::string file;
  std::string name;
  /// Path in its tree: "Map/House" in a scene; relative to the root in a template ("" for the
  /// root itself).
  std::string path;
  std::optional<std::string> tag;
  std::optional<int> layer;
  std::optional<bool> active;
  std::optional<engine::Vector3> position;
  std::optional<engine::Quaternion> rotation;
  std::optional<engine::Vector3> scale;
  std::vector<ComponentSpec> components;
  std::vector<ObjectSpec> children;
  /// A template that only the world knows (registered by code): instantiated at build time.
  std::string codeTemplate;
};

struct SceneSpec {
  std::string name;
  int buildIndex = -1;
  std::vector<std::string> files;
  std::vector<ObjectSpec> roots;
};

struct TemplateSpec {
  std::string name;
  std::vector<std::string> files;
  ObjectSpec root;
};

struct Catalogue {
  std::vector<SceneSpec> scenes;
  std::vector<TemplateSpec> templates;
  /// Layer names of the game (index, name), from layers.json.
  std::vector<std::pair<int, std::string>> layers;
  /// Audio clips (name, length in seconds), from audio/clips.json.
  std::vector<std::pair<std::string, float>> clips;
};

/// Parses every scene, template, layer and clip file of the set into `out`; entries in error are
/// left out (and their errors appended).
void ParseCatalogue(const std::vector<SourceFile>& files, Catalogue& out, std::vector<DataError>& errors);

/// Builds object trees in the current world: the scene's roots as root objects, or a template's
/// root onto `existingRoot` (made by Templates::Instantiate). Objects are created inside a build
/// scope; fields are set and listeners bound once the whole tree exists. `displayRoot` prefixes
/// object paths in messages (a template's name; empty for scenes). Errors of references and
/// setters are appended to `errors` when given, else written to the world's log.
void BuildTrees(const std::vector<const ObjectSpec*>& roots, engine::GameObject* existingRoot,
                const std::string& displayRoot, std::vector<DataError>* errors);

}  // namespace content::detail
