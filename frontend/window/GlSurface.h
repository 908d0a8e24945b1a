#pragma once
// What every desktop window of the game stands on: SDL's video subsystem, a resizable window
// with an OpenGL 3.3 core context (libepoxy), and Dear ImGui on it with the UI fonts baked in.
// The game's own window (GameWindow) and the replay window (ReplayWindow) both open one.

#include <memory>
#include <string>

#include "frontend/window/Png.h"

struct SDL_Window;
struct ImGuiContext;
struct ImFont;

namespace frontend {

struct SurfaceOptions {
  int width = 1280;
  int height = 720;
  std::string title = "hunt";
  /// Asks for a debugging context (HUNT_GL_DEBUG=1 in the environment).
  bool glDebug = false;
};

class GlSurface {
 public:
  /// Null with `error` set when there is no display or no OpenGL 3.3 context can be made.
  static std::unique_ptr<GlSurface> Open(const SurfaceOptions& options, std::string* error);
  ~GlSurface();
  GlSurface(const GlSurface&) = delete;
  GlSurface& operator=(const GlSurface&) = delete;

  SDL_Window* window() const { return window_; }
  ImGuiContext* imgui() const { return imgui_; }
  ImFont* fontSmall() const { return fontSmall_; }
  ImFont* fontLarge() const { return fontLarge_; }
  /// False when no DejaVu font was found (ImGui's built-in font is used).
  bool fontsFound() const { return fontsFound_; }
  /// "llvmpipe (LLVM 15.0.6, 256 bits), OpenGL 4.5 (Core Profile) Mesa 22.3.6"
  const std::string& rendererName() const { return rendererName_; }

  /// The drawable's size in pixels and the window's in screen units.
  void Sizes(int& pixelWidth, int& pixelHeight, int& windowWidth, int& windowHeight) const;
  /// Makes this surface's ImGui context current and starts its frame.
  void BeginImGui();
  /// Renders the ImGui frame into the bound default framebuffer.
  void EndImGui();
  /// The back buffer as drawn so far (rows from the top, opaque).
  PixelImage ReadPixels() const;
  void Swap();

 private:
  GlSurface() = default;
  bool video_ = false;  // this surface holds a reference on SDL's video subsystem
  SDL_Window* window_ = nullptr;
  void* gl_ = nullptr;  // SDL_GLContext
  ImGuiContext* imgui_ = nullptr;
  ImFont* fontSmall_ = nullptr;
  ImFont* fontLarge_ = nullptr;
  bool fontsFound_ = true;
  std::string rendererName_;
};

}  // namespace frontend
