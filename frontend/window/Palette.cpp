/*
 * Turns a JSON table of keywords into colours and mesh names, and looks up the entry for a piece
 * of text. Load checks and lower-cases the keywords once, and Find lower-cases the text it is
 * given, so the comparison ignores case. Table order is priority, since the search stops at the
 * first hit. FallbackColor needs no table and derives a colour from the text alone.
 */
#include "frontend/window/Palette.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

namespace frontend {

namespace {
std::string lower(std::string_view s) {
  // The unsigned char parameter matters, because tolower is undefined for negative char values.
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}
}  // namespace

bool Palette::Load(std::string_view json, std::string* error) {
  const auto fail = [&](const std::string& what) {
    if (error) *error = what;
    return false;
  };
  // With exceptions turned off, a syntax error yields a discarded value, tested next.
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("entries") || !doc["entries"].is_array())
    return fail("expected an object with an \"entries\" array");
  std::vector<PaletteEntry> entries;
  for (std::size_t i = 0; i < doc["entries"].size(); ++i) {
    const auto& e = doc["entries"][i];
    const std::string where = "entry " + std::to_string(i) + ": ";
    // Keys are tested with contains() first, because [] on a const JSON object must not be given a
    // missing key.
    if (!e.is_object() || !e.contains("match") || !e["match"].is_array() || e["match"].empty())
      return fail(where + "\"match\" must be a list of keywords");
    PaletteEntry p;
    for (const auto& m : e["match"]) {
      // An empty keyword would be found in any text and hide the entries after it.
      if (!m.is_string() || m.get<std::string>().empty()) return fail(where + "keywords must be non-empty strings");
      p.match.push_back(lower(m.get<std::string>()));
    }
    if (!e.contains("color") || !e["color"].is_array() || (e["color"].size() != 3 && e["color"].size() != 4))
      return fail(where + "\"color\" must be three or four numbers");
    float c[4] = {0, 0, 0, 1};
    for (std::size_t k = 0; k < e["color"].size(); ++k) {
      if (!e["color"][k].is_number()) return fail(where + "\"color\" must be three or four numbers");
      // [2, -1, 0.5] becomes (1, 0, 0.5) with alpha left at 1.
      c[k] = std::clamp(e["color"][k].get<float>(), 0.0f, 1.0f);
    }
    p.color = {c[0], c[1], c[2], c[3]};
    if (e.contains("mesh")) {
      if (!e["mesh"].is_string()) return fail(where + "\"mesh\" must be a name");
      p.mesh = e["mesh"].get<std::string>();
    }
    if (e.contains("fit")) {
      // A value that is not a string becomes "" and ends in the error below.
      const std::string fit = e["fit"].is_string() ? e["fit"].get<std::string>() : "";
      if (fit == "box")
        p.fit = MeshFit::Box;
      else if (fit == "height")
        p.fit = MeshFit::Height;
      else
        return fail(where + "\"fit\" must be \"box\" or \"height\"");
    }
    entries.push_back(std::move(p));
  }
  entries_ = std::move(entries);
  return true;
}

const PaletteEntry* Palette::Find(std::string_view text) const {
  if (text.empty()) return nullptr;
  const std::string t = lower(text);
  // "Pine_Tree 01" matches the keyword "tree", as a keyword may sit anywhere in the text.
  for (const auto& e : entries_)
    for (const auto& m : e.match)
      if (t.find(m) != std::string::npos) return &e;
  return nullptr;
}

engine::Color Palette::FallbackColor(std::string_view text) {
  // A 32-bit FNV-1a hash. Case is not folded here, unlike in Find.
  std::uint32_t h = 2166136261u;
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  // Earthy, unsaturated tones: grey-brown with a little variation.
  const float base = 0.42f + static_cast<float>(h & 0xff) / 255.0f * 0.2f;
  // Separate hash bytes drive the three terms. Red stays within 0.42 to 0.70, green within 0.42 to
  // 0.67 and blue within 0.34 to 0.62, so no clamping is needed.
  const float warm = static_cast<float>((h >> 8) & 0xff) / 255.0f * 0.08f;
  const float green = static_cast<float>((h >> 16) & 0xff) / 255.0f * 0.05f;
  return {base + warm, base + green, base - warm, 1};
}

}  // namespace frontend
