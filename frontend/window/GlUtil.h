#pragma once
// Small OpenGL helpers of the renderer: shader programs read from assets/shaders/ (with
// `#include "file"` lines replaced by that file), their uniforms by name, and textures.
// Needs a current OpenGL 3.3 context (through libepoxy).

#include <epoxy/gl.h>

#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/math/Math.h"
#include "frontend/window/GlMath.h"

namespace frontend {

/// The text of a shader file with its #include lines expanded (one level deep is plenty; a file
/// that includes itself, directly or not, is an error). False with `error` set.
bool LoadShaderSource(const std::string& directory, const std::string& file, std::string& out, std::string* error);

class GlProgram {
 public:
  GlProgram() = default;
  ~GlProgram();
  GlProgram(const GlProgram&) = delete;
  GlProgram& operator=(const GlProgram&) = delete;

  /// Compiles and links the two files of `directory`; false with the compiler's log in `error`.
  bool Load(const std::string& directory, const std::string& vertexFile, const std::string& fragmentFile,
            std::string* error);
  void Use() const { glUseProgram(id_); }
  GLuint id() const { return id_; }

  /// The uniform's location (-1 when the program has none of that name: setting it does nothing).
  GLint Location(const char* name);
  void Set(const char* name, int v) { glUniform1i(Location(name), v); }
  void Set(const char* name, float v) { glUniform1f(Location(name), v); }
  void Set(const char* name, engine::Vector3 v) { glUniform3f(Location(name), v.x, v.y, v.z); }
  void SetRgb(const char* name, engine::Color c) { glUniform3f(Location(name), c.r, c.g, c.b); }
  void Set(const char* name, const Mat4& m) { glUniformMatrix4fv(Location(name), 1, GL_FALSE, m.m); }

 private:
  GLuint id_ = 0;
  std::unordered_map<std::string, GLint> locations_;
};

/// An RGBA8 texture from pixels (rows from the top), with linear filtering and clamped edges.
GLuint CreateTexture(int width, int height, const unsigned char* rgba);

}  // namespace frontend
