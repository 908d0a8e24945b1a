#include "content/Content.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "content/DataModel.h"
#include "engine/audio/Audio.h"
#include "engine/core/World.h"
#include "engine/physics/LayerMask.h"

namespace content {

namespace fs = std::filesystem;

std::string DataError::ToString() const {
  std::string s = file;
  for (const std::string* part : {&object, &field, &message})
    if (!part->empty()) s += (s.empty() ? "" : ": ") + *part;
  return s;
}

Content::Content() : catalogue_(std::make_unique<detail::Catalogue>()) {}
Content::~Content() = default;

std::shared_ptr<const Content> Content::Parse(const std::vector<SourceFile>& files, std::vector<DataError>& errors) {
  std::shared_ptr<Content> c(new Content());
  detail::ParseCatalogue(files, *c->catalogue_, errors);
  return c;
}

std::shared_ptr<const Content> Content::Load(const std::string& assetsDir, std::vector<DataError>& errors) {
  std::vector<SourceFile> files;
  const fs::path root(assetsDir);
  auto read = [&](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    if (!in && !in.eof()) {
      errors.push_back(DataError{fs::relative(p, root).generic_string(), "", "", "cannot be read"});
      return;
    }
    files.push_back(SourceFile{fs::relative(p, root).generic_string(), s.str()});
  };
  std::error_code ec;
  for (const char* single : {"layers.json", "audio/clips.json"})
    if (fs::is_regular_file(root / single, ec)) read(root / single);
  for (const char* folder : {"scenes", "templates"}) {
    if (!fs::is_directory(root / folder, ec)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder, ec))
      if (entry.is_regular_file() && entry.path().extension() == ".json") read(entry.path());
  }
  return Parse(files, errors);
}

std::vector<std::string> Content::SceneNames() const {
  std::vector<std::string> out;
  for (const auto& s : catalogue_->scenes) out.push_back(s.name);
  return out;
}

std::vector<std::string> Content::TemplateNames() const {
  std::vector<std::string> out;
  for (const auto& t : catalogue_->templates) out.push_back(t.name);
  return out;
}

int Content::BuildIndex(std::string_view scene) const {
  for (const auto& s : catalogue_->scenes)
    if (s.name == scene) return s.buildIndex;
  return -1;
}

namespace {
std::vector<const detail::ObjectSpec*> rootsOf(const detail::SceneSpec& s) {
  std::vector<const detail::ObjectSpec*> roots;
  for (const auto& r : s.roots) roots.push_back(&r);
  return roots;
}
}  // namespace

void Content::Register(engine::World& w) const {
  engine::WorldScope scope(w);
  for (const auto& [index, name] : catalogue_->layers) engine::LayerMask::SetLayerName(index, name);
  for (const auto& [name, length] : catalogue_->clips) engine::AudioClip::Create(name, length);
  std::shared_ptr<const Content> self = shared_from_this();
  for (const auto& s : catalogue_->scenes) {
    if (s.buildIndex < 0) continue;
    const detail::SceneSpec* spec = &s;
    w.scenes().Register(s.name, s.buildIndex,
                        [self, spec](engine::World&) { detail::BuildTrees(rootsOf(*spec), nullptr, "", nullptr); });
  }
  for (const auto& t : catalogue_->templates) {
    const detail::TemplateSpec* spec = &t;
    w.templates().Register(t.name, [self, spec](engine::GameObject& root) {
      detail::BuildTrees({&spec->root}, &root, spec->name, nullptr);
    });
  }
}

bool Content::BuildScene(std::string_view scene, std::vector<DataError>* errors) const {
  for (const auto& s : catalogue_->scenes)
    if (s.name == scene) {
      detail::BuildTrees(rootsOf(s), nullptr, "", errors);
      return true;
    }
  return false;
}

engine::GameObject* Content::BuildTemplate(std::string_view name, std::vector<DataError>* errors) const {
  for (const auto& t : catalogue_->templates)
    if (t.name == name) {
      engine::World& w = engine::World::Current();
      w.BeginBuild();
      engine::GameObject* root = engine::GameObject::Create(t.name);
      detail::BuildTrees({&t.root}, root, t.name, errors);
      w.EndBuild();
      return root;
    }
  return nullptr;
}

std::shared_ptr<const Content> GameContent(std::vector<DataError>* errors) {
  static std::mutex mutex;
  static std::shared_ptr<const Content> content;
  static std::vector<DataError> parseErrors;
  std::lock_guard lock(mutex);
  if (!content) content = Content::Load(engine::Resources::AssetsDirectory(), parseErrors);
  if (errors) *errors = parseErrors;
  return content;
}

std::vector<DataError> RegisterContent(engine::World& w) {
  std::vector<DataError> errors;
  std::shared_ptr<const Content> c = GameContent(&errors);
  c->Register(w);
  for (const auto& e : errors) w.log().Write(engine::LogLevel::Error, "Data error: " + e.ToString());
  return errors;
}

}  // namespace content
