#pragma once
// Textures, materials and renderers, as observable state. (Terrain paint layers are the
// physics terrain's `terrainLayers`, whose textures are names of this registry.)
//
// Rules
// - A texture is a name with a size, registered per world (Texture::Create); Texture::Find of an
//   unknown name gives null. Materials refer to textures by name.
// - A material has a name, a shader name, named colours, floats and textures, and keywords.
//   The main colour is the colour "_Color" and the main texture the texture "_MainTex".
//   GetColor of a colour never set gives (0, 0, 0, 0), GetFloat 0, GetTexture "".
// - Materials are shared (std::shared_ptr). Material::Shared(name) is the world's one material
//   of that name, created on first use.
// - Renderer: sharedMaterial / sharedMaterials are the materials as assigned. The first read
//   of material() / materials() replaces each shared material by a copy of its own named
//   "<name> (Instance)", so changes through it touch this renderer only; later reads give the
//   same copy. Assigning with setMaterial() takes the given material as this renderer's own.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Object.h"
#include "engine/core/TypeInfo.h"
#include "engine/core/World.h"

namespace engine {

struct Texture {
  std::string name;
  int width = 0;
  int height = 0;

  /// Registers a texture in the current world (or updates the size of a known one).
  static const Texture* Create(std::string_view name, int width, int height);
  static const Texture* Find(std::string_view name);
};

class Material {
 public:
  explicit Material(std::string name = "New Material", std::string shader = "Standard")
      : name_(std::move(name)), shader_(std::move(shader)) {}
  /// The current world's shared material of this name, created (with this shader) on first use.
  static std::shared_ptr<Material> Shared(std::string_view name, std::string_view shader = "Standard");

  const std::string& name() const { return name_; }
  void setName(std::string n) { name_ = std::move(n); }
  const std::string& shader() const { return shader_; }
  void setShader(std::string s) { shader_ = std::move(s); }

  Color color() const { return GetColor("_Color"); }
  void setColor(Color c) { SetColor("_Color", c); }
  const std::string& mainTexture() const { return GetTexture("_MainTex"); }
  void setMainTexture(std::string_view texture) { SetTexture("_MainTex", texture); }
  void setMainTexture(const Texture* texture) { SetTexture("_MainTex", texture ? texture->name : std::string()); }

  void SetColor(std::string_view property, Color c) { colors_[std::string(property)] = c; }
  Color GetColor(std::string_view property) const;
  void SetFloat(std::string_view property, float v) { floats_[std::string(property)] = v; }
  float GetFloat(std::string_view property) const;
  void SetTexture(std::string_view property, std::string_view texture) {
    textures_[std::string(property)] = std::string(texture);
  }
  const std::string& GetTexture(std::string_view property) const;
  bool HasProperty(std::string_view property) const;

  void EnableKeyword(std::string_view keyword) { keywords_.insert(std::string(keyword)); }
  void DisableKeyword(std::string_view keyword);
  bool IsKeywordEnabled(std::string_view keyword) const { return keywords_.count(std::string(keyword)) != 0; }
  const std::set<std::string, std::less<>>& keywords() const { return keywords_; }

 private:
  std::string name_;
  std::string shader_;
  std::map<std::string, Color, std::less<>> colors_;
  std::map<std::string, float, std::less<>> floats_;
  std::map<std::string, std::string, std::less<>> textures_;
  std::set<std::string, std::less<>> keywords_;
};

class Renderer : public Component {
  HUNT_COMPONENT(Renderer)
 public:
  static void Reflect(TypeBuilder<Renderer>& t);

  std::shared_ptr<Material> sharedMaterial() const { return materials_.empty() ? nullptr : materials_[0]; }
  void setSharedMaterial(std::shared_ptr<Material> m);
  const std::vector<std::shared_ptr<Material>>& sharedMaterials() const { return materials_; }
  void setSharedMaterials(std::vector<std::shared_ptr<Material>> list);

  /// This renderer's own first material (copied from the shared one on first use), or null.
  std::shared_ptr<Material> material();
  void setMaterial(std::shared_ptr<Material> m);
  /// This renderer's own materials (each copied from the shared one on first use).
  std::vector<std::shared_ptr<Material>> materials();

 private:
  std::shared_ptr<Material> own(std::size_t i);
  std::vector<std::shared_ptr<Material>> materials_;
  std::vector<bool> owned_;
};

/// Textures and shared materials of one world.
class RenderAssets : public WorldSystem {
 public:
  explicit RenderAssets(World&) {}
  const Texture* RegisterTexture(std::string_view name, int width, int height);
  const Texture* FindTexture(std::string_view name) const;
  std::shared_ptr<Material> SharedMaterial(std::string_view name, std::string_view shader);

 private:
  std::map<std::string, std::unique_ptr<Texture>, std::less<>> textures_;
  std::map<std::string, std::shared_ptr<Material>, std::less<>> materials_;
};

}  // namespace engine
