/*
 * Keeps each world's textures and shared materials by name, and lets renderers change a material
 * without touching the shared one. RenderAssets creates an entry on first request and returns the
 * same object afterwards. A Renderer holds a list of materials plus a parallel list of owned
 * flags; reading material() or materials() replaces a shared entry with a private copy, whereas
 * the reflected getters look without copying.
 */
#include "engine/render/Material.h"

namespace engine {

namespace {
// GetTexture returns a reference, so its empty result needs an object that outlives the call.
const std::string kNoTexture;
}

// ---- textures and shared materials

const Texture* Texture::Create(std::string_view name, int width, int height) {
  return World::Current().system<RenderAssets>().RegisterTexture(name, width, height);
}

const Texture* Texture::Find(std::string_view name) {
  return World::Current().system<RenderAssets>().FindTexture(name);
}

const Texture* RenderAssets::RegisterTexture(std::string_view name, int width, int height) {
  auto it = textures_.find(name);
  // A known name reuses its Texture, so pointers handed out earlier stay valid and see the new
  // size. Each one is held by unique_ptr, so its address doesn't depend on where the map keeps the
  // entry.
  if (it == textures_.end()) it = textures_.emplace(std::string(name), std::make_unique<Texture>()).first;
  Texture& t = *it->second;
  t.name = std::string(name);
  // Negative sizes are stored as 0.
  t.width = width < 0 ? 0 : width;
  t.height = height < 0 ? 0 : height;
  return &t;
}

const Texture* RenderAssets::FindTexture(std::string_view name) const {
  auto it = textures_.find(name);
  return it == textures_.end() ? nullptr : it->second.get();
}

std::shared_ptr<Material> RenderAssets::SharedMaterial(std::string_view name, std::string_view shader) {
  auto it = materials_.find(name);
  // The shader matters just when the material is first created; a later request with another
  // shader gets the existing material unchanged.
  if (it != materials_.end()) return it->second;
  auto m = std::make_shared<Material>(std::string(name), std::string(shader));
  materials_.emplace(std::string(name), m);
  return m;
}

std::shared_ptr<Material> Material::Shared(std::string_view name, std::string_view shader) {
  return World::Current().system<RenderAssets>().SharedMaterial(name, shader);
}

// ---- material

Color Material::GetColor(std::string_view property) const {
  auto it = colors_.find(property);
  // An unset colour reads as clear, and GetFloat likewise gives 0; HasProperty tells an unset
  // property from one that holds such a value.
  return it == colors_.end() ? Color::clear() : it->second;
}

float Material::GetFloat(std::string_view property) const {
  auto it = floats_.find(property);
  return it == floats_.end() ? 0.0f : it->second;
}

const std::string& Material::GetTexture(std::string_view property) const {
  auto it = textures_.find(property);
  return it == textures_.end() ? kNoTexture : it->second;
}

bool Material::HasProperty(std::string_view property) const {
  return colors_.count(property) || floats_.count(property) || textures_.count(property);
}

void Material::DisableKeyword(std::string_view keyword) {
  auto it = keywords_.find(keyword);
  // Disabling a keyword that isn't enabled does nothing.
  if (it != keywords_.end()) keywords_.erase(it);
}

// ---- renderer

void Renderer::Reflect(TypeBuilder<Renderer>& t) {
  // The shared materials by name (each the world's one material of that name).
  t.property(
      "materials",
      [](const Renderer& r) {
        std::vector<std::string> names;
        // An empty slot gives an empty name, so the names keep the positions of the slots.
        for (const auto& m : r.materials_) names.push_back(m ? m->name() : std::string());
        return names;
      },
      [](Renderer& r, std::vector<std::string> names) {
        std::vector<std::shared_ptr<Material>> list;
        // "Standard" applies to names the world doesn't have yet. The slots come out as shared, so
        // the first later use of material() copies them.
        for (const auto& n : names) list.push_back(r.world().system<RenderAssets>().SharedMaterial(n, "Standard"));
        r.setSharedMaterials(std::move(list));
      });
  // The main colour of the first material; writing it gives this renderer a copy of its own.
  t.property(
      "color",
      [](const Renderer& r) {
        return r.materials_.empty() || !r.materials_[0] ? Color::clear() : r.materials_[0]->color();
      },
      [](Renderer& r, Color c) {
        // A renderer without materials gets a fresh one first. setMaterial marks it as owned, so
        // the material() call below changes it directly instead of copying it.
        if (r.materials_.empty()) r.setMaterial(std::make_shared<Material>("Default-Material"));
        r.material()->setColor(c);
      });
  // Reads the slot directly, because going through material() would make a private copy just to
  // report a name.
  t.property("material", [](const Renderer& r) {
    return r.materials_.empty() || !r.materials_[0] ? std::string() : r.materials_[0]->name();
  });
  t.property("shader", [](const Renderer& r) {
    return r.materials_.empty() || !r.materials_[0] ? std::string() : r.materials_[0]->shader();
  });
  t.property("materialCount", [](const Renderer& r) { return static_cast<int>(r.materials_.size()); });
}

void Renderer::setSharedMaterial(std::shared_ptr<Material> m) {
  if (materials_.empty()) {
    materials_.push_back(std::move(m));
    owned_.push_back(false);
  } else {
    materials_[0] = std::move(m);
    // The new material is shared, whatever the slot held before; leaving the flag set would let
    // own() hand it out for editing without a copy.
    owned_[0] = false;
  }
}

void Renderer::setSharedMaterials(std::vector<std::shared_ptr<Material>> list) {
  materials_ = std::move(list);
  // Must stay the same length as materials_, since own() indexes both with one number.
  owned_.assign(materials_.size(), false);
}

std::shared_ptr<Material> Renderer::own(std::size_t i) {
  if (i >= materials_.size() || !materials_[i]) return nullptr;
  // Copies at most once per assigned material: a shared "Wood" becomes "Wood (Instance)" on the
  // first call, and later calls return that same copy. Other renderers keep the original.
  if (!owned_[i]) {
    auto copy = std::make_shared<Material>(*materials_[i]);
    copy->setName(materials_[i]->name() + " (Instance)");
    materials_[i] = std::move(copy);
    owned_[i] = true;
  }
  return materials_[i];
}

std::shared_ptr<Material> Renderer::material() { return own(0); }

void Renderer::setMaterial(std::shared_ptr<Material> m) {
  setSharedMaterial(std::move(m));
  // Set after setSharedMaterial, which makes sure that slot 0 exists but clears its flag. Owned
  // means material() returns this very object, with no copy and no change of name.
  owned_[0] = true;
}

std::vector<std::shared_ptr<Material>> Renderer::materials() {
  std::vector<std::shared_ptr<Material>> out;
  // Makes every filled slot private to this renderer, even if the caller just reads the list.
  // Empty slots stay in the result as null, so the indices match.
  for (std::size_t i = 0; i < materials_.size(); ++i) out.push_back(own(i));
  return out;
}

}  // namespace engine
