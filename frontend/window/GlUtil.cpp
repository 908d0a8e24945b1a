/*
 * Turns shader files into linked OpenGL programs and pixel buffers into textures. Load expands the
 * includes of both files, compiles each stage, links them, and replaces the program it holds after
 * the link has succeeded. Uniform locations are looked up by name and cached until the next
 * successful Load. Failures come back as false with a message in error when the caller passed one;
 * the GL calls need a current context.
 */
#include "frontend/window/GlUtil.h"

#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace frontend {

namespace {

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

// Appends the file to out line by line, calling itself where a line is an include. The open set
// holds the chain of files being expanded right now, not all files seen, so two includes of the
// same file side by side both expand while a loop is refused.
bool expand(const std::string& dir, const std::string& file, std::set<std::string>& open, std::string& out,
            std::string* error) {
  if (file.find("..") != std::string::npos || file.find('/') != std::string::npos) {
    if (error) *error = "shader file name '" + file + "' must be a plain file name";
    return false;
  }
  if (!open.insert(file).second) {
    if (error) *error = "shader file '" + file + "' includes itself";
    return false;
  }
  std::string text;
  if (!readFile(dir + "/" + file, text)) {
    if (error) *error = "cannot read shader file " + dir + "/" + file;
    return false;
  }
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string directive = "#include \"";
    // The directive must start in the first column. The size test keeps its opening quote from
    // also counting as the closing one. For a 17-character line naming a.glsl, substr(10, 6) gives
    // the bare name.
    if (line.rfind(directive, 0) == 0 && line.size() > directive.size() && line.back() == '"') {
      const std::string inner = line.substr(directive.size(), line.size() - directive.size() - 1);
      if (!expand(dir, inner, open, out, error)) return false;
    } else {
      out += line;
      out += '\n';
    }
  }
  open.erase(file);
  return true;
}

GLuint compile(GLenum kind, const std::string& source, const std::string& name, std::string* error) {
  GLuint s = glCreateShader(kind);
  const char* src = source.c_str();
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    GLint len = 0;
    glGetShaderiv(s, GL_INFO_LOG_LENGTH, &len);
    // The buffer is zero-filled and at least one char long, so an absent log reads as an empty
    // string.
    std::vector<char> log(static_cast<std::size_t>(len > 1 ? len : 1));
    glGetShaderInfoLog(s, len, nullptr, log.data());
    if (error) *error = name + ": " + log.data();
    glDeleteShader(s);
    return 0;
  }
  return s;
}

}  // namespace

bool LoadShaderSource(const std::string& directory, const std::string& file, std::string& out, std::string* error) {
  std::set<std::string> open;
  std::string text;
  if (!expand(directory, file, open, text, error)) return false;
  out = std::move(text);
  return true;
}

GlProgram::~GlProgram() {
  if (id_) glDeleteProgram(id_);
}

bool GlProgram::Load(const std::string& directory, const std::string& vertexFile, const std::string& fragmentFile,
                     std::string* error) {
  std::string vs, fs;
  if (!LoadShaderSource(directory, vertexFile, vs, error) || !LoadShaderSource(directory, fragmentFile, fs, error))
    return false;
  GLuint v = compile(GL_VERTEX_SHADER, vs, vertexFile, error);
  if (!v) return false;
  GLuint f = compile(GL_FRAGMENT_SHADER, fs, fragmentFile, error);
  if (!f) {
    glDeleteShader(v);
    return false;
  }
  GLuint p = glCreateProgram();
  glAttachShader(p, v);
  glAttachShader(p, f);
  glLinkProgram(p);
  // Deleting an attached shader only marks it; GL frees it together with the program.
  glDeleteShader(v);
  glDeleteShader(f);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    GLint len = 0;
    glGetProgramiv(p, GL_INFO_LOG_LENGTH, &len);
    std::vector<char> log(static_cast<std::size_t>(len > 1 ? len : 1));
    glGetProgramInfoLog(p, len, nullptr, log.data());
    if (error) *error = vertexFile + " + " + fragmentFile + ": " + log.data();
    glDeleteProgram(p);
    return false;
  }
  // The old program goes only now, so a failed reload leaves it and its cached locations usable.
  if (id_) glDeleteProgram(id_);
  id_ = p;
  // Locations belong to one linked program and mean nothing in the next.
  locations_.clear();
  return true;
}

GLint GlProgram::Location(const char* name) {
  auto it = locations_.find(name);
  if (it != locations_.end()) return it->second;
  const GLint loc = glGetUniformLocation(id_, name);
  // A result of -1 is cached too, so an absent name is asked of GL once per program.
  locations_.emplace(name, loc);
  return loc;
}

GLuint CreateTexture(int width, int height, const unsigned char* rgba) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  // The default minifying filter expects mipmaps; with only level 0 uploaded the texture would be
  // incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return t;
}

}  // namespace frontend
