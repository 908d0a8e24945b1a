// Turning the data model into objects of the current world.

#include <fmt/core.h>

#include <unordered_map>

#include "content/DataModel.h"
#include "engine/core/World.h"

namespace content::detail {

namespace {

using engine::Component;
using engine::GameObject;
using engine::Variant;

// Works in two passes that share byPath_ and made_: Create makes and records objects and
// components, Configure then fills fields and binds listeners, so a field of the first object can
// refer to the last. displayRoot_ and the spec pointers in made_ are borrowed from the caller and
// must outlive the Builder.
class Builder {
 public:
  Builder(engine::World& w, const std::string& displayRoot, std::vector<DataError>* errors)
      : world_(w), displayRoot_(displayRoot), errors_(errors) {}

  // Depth first: the object, its components, then its children. Only a root can be given an
  // `existing` object.
  void Create(const ObjectSpec& spec, GameObject* parent, GameObject* existing) {
    GameObject* g = existing;
    if (!g && !spec.codeTemplate.empty()) {
      g = world_.templates().Instantiate(spec.codeTemplate, {}, {}, parent);
      if (!g) {
        // The spec's components and children are dropped along with it, so no half-built subtree
        // is left behind.
        report(spec.file, spec.path, "template", fmt::format("no template \"{}\"", spec.codeTemplate));
        return;
      }
      g->setName(spec.name);
    }
    if (!g) g = GameObject::Create(spec.name, parent);
    engine::Transform& t = g->transform();
    // An existing root keeps its position and rotation; scale, tag, layer and active state still
    // come from the spec.
    if (!existing) {
      if (spec.position) t.setLocalPosition(*spec.position);
      if (spec.rotation) t.setLocalRotation(*spec.rotation);
    }
    if (spec.scale) t.setLocalScale(*spec.scale);
    if (spec.tag) g->setTag(*spec.tag);
    if (spec.layer) g->setLayer(*spec.layer);
    if (spec.active) g->SetActive(*spec.active);
    note(spec.path, g);
    // Noted before the spec's own children. Since note() keeps the first entry, a path shared by
    // both leads to the template's object.
    if (!spec.codeTemplate.empty()) noteChildren(spec.path, *g);
    for (const ComponentSpec& c : spec.components) {
      Component* made = nullptr;
      if (!spec.codeTemplate.empty())  // the instantiated template's own component of the type, when it has one
        for (const auto& own : g->components())
          if (&own->typeInfo() == c.type) {
            made = own.get();
            break;
          }
      if (!made) made = c.type->create(*g);
      made_.push_back({&c, made, spec.path});
    }
    for (const ObjectSpec& child : spec.children) Create(child, g, nullptr);
  }

  /// Fields, then listeners, once every object exists.
  void Configure() {
    for (const Made& m : made_) {
      Component* c = m.component.get();
      if (!c) continue;
      // A field that fails is reported and the next one is still tried, so one run can list
      // several mistakes.
      for (const FieldSpec& f : m.spec->fields) {
        Variant v;
        std::string error;
        if (!resolve(f.value, v, error) || !f.field->set(*c, v, &error))
          report(f.file, m.path, m.spec->type->name + "." + f.field->name, error);
      }
    }
    for (const Made& m : made_) {
      Component* c = m.component.get();
      if (!c) continue;
      for (std::size_t i = 0; i < m.spec->listeners.size(); ++i) bind(*c, m, m.spec->listeners[i]);
    }
  }

 private:
  struct Made {
    const ComponentSpec* spec;
    engine::Ref<Component> component;
    std::string path;
  };

  // emplace leaves an earlier entry alone: of two siblings with the same name, the first one made
  // answers to the path.
  void note(const std::string& path, GameObject* g) { byPath_.emplace(path, g); }
  /// The objects of a template that code builds, under the instance's path.
  void noteChildren(const std::string& path, GameObject& g) {
    for (engine::Transform* child : g.transform().children()) {
      // Under the root path "" a child "Barrel" is just "Barrel", and its own child "Tip" is
      // "Barrel/Tip".
      const std::string p = path.empty() ? child->gameObject().name() : path + "/" + child->gameObject().name();
      note(p, &child->gameObject());
      noteChildren(p, child->gameObject());
    }
  }

  // With displayRoot_ "HUD", the path "" shows as "HUD" and "Panel/Text" as "HUD/Panel/Text".
  std::string display(const std::string& path) const {
    if (displayRoot_.empty()) return path;
    return path.empty() ? displayRoot_ : displayRoot_ + "/" + path;
  }

  void report(const std::string& file, const std::string& path, std::string field, std::string message) {
    DataError e{file, display(path), std::move(field), std::move(message)};
    if (errors_)
      errors_->push_back(std::move(e));
    else
      world_.log().Write(engine::LogLevel::Error, "Data error: " + e.ToString());
  }

  // The empty path names the root. An entry whose object is gone counts as missing, like an
  // unknown path.
  GameObject* object(const std::string& path, std::string& error) {
    auto it = byPath_.find(path);
    if (it != byPath_.end() && it->second) return it->second.get();
    error = path.empty() ? "no root object to refer to" : fmt::format("no object \"{}\"", path);
    return nullptr;
  }

  // On failure `error` holds the reason and `out` is untouched. Lists recurse, and one bad item
  // fails the whole list, so a field never gets a partly filled one.
  bool resolve(const ValueNode& v, Variant& out, std::string& error) {
    switch (v.type) {
      case ValueNode::Type::Plain: out = v.plain; return true;
      case ValueNode::Type::Ref: {
        GameObject* g = object(v.path, error);
        if (!g) return false;
        if (v.component.empty()) {
          out = Variant(static_cast<engine::Object*>(g));
          return true;
        }
        for (const auto& c : g->components())
          if (c->typeInfo().is(v.component)) {
            out = Variant(static_cast<engine::Object*>(c.get()));
            return true;
          }
        error = fmt::format("object '{}' has no {}", v.path, v.component);
        return false;
      }
      case ValueNode::Type::List: {
        Variant::List l;
        for (const ValueNode& item : v.items) {
          Variant x;
          if (!resolve(item, x, error)) return false;
          l.push_back(std::move(x));
        }
        out = Variant(std::move(l));
        return true;
      }
    }
    return false;
  }

  // Arguments and target are resolved here, not when the event fires. The first problem is
  // reported and leaves the listener unbound.
  void bind(Component& source, const Made& m, const ListenerSpec& l) {
    const std::string where = m.spec->type->name + ".listeners." + l.event->name;
    std::vector<Variant> args;
    std::string error;
    for (const ValueNode& a : l.args) {
      Variant v;
      if (!resolve(a, v, error)) {
        report(l.file, m.path, where, error);
        return;
      }
      args.push_back(std::move(v));
    }
    engine::Ref<Component> target;
    if (!l.isStatic) {
      GameObject* g = object(l.targetPath, error);
      if (!g) {
        report(l.file, m.path, where, error);
        return;
      }
      for (const auto& c : g->components())
        if (c->typeInfo().is(l.targetType->name)) {
          target = c.get();
          break;
        }
      if (!target) {
        report(l.file, m.path, where, fmt::format("object '{}' has no {}", l.targetPath, l.targetType->name));
        return;
      }
    }
    // The target's own table: a derived type may have bound the operation again.
    const engine::TypeInfo* type = target ? &target->typeInfo() : l.targetType;
    const engine::MethodInfo* method = nullptr;
    // Fixed arguments allow the method to be chosen now, so a mismatch is a data error of the
    // build. The event's own arguments are known only when it fires, so that lookup waits and a
    // mismatch goes to the log.
    if (!l.passEventArgs) {
      method = type->resolve(l.operation, args, l.isStatic, &error);
      if (!method) {
        report(l.file, m.path, where, error);
        return;
      }
    }
    const bool isStatic = l.isStatic;
    std::string operation = l.operation;
    engine::World* w = &world_;
    // The callback outlives this Builder, so it captures copies and the world pointer instead of
    // `this`.
    l.event->addListener(source, [w, type, isStatic, target, method, operation,
                                  args](const std::vector<Variant>& eventArgs) {
      std::string error;
      bool ok = true;
      Component* t = target.get();
      if (!isStatic && !t) return;  // the target is gone
      if (method)
        ok = isStatic ? method->callStatic(args, &error) : method->call(*t, args, &error);
      else
        ok = isStatic ? type->InvokeStatic(operation, eventArgs, nullptr, &error)
                      : type->Invoke(*t, operation, eventArgs, nullptr, &error);
      if (!ok)
        w->log().Write(engine::LogLevel::Error, fmt::format("Listener {}.{} failed: {}", type->name, operation, error));
    });
  }

  engine::World& world_;
  const std::string& displayRoot_;
  std::vector<DataError>* errors_;
  std::unordered_map<std::string, engine::Ref<GameObject>> byPath_;
  std::vector<Made> made_;
};

}  // namespace

// With existingRoot, each root spec is applied to that one object; without it, each becomes a
// parentless object in the current world.
void BuildTrees(const std::vector<const ObjectSpec*>& roots, GameObject* existingRoot, const std::string& displayRoot,
                std::vector<DataError>* errors) {
  engine::World& w = existingRoot ? existingRoot->world() : engine::World::Current();
  engine::WorldScope scope(w);
  w.BeginBuild();
  Builder b(w, displayRoot, errors);
  for (const ObjectSpec* r : roots) b.Create(*r, nullptr, existingRoot);
  // Runs after the last root is created, so references from one root's tree into another's resolve
  // too.
  b.Configure();
  w.EndBuild();
}

}  // namespace content::detail
