/*
 * Brings up SDL video, a window, an OpenGL context and Dear ImGui, in that order, and offers the
 * steps of a frame on them. Open stores each resource in the surface as soon as it exists, so a
 * failure on the way returns null and the destructor releases just what was made. A frame runs
 * BeginImGui, drawing, EndImGui, ReadPixels if the picture is wanted, and Swap last.
 */
#include "frontend/window/GlSurface.h"

#include <SDL2/SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <epoxy/gl.h>
#include <imgui.h>

#include <fmt/format.h>

#include "frontend/window/GameWindow.h"
#include "frontend/window/ImGuiPainter.h"

namespace frontend {

std::unique_ptr<GlSurface> GlSurface::Open(const SurfaceOptions& options, std::string* error) {
  const auto fail = [&](const std::string& what) {
    if (error) *error = what;
    return nullptr;
  };
  if (!DisplayPresent()) return fail("no display ($DISPLAY is not set)");
  // Keeps SDL from catching SIGINT and SIGTERM and turning them into quit events, so the process's
  // own handling stays in force.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
    return fail(std::string("cannot open the display: ") + SDL_GetError());

  std::unique_ptr<GlSurface> s(new GlSurface());
  // Set only once the subsystem has started, so the destructor's quit call matches a successful
  // init.
  s->video_ = true;
  // The attributes must be set before the window and context are created, as SDL reads them then.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, options.glDebug ? SDL_GL_CONTEXT_DEBUG_FLAG : 0);
  s->window_ = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, options.width,
                                options.height, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!s->window_) return fail(std::string("cannot open a window: ") + SDL_GetError());
  s->gl_ = SDL_GL_CreateContext(s->window_);
  if (!s->gl_) return fail(std::string("cannot create an OpenGL 3.3 core context: ") + SDL_GetError());
  SDL_GL_MakeCurrent(s->window_, s->gl_);
  SDL_GL_SetSwapInterval(0);  // the caller paces its frames
  // glGetString needs a current context, so this comes after SDL_GL_MakeCurrent.
  s->rendererName_ = fmt::format("{}, OpenGL {}", reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
                                 reinterpret_cast<const char*>(glGetString(GL_VERSION)));

  IMGUI_CHECKVERSION();
  s->imgui_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(s->imgui_);
  ImGui::GetIO().IniFilename = nullptr;  // nothing written beside the game
  ImGui::StyleColorsDark();
  s->fontsFound_ = LoadUiFonts(FindUiFont(), &s->fontSmall_, &s->fontLarge_);
  ImGui::GetIO().FontDefault = s->fontSmall_;
  ImGui_ImplSDL2_InitForOpenGL(s->window_, s->gl_);
  ImGui_ImplOpenGL3_Init("#version 330 core");
  return s;
}

// Undoes Open in reverse. ImGui's OpenGL backend deletes its own GL objects, so it must shut down
// before the context goes.
GlSurface::~GlSurface() {
  if (imgui_) {
    ImGui::SetCurrentContext(imgui_);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(imgui_);
  }
  if (gl_) SDL_GL_DeleteContext(gl_);
  if (window_) SDL_DestroyWindow(window_);
  if (video_) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

void GlSurface::Sizes(int& pixelWidth, int& pixelHeight, int& windowWidth, int& windowHeight) const {
  SDL_GL_GetDrawableSize(window_, &pixelWidth, &pixelHeight);
  SDL_GetWindowSize(window_, &windowWidth, &windowHeight);
}

void GlSurface::BeginImGui() {
  ImGui::SetCurrentContext(imgui_);
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  ImGui::NewFrame();
}

void GlSurface::EndImGui() {
  ImGui::SetCurrentContext(imgui_);
  ImGui::Render();
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

PixelImage GlSurface::ReadPixels() const {
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window_, &w, &h);
  PixelImage img;
  img.width = w;
  img.height = h;
  // Four bytes per pixel, multiplied as size_t to avoid int overflow: 1280 x 720 takes 3,686,400
  // bytes.
  img.rgba.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, img.rgba.data());
  // Blending can leave any alpha in the buffer, so bytes 3, 7, 11 and so on are set to opaque.
  for (std::size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = 255;
  // OpenGL returns the bottom row first.
  FlipRows(img);
  return img;
}

void GlSurface::Swap() { SDL_GL_SwapWindow(window_); }

}  // namespace frontend
