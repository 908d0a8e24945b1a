// Parsing of scene and template files into the data model (format: docs/content.md).

#include <fmt/core.h>

#include <algorithm>
#include <climits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "content/DataModel.h"
#include "engine/physics/LayerMask.h"

namespace content::detail {

namespace {

using Json = nlohmann::ordered_json;
using engine::Kind;
using engine::ValueType;
using engine::Variant;

/// The parsed files of one scene or template, in merge order.
struct Group {
  // Pairs of file path and parsed document, sorted by path. The order matters because a later file
  // can extend or override what an earlier one built.
  std::vector<std::pair<std::string, Json>> docs;
};

std::string lineAndColumn(const std::string& text, std::size_t byte) {
  int line = 1, column = 1;
  for (std::size_t i = 0; i < std::min(byte, text.size()); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return fmt::format("line {}, column {}", line, column);
}

// The integer test has to come before is_number(), which is also true for integers; swapped, 3
// would be reported as "a number".
std::string jsonKind(const Json& j) {
  if (j.is_null()) return "null";
  if (j.is_boolean()) return "a bool";
  if (j.is_number_integer() || j.is_number_unsigned()) return "an integer";
  if (j.is_number()) return "a number";
  if (j.is_string()) return "a string";
  if (j.is_array()) return "a list";
  return "an object";
}

// An empty `a` stands for the root of the tree, so no leading slash is added: ("", "Map") gives
// "Map" and ("Map", "Tile") gives "Map/Tile".
std::string join(const std::string& a, const std::string& b) { return a.empty() ? b : a + "/" + b; }

/// Makes objects of the data model out of JSON, reporting into one error list.
class Parser {
 public:
  // All four arguments are kept by reference and must outlive the parser. `templateDocs` is the
  // raw input that Template() looks names up in, and `templates` is the cache it fills.
  Parser(std::vector<DataError>& errors, const std::map<std::string, int, std::less<>>& layers,
         std::map<std::string, Group, std::less<>>& templateDocs,
         std::map<std::string, TemplateSpec, std::less<>>& templates)
      : errors_(errors), layers_(layers), templateDocs_(templateDocs), templates_(templates) {}

  /// Where the text being parsed comes from.
  struct Where {
    std::string file;
    std::string treeName;  // the template's name
    bool isTemplate;
    // Object paths inside a template are relative to its root, so messages put the template's name
    // in front: "Gun" in template "Tower" is shown as "Tower/Gun", and the empty root path as
    // "Tower". Scene paths are shown unchanged.
    std::string display(const std::string& path) const {
      if (!isTemplate) return path;
      return path.empty() ? treeName : treeName + "/" + path;
    }
  };

  // ---- scenes and templates

  void ParseScene(const std::string& name, const Group& g, SceneSpec& scene) {
    scene.name = name;
    std::string indexFile;
    // All files of the group build the same SceneSpec, so an "extend" entry can reach roots added
    // by this file or by an earlier one. A file of the wrong shape is reported and skipped while
    // the rest still count.
    for (const auto& [file, doc] : g.docs) {
      scene.files.push_back(file);
      Where w{file, "", false};
      if (!doc.is_object()) {
        error(w, "", "", "a scene file holds an object with \"objects\" and \"extend\"");
        continue;
      }
      // ordered_json keeps the keys in the order they are written, and they are applied in that
      // order. Within one file "objects" must therefore stand before an "extend" that refers to
      // them.
      for (const auto& [key, value] : doc.items()) {
        if (key == "scene") {
          // get<std::string>() throws on a value of another type, so is_string() must be tested
          // first. The key is optional: the scene's name comes from the file's path, and this
          // merely checks that the two agree.
          if (!value.is_string() || value.get<std::string>() != name)
            error(w, "", "scene",
                  fmt::format("names the scene {}, but the file belongs to \"{}\"", value.dump(), name));
        } else if (key == "buildIndex") {
          // The range test runs on a long long, before the value is narrowed to int on assignment.
          // The accepted range is 0 to 10000 inclusive.
          if (!value.is_number_integer() || value.get<long long>() < 0 || value.get<long long>() > 10000) {
            error(w, "", "buildIndex", "expects a whole number from 0");
          } else if (!indexFile.empty()) {
            // The first valid index stands; a second one is reported and ignored. `indexFile`
            // serves both as the "already given" flag and as the file name for this message.
            error(w, "", "buildIndex", "already given in " + indexFile);
          } else {
            scene.buildIndex = value.get<int>();
            indexFile = file;
          }
        } else if (key == "objects") {
          if (!value.is_array()) {
            error(w, "", "objects", "expects a list of objects");
            continue;
          }
          for (std::size_t i = 0; i < value.size(); ++i) {
            ObjectSpec o;
            // False means the object has no usable name or template, and it is dropped together
            // with its children. Errors further inside, such as a bad field, are reported but
            // still return true, so the object stays in the tree and later "extend" entries can
            // find it.
            if (parseNewObject(w, value[i], "", fmt::format("objects[{}]", i), o)) scene.roots.push_back(std::move(o));
          }
        } else if (key == "extend") {
          parseExtensions(w, value, scene.roots, nullptr);
        } else {
          error(w, "", key, "unknown key (a scene file has \"scene\", \"buildIndex\", \"objects\", \"extend\")");
        }
      }
    }
    // The missing index concerns the whole group, so it is reported once, against the group's
    // first file.
    if (indexFile.empty() && !g.docs.empty())
      error(Where{g.docs.front().first, "", false}, "", "buildIndex",
            fmt::format("no file of scene \"{}\" gives its build index", name));
  }

  /// The expanded template of this name, parsing it on first use; null for a name that no
  /// template file has (a template registered by code) or a template that contains itself.
  const TemplateSpec* Template(const std::string& name, const Where& from, const std::string& object) {
    // Each template is expanded once and then served from the cache, so its errors are not
    // reported again for each instance. The returned pointer stays valid while other templates are
    // added, because std::map does not move its elements on insertion.
    if (auto it = templates_.find(name); it != templates_.end()) return &it->second;
    auto docs = templateDocs_.find(name);
    // Not an error here: parseNewObject() takes null for a name without documents as a template
    // registered by code and stores the name in `codeTemplate`.
    if (docs == templateDocs_.end()) return nullptr;
    // Expansion is recursive: an instance inside a template calls back into this method through
    // parseNewObject(). If A contains B and B contains A, the second request for A arrives while A
    // is still in the set, which ends the recursion with an error.
    if (inProgress_.count(name)) {
      error(from, object, "template", fmt::format("template \"{}\" contains itself", name));
      return nullptr;
    }
    inProgress_.insert(name);
    TemplateSpec t;
    t.name = name;
    bool hasRoot = false;
    for (const auto& [file, doc] : docs->second.docs) {
      t.files.push_back(file);
      Where w{file, name, true};
      if (!doc.is_object()) {
        error(w, "", "", "a template file holds an object with \"root\" and \"extend\"");
        continue;
      }
      for (const auto& [key, value] : doc.items()) {
        if (key == "template") {
          if (!value.is_string() || value.get<std::string>() != name)
            error(w, "", "template",
                  fmt::format("names the template {}, but the file belongs to \"{}\"", value.dump(), name));
        } else if (key == "root") {
          if (hasRoot) {
            error(w, "", "root", "the template's root is already given");
            continue;
          }
          // Set before the root is parsed, so a root that turns out to be broken is not also
          // reported as missing below.
          hasRoot = true;
          // Works on a copy because the stored document is const and may need a default name
          // added. Adding it here means that a root which is itself an instance is named after
          // this template, not after the one it instantiates.
          Json root = value;
          if (root.is_object() && !root.contains("name")) root["name"] = name;
          ObjectSpec o;
          if (parseNewObject(w, root, "", "root", o, /*isTemplateRoot=*/true)) t.root = std::move(o);
        } else if (key == "extend") {
          // While no root has been seen, the entries are looked up in this empty list. Each
          // well-formed one is then reported as not found, so the root has to come before "extend"
          // in merge order.
          std::vector<ObjectSpec> none;
          parseExtensions(w, value, none, hasRoot ? &t.root : nullptr);
        } else {
          error(w, "", key, "unknown key (a template file has \"template\", \"root\", \"extend\")");
        }
      }
    }
    if (!hasRoot && !docs->second.docs.empty())
      error(Where{docs->second.docs.front().first, name, true}, "", "root",
            fmt::format("no file of template \"{}\" gives its root", name));
    // The name leaves the set only when its expansion is complete, as nested templates consult the
    // set meanwhile. The result is cached even if errors were found, so the next use neither
    // parses nor reports them again.
    inProgress_.erase(name);
    return &templates_.emplace(name, std::move(t)).first->second;
  }

 private:
  // An error with an empty object path still names the template when it comes from a template
  // file; in a scene file the object stays empty and the message concerns the file.
  void error(const Where& w, const std::string& objectPath, std::string field, std::string message) {
    errors_.push_back(DataError{w.file, w.isTemplate || !objectPath.empty() ? w.display(objectPath) : objectPath,
                                std::move(field), std::move(message)});
  }

  // ---- objects

  /// A new object (a root, a child, an extension's child or a template instance).
  bool parseNewObject(const Where& w, const Json& j, const std::string& parentPath, const std::string& where,
                      ObjectSpec& o, bool isTemplateRoot = false) {
    if (!j.is_object()) {
      error(w, parentPath, where, "expects an object, got " + jsonKind(j));
      return false;
    }
    std::string templateName;
    if (auto t = j.find("template"); t != j.end()) {
      if (!t->is_string() || t->get<std::string>().empty()) {
        error(w, parentPath, where + ".template", "expects a template name");
        return false;
      }
      templateName = t->get<std::string>();
    }
    // An instance without a "name" takes the template's name, so {"template": "Tower"} creates an
    // object called "Tower". An object with neither key is rejected below.
    std::string name = templateName;
    if (auto n = j.find("name"); n != j.end()) {
      // '/' separates the parts of an object path, so a name containing it could not be found by
      // find().
      if (!n->is_string() || n->get<std::string>().empty() || n->get<std::string>().find('/') != std::string::npos) {
        error(w, parentPath, where + ".name", "expects a name without '/'");
        return false;
      }
      name = n->get<std::string>();
    }
    if (name.empty()) {
      error(w, parentPath, where, "an object needs a \"name\"");
      return false;
    }
    // A template's root has the empty path, which makes the paths of everything below it relative.
    // Rebase() later puts the instance's own path in front of them.
    const std::string path = isTemplateRoot ? std::string() : join(parentPath, name);
    if (!templateName.empty()) {
      // There are three outcomes: a pointer to the expanded template, null for a name that has
      // documents (a cycle, already reported), and null for a name without documents (a template
      // registered by code).
      const TemplateSpec* t = Template(templateName, w, path);
      if (t) {
        // Takes a full copy, so the changes made for this instance do not reach the cached
        // template or other instances. The copy is rebased before the instance's own keys are
        // applied: references written in those keys already use the paths of the surrounding tree
        // and must not get the prefix too.
        o = t->root;
        Rebase(o, path);
        o.name = name;
      } else if (templateDocs_.count(templateName)) {
        return false;  // it contains itself: reported
      } else {
        o.codeTemplate = templateName;
      }
    }
    o.file = w.file;
    o.name = name;
    o.path = path;
    // Keys given here are laid over the template's copy, and keys left out keep what the template
    // set.
    applyObject(w, j, o, /*isNew=*/true, /*isInstance=*/!templateName.empty());
    return true;
  }

  /// Extension entries: {"path": "...", ...} applied to the object found in `roots` (scenes) or
  /// under `templateRoot` (templates).
  void parseExtensions(const Where& w, const Json& list, std::vector<ObjectSpec>& roots, ObjectSpec* templateRoot) {
    if (!list.is_array()) {
      error(w, "", "extend", "expects a list of {\"path\": ...} entries");
      return;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Json& e = list[i];
      const std::string where = fmt::format("extend[{}]", i);
      if (!e.is_object() || !e.contains("path") || !e["path"].is_string()) {
        error(w, "", where, "expects an object with a \"path\"");
        continue;
      }
      std::string path = e["path"].get<std::string>();
      // "." and "" both mean the template's root. In a scene neither finds anything, because root
      // objects there have non-empty names.
      if (path == ".") path.clear();
      ObjectSpec* target = templateRoot ? find(*templateRoot, path) : find(roots, path);
      if (!target) {
        error(w, path, where + ".path",
              w.isTemplate ? "no such object in the template (so far)"
                           : "no such object in the scene (so far: files merge in name order)");
        continue;
      }
      // The file of the extension is passed along, so components, fields and listeners it adds or
      // sets carry that file and not the one that created the object.
      applyObject(w, e, *target, /*isNew=*/false, /*isInstance=*/false);
    }
  }

  // Walks down one path part at a time. For "Gun/Barrel" the first pass takes "Gun" and moves
  // `start` to 4, and the second takes "Barrel" and ends the loop. An empty path returns `root`
  // itself. Of siblings with the same name the first is used; a missing part gives null.
  static ObjectSpec* find(ObjectSpec& root, const std::string& path) {
    ObjectSpec* cur = &root;
    std::size_t start = 0;
    while (cur && start < path.size()) {
      const std::size_t slash = path.find('/', start);
      const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      ObjectSpec* next = nullptr;
      for (auto& c : cur->children)
        if (c.name == part) {
          next = &c;
          break;
        }
      cur = next;
      start = slash == std::string::npos ? path.size() : slash + 1;
    }
    return cur;
  }
  // Picks the root by the first path part and hands the remainder to the overload above:
  // "Map/Tile" selects "Map" and searches it for "Tile". If two roots share a name, only the first
  // is searched.
  static ObjectSpec* find(std::vector<ObjectSpec>& roots, const std::string& path) {
    const std::string head = path.substr(0, path.find('/'));
    for (auto& r : roots)
      if (r.name == head) return path.size() == head.size() ? &r : find(r, path.substr(head.size() + 1));
    return nullptr;
  }

  /// Paths of an expanded template's objects and references, made absolute under `base`.
  static void Rebase(ObjectSpec& o, const std::string& base) {
    // With base "Map/Tower", the template root's empty path becomes "Map/Tower" and "Gun" becomes
    // "Map/Tower/Gun". References and listener targets below follow the same rule, so they keep
    // pointing into this instance.
    o.path = o.path.empty() ? base : base + "/" + o.path;
    // A lambda cannot name itself, so it receives itself as `self` in order to descend into lists,
    // where references can be nested at any depth.
    auto rebaseValue = [&](auto& self, ValueNode& v) -> void {
      if (v.type == ValueNode::Type::Ref) v.path = v.path.empty() ? base : base + "/" + v.path;
      for (auto& item : v.items) self(self, item);
    };
    for (auto& c : o.components) {
      for (auto& f : c.fields) rebaseValue(rebaseValue, f.value);
      for (auto& l : c.listeners) {
        // A static listener has no target object, so its empty path must stay empty and not turn
        // into a reference to the instance's root.
        if (!l.isStatic) l.targetPath = l.targetPath.empty() ? base : base + "/" + l.targetPath;
        for (auto& a : l.args) rebaseValue(rebaseValue, a);
      }
    }
    for (auto& child : o.children) Rebase(child, base);
  }

  // Shared by new objects, template instances and extensions. Keys are applied in written order
  // over whatever `o` already holds, and absent keys change nothing. A bad value is reported and
  // the old one kept, so one run can show several errors of the same object.
  void applyObject(const Where& w, const Json& j, ObjectSpec& o, bool isNew, bool isInstance) {
    for (const auto& [key, value] : j.items()) {
      if (key == "name" || key == "template") {
        if (!isNew) error(w, o.path, key, "an extension cannot rename an object or make it a template instance");
      } else if (key == "path") {
        if (isNew) error(w, o.path, key, "\"path\" belongs to entries of \"extend\"");
      } else if (key == "tag") {
        if (value.is_string() && !value.get<std::string>().empty())
          o.tag = value.get<std::string>();
        else
          error(w, o.path, "tag", "expects a tag name");
      } else if (key == "layer") {
        parseLayer(w, value, o);
      } else if (key == "active") {
        if (value.is_boolean())
          o.active = value.get<bool>();
        else
          error(w, o.path, "active", "expects true or false, got " + jsonKind(value));
      } else if (key == "transform") {
        parseTransform(w, value, o);
      } else if (key == "components") {
        if (!value.is_array()) {
          error(w, o.path, "components", "expects a list of components");
          continue;
        }
        // In a new plain object each entry adds a component, so listing a type twice gives two of
        // them. In an instance or an extension an entry changes the existing component of that
        // type.
        for (std::size_t i = 0; i < value.size(); ++i) parseComponent(w, value[i], o, i, !isNew || isInstance);
      } else if (key == "children") {
        if (!value.is_array()) {
          error(w, o.path, "children", "expects a list of objects");
          continue;
        }
        // Children are added, not merged: naming an existing child here creates a second one with
        // the same name. To change an existing child, use an "extend" entry with its path.
        for (std::size_t i = 0; i < value.size(); ++i) {
          ObjectSpec child;
          if (parseNewObject(w, value[i], o.path, fmt::format("children[{}]", i), child))
            o.children.push_back(std::move(child));
        }
      } else {
        error(w, o.path, key,
              "unknown key (an object has \"name\", \"tag\", \"layer\", \"active\", \"transform\", \"components\", "
              "\"children\", \"template\")");
      }
    }
  }

  void parseLayer(const Where& w, const Json& value, ObjectSpec& o) {
    // A number is checked against the layer range alone and needs no entry in `layers_`. One out
    // of range falls through to the general error at the end, while an unknown name gets its own
    // message listing the known names.
    if (value.is_number_integer()) {
      const auto n = value.get<long long>();
      if (n >= 0 && n < engine::LayerMask::kLayerCount) {
        o.layer = static_cast<int>(n);
        return;
      }
    } else if (value.is_string()) {
      if (auto it = layers_.find(value.get<std::string>()); it != layers_.end()) {
        o.layer = it->second;
        return;
      }
      std::string names;
      for (const auto& [n, i] : layers_) names += (names.empty() ? "" : ", ") + n;
      error(w, o.path, "layer", fmt::format("no layer named \"{}\" ({})", value.get<std::string>(), names));
      return;
    }
    error(w, o.path, "layer", "expects a layer name or a number 0..31");
  }

  // Accepts a list of exactly `n` numbers. On failure `out` may be partly written, so callers use
  // it only after a true result.
  bool numbers(const Json& j, std::size_t n, float* out) {
    if (!j.is_array() || j.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
      if (!j[i].is_number()) return false;
      out[i] = j[i].get<float>();
    }
    return true;
  }

  void parseTransform(const Where& w, const Json& t, ObjectSpec& o) {
    if (!t.is_object()) {
      error(w, o.path, "transform", "expects an object with \"position\", \"rotation\", \"scale\"");
      return;
    }
    for (const auto& [key, value] : t.items()) {
      float n[4] = {0, 0, 0, 0};
      // Each test combines the key with the shape of the value. A known key with a malformed value
      // fails these four tests and lands in the message branches further down, so those must stay
      // after them.
      if (key == "position" && numbers(value, 3, n)) {
        o.position = engine::Vector3{n[0], n[1], n[2]};
      } else if (key == "scale" && numbers(value, 3, n)) {
        o.scale = engine::Vector3{n[0], n[1], n[2]};
      } else if (key == "rotation" && numbers(value, 3, n)) {
        o.rotation = engine::Quaternion::Euler(n[0], n[1], n[2]);
      } else if (key == "rotation" && numbers(value, 4, n)) {
        // The length of the list selects the form: three numbers are Euler angles and four are a
        // quaternion. The quaternion is normalized, so [0, 0, 0, 2] means the same rotation as [0,
        // 0, 0, 1].
        o.rotation = engine::Quaternion{n[0], n[1], n[2], n[3]}.normalized();
      } else if (key == "position" || key == "scale") {
        error(w, o.path, "transform." + key, "expects [x, y, z], got " + value.dump());
      } else if (key == "rotation") {
        error(w, o.path, "transform.rotation",
              "expects euler angles [x, y, z] in degrees or a quaternion [x, y, z, w], got " + value.dump());
      } else {
        error(w, o.path, "transform." + key, "unknown key (a transform has \"position\", \"rotation\", \"scale\")");
      }
    }
  }

  // ---- components

  void parseComponent(const Where& w, const Json& j, ObjectSpec& o, std::size_t index, bool mergeByType) {
    const std::string where = fmt::format("components[{}]", index);
    if (!j.is_object() || !j.contains("type") || !j["type"].is_string()) {
      error(w, o.path, where, "expects an object with a \"type\"");
      return;
    }
    const std::string typeName = j["type"].get<std::string>();
    const engine::TypeInfo* type = engine::FindType(typeName);
    if (!type) {
      error(w, o.path, where, fmt::format("no component type \"{}\"", typeName));
      return;
    }
    if (!type->creatable()) {
      error(w, o.path, typeName, "this type cannot be added to an object (it is abstract)");
      return;
    }
    bool add = false;
    for (const auto& [key, value] : j.items()) {
      // Problems with "add" or with unknown keys are reported without giving up the component, so
      // its fields and listeners are still checked.
      if (key == "add") {
        if (value.is_boolean())
          add = value.get<bool>();
        else
          error(w, o.path, typeName + ".add", "expects true or false");
      } else if (key != "type" && key != "fields" && key != "listeners") {
        error(w, o.path, typeName + "." + key,
              "unknown key (a component has \"type\", \"fields\", \"listeners\", \"add\"; fields go in \"fields\")");
      }
    }
    ComponentSpec* c = nullptr;
    // Takes the first component of the same type. If a template's object has a component with
    // fields x and y, an instance that lists the type with just x overrides x and keeps y. "add":
    // true skips the search and appends another component; later merging entries still reach the
    // first one.
    if (mergeByType && !add)
      for (auto& existing : o.components)
        if (existing.type == type) {
          c = &existing;
          break;
        }
    if (!c) {
      o.components.push_back(ComponentSpec{w.file, type, {}, {}});
      // This pointer goes into the vector and would dangle if another component were appended. The
      // two parse calls below take the object as const, so they cannot do that through it.
      c = &o.components.back();
    }
    if (auto f = j.find("fields"); f != j.end()) {
      if (!f->is_object())
        error(w, o.path, typeName + ".fields", "expects an object of field values");
      else
        for (const auto& [name, value] : f->items()) parseField(w, o, *c, name, value);
    }
    if (auto l = j.find("listeners"); l != j.end()) {
      if (!l->is_object())
        error(w, o.path, typeName + ".listeners", "expects an object of event names and listener lists");
      else
        for (const auto& [name, value] : l->items()) parseListeners(w, o, *c, name, value);
    }
  }

  void parseField(const Where& w, const ObjectSpec& o, ComponentSpec& c, const std::string& name, const Json& value) {
    const std::string where = c.type->name + "." + name;
    const engine::FieldInfo* f = c.type->findField(name);
    if (!f) {
      error(w, o.path, where, fmt::format("{} has no field \"{}\"", c.type->name, name));
      return;
    }
    if (f->readOnly()) {
      error(w, o.path, where, "read-only");
      return;
    }
    FieldSpec spec{w.file, f, {}};
    std::string why;
    // The value is converted into a local spec first, so a bad override leaves the field's earlier
    // value in place.
    if (!parseValue(value, f->type, spec.value, why)) {
      error(w, o.path, where, why);
      return;
    }
    // A field appears at most once per component. Setting it again replaces both value and file,
    // so the last file in merge order wins and later errors can point to it.
    for (auto& existing : c.fields)
      if (existing.field == f) {
        existing = std::move(spec);
        return;
      }
    c.fields.push_back(std::move(spec));
  }

  void parseListeners(const Where& w, const ObjectSpec& o, ComponentSpec& c, const std::string& eventName,
                      const Json& list) {
    const std::string where = c.type->name + ".listeners." + eventName;
    const engine::EventInfo* e = c.type->findEvent(eventName);
    if (!e) {
      std::string names;
      for (const auto& ev : c.type->events) names += (names.empty() ? "" : ", ") + ev.name;
      error(w, o.path, where,
            fmt::format("{} has no event \"{}\"{}", c.type->name, eventName, names.empty() ? "" : " (" + names + ")"));
      return;
    }
    if (!list.is_array()) {
      error(w, o.path, where, "expects a list of listeners");
      return;
    }
    // Listeners are appended to those already there, so an extension or instance adds to the
    // template's listeners and does not replace them. A faulty entry is skipped and the rest of
    // the list is still read.
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string at = fmt::format("{}[{}]", where, i);
      const Json& l = list[i];
      if (!l.is_object() || !l.contains("call") || !l["call"].is_string()) {
        error(w, o.path, at, "expects {\"target\": PATH, \"call\": \"Type.Operation\", \"args\": [...]}");
        continue;
      }
      ListenerSpec spec;
      spec.file = w.file;
      spec.event = e;
      // An unknown key does not stop the checks at once: the call and the target are still
      // examined so that their errors appear in the same run. The entry is dropped later, where
      // `ok` is tested.
      bool ok = true;
      for (const auto& [key, value] : l.items())
        if (key != "target" && key != "call" && key != "args") {
          error(w, o.path, at + "." + key, "unknown key (a listener has \"target\", \"call\", \"args\")");
          ok = false;
        }
      const std::string call = l["call"].get<std::string>();
      // Splits at the last dot, so a type name may itself contain dots: "A.B.Run" gives type "A.B"
      // and operation "Run". Texts with an empty half, such as ".Run" or "A.", are rejected.
      const std::size_t dot = call.rfind('.');
      if (dot == std::string::npos || dot == 0 || dot + 1 == call.size()) {
        error(w, o.path, at + ".call", fmt::format("expects \"Type.Operation\", got \"{}\"", call));
        continue;
      }
      spec.targetType = engine::FindType(call.substr(0, dot));
      spec.operation = call.substr(dot + 1);
      if (!spec.targetType) {
        error(w, o.path, at + ".call", fmt::format("no component type \"{}\"", call.substr(0, dot)));
        continue;
      }
      if (auto t = l.find("target"); t != l.end()) {
        if (!t->is_string()) {
          error(w, o.path, at + ".target", "expects an object path");
          continue;
        }
        spec.targetPath = t->get<std::string>() == "." ? std::string() : t->get<std::string>();
      }
      // Whether the call is static depends on the key being absent, not on the path being empty,
      // because "." also yields an empty path. That is why the spec stores a separate flag.
      const bool isStatic = !l.contains("target");
      spec.isStatic = isStatic;
      std::vector<Variant> plainArgs;
      bool allPlain = true;
      if (auto a = l.find("args"); a != l.end()) {
        if (!a->is_array()) {
          error(w, o.path, at + ".args", "expects a list of values");
          continue;
        }
        // The overload is not known yet, so the arguments are parsed as Any and keep their natural
        // type. After an earlier error in the entry they are not looked at.
        for (std::size_t k = 0; k < a->size() && ok; ++k) {
          ValueNode v;
          std::string why;
          if (!parseValue((*a)[k], ValueType{Kind::Any}, v, why)) {
            error(w, o.path, fmt::format("{}.args[{}]", at, k), why);
            ok = false;
            break;
          }
          allPlain = allPlain && v.type == ValueNode::Type::Plain;
          // Must run before `v` is moved into the spec on the next line. For a reference it adds a
          // placeholder, which does no harm because `plainArgs` is used only when all arguments
          // are plain.
          plainArgs.push_back(v.plain);
          spec.args.push_back(std::move(v));
        }
      } else {
        // Leaving "args" out passes on the event's own arguments, whereas "args": [] calls the
        // operation with none.
        spec.passEventArgs = true;
      }
      if (!ok) continue;
      // The operation must exist, and an overload must take what will be passed.
      std::string why;
      // With event arguments or references there are no values yet, so only the count can be
      // compared. An event with one parameter and no "args" needs an overload with arity 1 or a
      // negative arity, which accepts any count. Without a target the overload must also be
      // static. When all arguments are plain, resolve() checks the actual values instead.
      if (spec.passEventArgs || !allPlain) {
        const std::size_t n = spec.passEventArgs ? e->params.size() : spec.args.size();
        bool fits = false;
        for (const engine::MethodInfo* m : spec.targetType->findMethods(spec.operation))
          fits = fits || ((m->arity < 0 || static_cast<std::size_t>(m->arity) == n) && (!isStatic || m->isStatic));
        if (!fits) {
          error(w, o.path, at + ".call",
                spec.targetType->findMethods(spec.operation).empty()
                    ? fmt::format("{} has no operation \"{}\"", spec.targetType->name, spec.operation)
                    : fmt::format("no overload of {}.{} takes {} argument(s){}", spec.targetType->name, spec.operation,
                                  n, isStatic ? " without a target" : ""));
          continue;
        }
      } else if (!spec.targetType->resolve(spec.operation, plainArgs, isStatic, &why)) {
        error(w, o.path, at + ".call", why + (isStatic ? " (no \"target\": a static operation is called)" : ""));
        continue;
      }
      c.listeners.push_back(std::move(spec));
    }
  }

  // ---- values

  /// A JSON value as a value of type `t`: plain values are converted now; {"ref": PATH} stays a
  /// reference until the tree is built.
  bool parseValue(const Json& j, const ValueType& t, ValueNode& out, std::string& why) {
    // JSON objects have two meanings as values: a reference, or Euler angles for a rotation. Plain
    // results do not set `out.type`, so callers must pass a freshly made node.
    if (j.is_object()) {
      if (j.contains("ref")) {
        const bool takesRef = t.kind == Kind::Object || t.kind == Kind::Component || t.kind == Kind::Any;
        if (!takesRef) {
          why = fmt::format("expects {}, got a reference", t.ToString());
          return false;
        }
        for (const auto& [key, value] : j.items())
          if (key != "ref" && key != "component") {
            why = fmt::format("unknown key \"{}\" (a reference has \"ref\" and \"component\")", key);
            return false;
          }
        if (!j["ref"].is_string()) {
          why = "\"ref\" expects an object path";
          return false;
        }
        out.type = ValueNode::Type::Ref;
        // "." is stored as the empty path, the form that Rebase() turns into the instance's own
        // path. Whether the object exists is not checked at this point.
        out.path = j["ref"].get<std::string>() == "." ? std::string() : j["ref"].get<std::string>();
        if (auto c = j.find("component"); c != j.end()) {
          if (!c->is_string() || !engine::FindType(c->get<std::string>())) {
            why = fmt::format("no component type {}", c->dump());
            return false;
          }
          out.component = c->get<std::string>();
        }
        return true;
      }
      if (j.contains("euler") && j.size() == 1 && (t.kind == Kind::Quaternion || t.kind == Kind::Any)) {
        float n[3];
        if (!numbers(j["euler"], 3, n)) {
          why = "\"euler\" expects [x, y, z] in degrees";
          return false;
        }
        out.plain = engine::Quaternion::Euler(n[0], n[1], n[2]);
        return true;
      }
      // The doubled braces are fmt escapes and print as single ones.
      why = fmt::format("expects {}, got an object (references are {{\"ref\": PATH}})", t.ToString());
      return false;
    }
    // Lists are read entry by entry, because an entry may be a reference, which a Variant made
    // directly from the JSON could not hold. An array for another type skips this branch, and
    // ConvertValue() decides whether it fits.
    if (j.is_array() && (t.kind == Kind::List || t.kind == Kind::Any)) {
      const ValueType entry = t.kind == Kind::List ? t.entry() : ValueType{Kind::Any};
      std::vector<ValueNode> items(j.size());
      bool allPlain = true;
      for (std::size_t i = 0; i < j.size(); ++i) {
        std::string reason;
        if (!parseValue(j[i], entry, items[i], reason)) {
          // Nested lists put one prefix in front of another, so the reason reads like a path:
          // "entry 2: entry 0: ..." is the first entry of the third list.
          why = fmt::format("entry {}: {}", i, reason);
          return false;
        }
        allPlain = allPlain && items[i].type == ValueNode::Type::Plain;
      }
      // A list without references collapses into one plain value, and that includes the empty
      // list. A List node therefore has a reference somewhere below it, and one deep reference
      // makes all the lists around it List nodes.
      if (allPlain) {
        Variant::List l;
        for (auto& i : items) l.push_back(std::move(i.plain));
        out.plain = Variant(std::move(l));
      } else {
        out.type = ValueNode::Type::List;
        out.items = std::move(items);
      }
      return true;
    }
    Variant v;
    if (!jsonToVariant(j, v, why)) return false;
    Variant converted;
    // A negative result means that the value does not fit the type; ConvertValue() then gives the
    // reason in `why`.
    if (engine::ConvertValue(v, t, converted, &why) < 0) return false;
    out.plain = std::move(converted);
    return true;
  }

  static bool jsonToVariant(const Json& j, Variant& v, std::string& why) {
    switch (j.type()) {
      case Json::value_t::null: v = Variant(); return true;
      case Json::value_t::boolean: v = j.get<bool>(); return true;
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned: {
        // An unsigned value above LLONG_MAX is clamped before the cast. Otherwise
        // 18446744073709551615 would turn into -1 and pass the int range test below; clamped, it
        // fails that test as it must.
        const auto n =
            j.is_number_unsigned()
                ? static_cast<long long>(std::min<unsigned long long>(j.get<unsigned long long>(), LLONG_MAX))
                : j.get<long long>();
        if (n < INT_MIN || n > INT_MAX) {
          why = fmt::format("{} is out of the int range", j.dump());
          return false;
        }
        v = static_cast<int>(n);
        return true;
      }
      case Json::value_t::number_float: v = j.get<double>(); return true;
      case Json::value_t::string: v = j.get<std::string>(); return true;
      case Json::value_t::array: {
        Variant::List l;
        for (const auto& e : j) {
          Variant x;
          if (!jsonToVariant(e, x, why)) return false;
          l.push_back(std::move(x));
        }
        v = Variant(std::move(l));
        return true;
      }
      // parseValue() handles an object itself, so this is reached for an object inside an array
      // whose target type is neither a list nor Any.
      default: why = "unexpected " + jsonKind(j); return false;
    }
  }

  std::vector<DataError>& errors_;
  const std::map<std::string, int, std::less<>>& layers_;
  std::map<std::string, Group, std::less<>>& templateDocs_;
  std::map<std::string, TemplateSpec, std::less<>>& templates_;
  // Names of the templates being expanded right now, from the outermost to the innermost; a name
  // met again while in here is a cycle.
  std::set<std::string> inProgress_;
};

bool parseJson(const SourceFile& f, Json& out, std::vector<DataError>& errors) {
  try {
    out = Json::parse(f.text, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/true);
    return true;
  } catch (const Json::parse_error& e) {
    // The library's message starts with its own exception id and position. Cutting it at "syntax
    // error" avoids giving the position twice; a message without these words is kept whole.
    std::string what = e.what();
    if (auto p = what.find("syntax error"); p != std::string::npos) what = what.substr(p);
    // The library counts bytes from 1, while lineAndColumn() expects an offset from 0. The test
    // for 0 keeps the unsigned subtraction from wrapping around.
    errors.push_back(
        DataError{f.path, "", "",
                  fmt::format("not valid JSON at {}: {}", lineAndColumn(f.text, e.byte > 0 ? e.byte - 1 : 0), what)});
    return false;
  }
}

/// "scenes/GamePlay/10-map.json" → "GamePlay"; "" when the path is not under `folder`.
std::string groupName(const std::string& path, const std::string& folder) {
  // rfind() with position 0 is a prefix test. The added slash keeps a folder such as "scenes2"
  // from matching "scenes".
  if (path.rfind(folder + "/", 0) != 0) return {};
  std::string rest = path.substr(folder.size() + 1);
  const auto slash = rest.find('/');
  if (slash != std::string::npos) return rest.substr(0, slash);
  // A file directly in the folder is a group of its own name: "templates/Tower.json" gives
  // "Tower". It shares that group with files under "templates/Tower/" and sorts before them, since
  // '.' comes before '/'. A direct file without the .json ending belongs to no group.
  if (rest.size() > 5 && rest.compare(rest.size() - 5, 5, ".json") == 0) return rest.substr(0, rest.size() - 5);
  return {};
}

}  // namespace

// Works in passes: sort the files, parse their JSON and collect layers and clips, expand all
// templates, then build the scenes. The passes must keep this order, since scenes and templates
// need the complete layer table and may use templates from any file. Problems are appended to
// `errors` and the work goes on with what is left.
void ParseCatalogue(const std::vector<SourceFile>& files, Catalogue& out, std::vector<DataError>& errors) {
  std::vector<const SourceFile*> sorted;
  for (const auto& f : files) sorted.push_back(&f);
  // Sorting by path makes the merge order independent of the order in which the files were listed.
  // It compares text, not numbers: "10-map.json" comes before "9-map.json".
  std::sort(sorted.begin(), sorted.end(), [](const SourceFile* a, const SourceFile* b) { return a->path < b->path; });

  // Layers: built-in names, then the game's.
  std::map<std::string, int, std::less<>> layers = {
      {"Default", 0}, {"TransparentFX", 1}, {"Ignore Raycast", 2}, {"Water", 4}, {"UI", 5}};
  // Documents are only collected in this loop. A group is created when its first file parses, so
  // each group in these maps holds at least one document.
  std::map<std::string, Group, std::less<>> sceneDocs, templateDocs;
  for (const SourceFile* f : sorted) {
    if (f->path == "layers.json") {
      Json j;
      if (!parseJson(*f, j, errors)) continue;
      if (!j.is_object() || !j.contains("layers") || !j["layers"].is_object() || j.size() != 1) {
        errors.push_back(DataError{f->path, "", "", "expects {\"layers\": {\"Name\": index, ...}}"});
        continue;
      }
      for (const auto& [name, index] : j["layers"].items()) {
        if (!index.is_number_integer() || index.get<int>() < 8 || index.get<int>() >= engine::LayerMask::kLayerCount ||
            name.empty()) {
          errors.push_back(
              DataError{f->path, "", "layers." + name, "expects a layer number 8..31 (0..7 are the engine's)"});
          continue;
        }
        // `layers` serves the name lookup during parsing and includes the built-in names, while
        // `out.layers` receives just those the game defines.
        layers[name] = index.get<int>();
        out.layers.emplace_back(index.get<int>(), name);
      }
    } else if (f->path == "audio/clips.json") {
      Json j;
      if (!parseJson(*f, j, errors)) continue;
      if (!j.is_object() || !j.contains("clips") || !j["clips"].is_object() || j.size() != 1) {
        errors.push_back(DataError{f->path, "", "", "expects {\"clips\": {\"Name\": seconds, ...}}"});
        continue;
      }
      for (const auto& [name, length] : j["clips"].items()) {
        if (!length.is_number() || length.get<double>() <= 0 || name.empty()) {
          errors.push_back(DataError{f->path, "", "clips." + name, "expects a length in seconds above 0"});
          continue;
        }
        out.clips.emplace_back(name, length.get<float>());
      }
    } else if (std::string s = groupName(f->path, "scenes"); !s.empty()) {
      Json j;
      if (parseJson(*f, j, errors)) sceneDocs[s].docs.emplace_back(f->path, std::move(j));
    } else if (std::string t = groupName(f->path, "templates"); !t.empty()) {
      Json j;
      if (parseJson(*f, j, errors)) templateDocs[t].docs.emplace_back(f->path, std::move(j));
    }
  }

  // Declared before the parser, which holds a reference to it and fills it.
  std::map<std::string, TemplateSpec, std::less<>> templates;
  Parser parser(errors, layers, templateDocs, templates);
  // Expands every template, used or not, so that errors in unused ones are reported too. The empty
  // location is enough, since Template() uses it only for the cycle error, and no expansion is in
  // progress at this level.
  for (const auto& [name, group] : templateDocs) parser.Template(name, {}, "");

  std::map<int, std::string> byIndex;
  // The map runs in name order, so when two scenes claim the same build index the alphabetically
  // first keeps it. With "Menu" and "Play" both at 0, "Play" is reported and left out of the
  // result.
  for (const auto& [name, group] : sceneDocs) {
    SceneSpec scene;
    parser.ParseScene(name, group, scene);
    // A scene without a valid index keeps its negative default and has already been reported by
    // ParseScene(). It skips the uniqueness test, so several such scenes do not clash with each
    // other.
    if (scene.buildIndex >= 0) {
      if (auto it = byIndex.find(scene.buildIndex); it != byIndex.end()) {
        errors.push_back(
            DataError{scene.files.front(), "", "buildIndex",
                      fmt::format("build index {} is already scene \"{}\"'s", scene.buildIndex, it->second)});
        continue;
      }
      byIndex[scene.buildIndex] = name;
    }
    out.scenes.push_back(std::move(scene));
  }
  // Scenes leave in build order; any without an index are negative and come first.
  std::sort(out.scenes.begin(), out.scenes.end(),
            [](const SceneSpec& a, const SceneSpec& b) { return a.buildIndex < b.buildIndex; });
  // The templates are moved out, which leaves the parser's cache with emptied entries, so this has
  // to follow the last use of the parser.
  for (auto& [name, t] : templates) out.templates.push_back(std::move(t));
}

}  // namespace content::detail
