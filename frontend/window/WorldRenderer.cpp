/*
 * Draws a world with OpenGL into the window's framebuffer. Init loads the shaders, the palette and
 * a noise texture and has to succeed before Render; both need the GL context current, as does
 * destruction. For each camera, Render gathers light, terrains and instances, fills the shadow map
 * for the first one, then draws meshes, terrain, sky and x-ray instances in that order. The
 * picture goes straight to the window, or through an offscreen target when it is scaled or has
 * screen effects. Meshes are uploaded once per id, while terrains are rebuilt when their data
 * changes and dropped after a frame that does not use them.
 */
#include "frontend/window/WorldRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "engine/core/World.h"
#include "engine/physics/Terrain.h"
#include "engine/render/Camera.h"
#include "engine/render/Quality.h"
#include "frontend/window/GlUtil.h"
#include "frontend/window/SceneView.h"

namespace frontend {

using engine::Color;
using engine::Vector3;

namespace {

// An empty optional means the file could not be opened; an empty file gives an empty string.
std::optional<std::string> readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One element of the per-instance buffer: 20 floats, 80 bytes. The attribute offsets in gpuMesh
// follow this layout, so change both together.
struct InstanceData {
  float model[16];
  float color[4];
};

// A vao of 0 marks a slot not uploaded yet. instanceCapacity counts bytes, not instances.
struct GpuMesh {
  GLuint vao = 0, vbo = 0, ibo = 0, instances = 0;
  GLsizei indexCount = 0;
  std::size_t instanceCapacity = 0;
};

// The GPU copy of a terrain together with the inputs it was built from, which gpuTerrain compares
// to decide on a rebuild.
struct GpuTerrain {
  GLuint vao = 0, vbo = 0, ibo = 0;
  std::vector<TerrainChunk> chunks;
  // What the mesh was built from.
  std::vector<float> heights;
  Vector3 origin, size;
  int step = 0;
  std::string layers;
  Color layerColor[4];
  float layerTile[4] = {15, 15, 15, 15};
  // Set by gpuTerrain on each use and cleared at the end of Render, which drops the entries that
  // were not marked.
  bool seen = false;
};

// Also works on a slot that was never filled, since GL ignores the name 0 when deleting.
void releaseMesh(GpuMesh& m) {
  glDeleteVertexArrays(1, &m.vao);
  glDeleteBuffers(1, &m.vbo);
  glDeleteBuffers(1, &m.ibo);
  glDeleteBuffers(1, &m.instances);
  m = {};
}

// Clears only the GL names. gpuTerrain sets `seen` before it calls this, so resetting the whole
// struct would make Render drop a terrain it has just rebuilt.
void releaseTerrain(GpuTerrain& t) {
  glDeleteVertexArrays(1, &t.vao);
  glDeleteBuffers(1, &t.vbo);
  glDeleteBuffers(1, &t.ibo);
  t.vao = t.vbo = t.ibo = 0;
}

// Joins what the layer colours and tiling depend on into one comparable string. The separators
// keep the names "ab", "c" apart from "a", "bc"; only tileSize.x is included because only it is
// used.
std::string layerKey(const engine::Terrain& t) {
  std::string k;
  for (const auto& l : t.terrainLayers)
    k += l.name + '\x1f' + l.diffuseTexture + '\x1f' + std::to_string(l.tileSize.x) + '\x1e';
  return k;
}

}  // namespace

// Members are initialised in the order they are declared: `assets` has to stay before `meshes`,
// whose loader copies it, and `palette` and `meshes` before `collector`, which is built from them.
struct WorldRenderer::Impl {
  std::string assets;
  std::function<void(const std::string&)> warn;
  Palette palette;
  MeshLibrary meshes;
  InstanceCollector collector{palette, meshes};

  GlProgram world, terrain, sky, post, shadow;
  GLuint emptyVao = 0;
  GLuint detailTex = 0;  // tiling noise for the terrain
  std::vector<GpuMesh> gpuMeshes;
  std::map<const engine::Terrain*, GpuTerrain> terrains;

  GLuint sceneFbo = 0, sceneColor = 0, sceneDepth = 0;
  int sceneW = 0, sceneH = 0;
  GLuint shadowFbo = 0, shadowTex = 0;
  int shadowSize = 0;

  std::vector<DrawInstance> instances;
  // Scratch space of drawInstances, kept between calls to save allocations.
  std::vector<InstanceData> upload;
  RenderStats stats;

  // The mesh loader copies `assets`, not `dir`, because `dir` has already been moved from by then.
  Impl(std::string dir, std::function<void(const std::string&)> w)
      : assets(std::move(dir)),
        warn(std::move(w)),
        meshes([d = assets](std::string_view name) { return readText(d + "/meshes/" + std::string(name) + ".obj"); }) {
    meshes.warn = warn;
  }

  ~Impl() {
    for (auto& m : gpuMeshes) releaseMesh(m);
    for (auto& [k, t] : terrains) releaseTerrain(t);
    glDeleteVertexArrays(1, &emptyVao);
    glDeleteTextures(1, &detailTex);
    glDeleteFramebuffers(1, &sceneFbo);
    glDeleteTextures(1, &sceneColor);
    glDeleteRenderbuffers(1, &sceneDepth);
    glDeleteFramebuffers(1, &shadowFbo);
    glDeleteTextures(1, &shadowTex);
  }

  // Uploads a mesh on its first use and returns the cached copy afterwards. The id must not be
  // negative, and the reference holds only until a later call grows the vector.
  GpuMesh& gpuMesh(int id) {
    if (static_cast<int>(gpuMeshes.size()) <= id) gpuMeshes.resize(static_cast<std::size_t>(id) + 1);
    GpuMesh& g = gpuMeshes[static_cast<std::size_t>(id)];
    // Growing for id 5 makes six slots; those not used yet keep a vao of 0 and are filled when
    // their own id is asked for.
    if (g.vao) return g;
    const MeshData& m = meshes.mesh(id);
    glGenVertexArrays(1, &g.vao);
    glBindVertexArray(g.vao);
    glGenBuffers(1, &g.vbo);
    glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(m.vertices.size() * sizeof(MeshVertex)), m.vertices.data(),
                 GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(MeshVertex),
                          reinterpret_cast<void*>(offsetof(MeshVertex, position)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(MeshVertex),
                          reinterpret_cast<void*>(offsetof(MeshVertex, normal)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, sizeof(MeshVertex),
                          reinterpret_cast<void*>(offsetof(MeshVertex, color)));
    glGenBuffers(1, &g.ibo);
    // The index buffer binding is stored in the vertex array, so it has to be made while g.vao is
    // bound and left in place until that is unbound.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ibo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(m.indices.size() * sizeof(std::uint32_t)),
                 m.indices.data(), GL_STATIC_DRAW);
    g.indexCount = static_cast<GLsizei>(m.indices.size());
    glGenBuffers(1, &g.instances);
    glBindBuffer(GL_ARRAY_BUFFER, g.instances);
    // A matrix does not fit one attribute, so it takes locations 3 to 6 with four floats each, at
    // byte offsets 0, 16, 32 and 48.
    for (int c = 0; c < 4; ++c) {
      glEnableVertexAttribArray(static_cast<GLuint>(3 + c));
      glVertexAttribPointer(
          static_cast<GLuint>(3 + c), 4, GL_FLOAT, GL_FALSE, sizeof(InstanceData),
          reinterpret_cast<void*>(offsetof(InstanceData, model) + sizeof(float) * 4 * static_cast<std::size_t>(c)));
      // A divisor of 1 advances the attribute once per instance instead of once per vertex.
      glVertexAttribDivisor(static_cast<GLuint>(3 + c), 1);
    }
    glEnableVertexAttribArray(7);
    glVertexAttribPointer(7, 4, GL_FLOAT, GL_FALSE, sizeof(InstanceData),
                          reinterpret_cast<void*>(offsetof(InstanceData, color)));
    glVertexAttribDivisor(7, 1);
    glBindVertexArray(0);
    return g;
  }

  // Returns the terrain's GPU copy, rebuilding it when the step, position, size, layers or heights
  // differ. Heights are compared in full, so an edit is noticed without a change flag, at the cost
  // of a pass over them on each call.
  GpuTerrain& gpuTerrain(const engine::Terrain& t, int step) {
    GpuTerrain& g = terrains[&t];
    // Marked before the early return, or an unchanged terrain would be dropped at the end of the
    // frame and rebuilt in the next.
    g.seen = true;
    const std::vector<float>& h = t.heights();
    const std::string layers = layerKey(t);
    // The size test comes before memcmp so that it never reads past the shorter array.
    if (g.vao && g.step == step && g.origin == t.transform().position() && g.size == t.size() && g.layers == layers &&
        g.heights.size() == h.size() && std::memcmp(g.heights.data(), h.data(), h.size() * sizeof(float)) == 0)
      return g;
    releaseTerrain(g);
    const TerrainMesh mesh = BuildTerrainMesh(t, step);
    g.heights = h;
    g.origin = t.transform().position();
    g.size = t.size();
    g.step = step;
    g.layers = layers;
    g.chunks = mesh.chunks;
    // A layer's colour is looked up by its texture, then by its name, and at last made from both.
    // Slots without a layer get the grass colour, so all four are defined for the shader; layers
    // past the fourth are ignored.
    for (int i = 0; i < 4; ++i) {
      if (i < static_cast<int>(t.terrainLayers.size())) {
        const auto& l = t.terrainLayers[static_cast<std::size_t>(i)];
        const PaletteEntry* e = palette.Find(l.diffuseTexture);
        if (!e) e = palette.Find(l.name);
        g.layerColor[i] = e ? e->color : Palette::FallbackColor(l.diffuseTexture + l.name);
        g.layerTile[i] = l.tileSize.x > 0 ? l.tileSize.x : 15;
      } else {
        const PaletteEntry* e = palette.Find("grass");
        g.layerColor[i] = e ? e->color : Color{0.35f, 0.5f, 0.24f, 1};
      }
    }
    glGenVertexArrays(1, &g.vao);
    glBindVertexArray(g.vao);
    glGenBuffers(1, &g.vbo);
    glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh.vertices.size() * sizeof(TerrainVertex)),
                 mesh.vertices.data(), GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(TerrainVertex),
                          reinterpret_cast<void*>(offsetof(TerrainVertex, position)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(TerrainVertex),
                          reinterpret_cast<void*>(offsetof(TerrainVertex, normal)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, sizeof(TerrainVertex),
                          reinterpret_cast<void*>(offsetof(TerrainVertex, weights)));
    glGenBuffers(1, &g.ibo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ibo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh.indices.size() * sizeof(std::uint32_t)),
                 mesh.indices.data(), GL_STATIC_DRAW);
    glBindVertexArray(0);
    return g;
  }

  // Creates the names once and reallocates the storage only when the size changes. An early return
  // leaves the current framebuffer bound, so callers have to bind their target themselves.
  void ensureSceneTarget(int w, int h) {
    if (sceneFbo && sceneW == w && sceneH == h) return;
    if (!sceneFbo) {
      glGenFramebuffers(1, &sceneFbo);
      glGenTextures(1, &sceneColor);
      glGenRenderbuffers(1, &sceneDepth);
    }
    glBindTexture(GL_TEXTURE_2D, sceneColor);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // The default minifying filter expects mipmaps; without this setting the texture would be
    // incomplete and could not be sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindRenderbuffer(GL_RENDERBUFFER, sceneDepth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, sceneFbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, sceneColor, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, sceneDepth);
    sceneW = w;
    sceneH = h;
  }

  // Like ensureSceneTarget, but with a depth texture as the only attachment.
  void ensureShadowTarget(int size) {
    if (shadowFbo && shadowSize == size) return;
    if (!shadowFbo) {
      glGenFramebuffers(1, &shadowFbo);
      glGenTextures(1, &shadowTex);
    }
    glBindTexture(GL_TEXTURE_2D, shadowTex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, size, size, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // With comparison on, a shadow sampler returns the result of "reference <= stored depth"
    // rather than the depth, and linear filtering can blend neighbouring results.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    glBindFramebuffer(GL_FRAMEBUFFER, shadowFbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, shadowTex, 0);
    // Nothing is attached for colour, so drawing to and reading from it are turned off. This is
    // state of the framebuffer object and needs setting only once.
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
    shadowSize = size;
  }

  // Draws the instances grouped by mesh (they are sorted by mesh first).
  void drawInstances(const std::vector<DrawInstance>& list, bool onlyXray) {
    // Each round takes the run i..j of one mesh and draws it with one call: meshes 2, 2, 5 give
    // two calls, with two instances and one. An unsorted list would draw the same instances with
    // more calls.
    std::size_t i = 0;
    while (i < list.size()) {
      const int mesh = list[i].mesh;
      upload.clear();
      std::size_t j = i;
      for (; j < list.size() && list[j].mesh == mesh; ++j) {
        if (onlyXray && !list[j].xray) continue;
        InstanceData d;
        std::memcpy(d.model, list[j].model.m, sizeof d.model);
        const Color& c = list[j].color;
        d.color[0] = c.r;
        d.color[1] = c.g;
        d.color[2] = c.b;
        d.color[3] = c.a;
        upload.push_back(d);
      }
      // Has to come before the `continue`: a run with no x-ray instance uploads nothing, and the
      // loop would otherwise stay on it forever.
      i = j;
      if (upload.empty()) continue;
      GpuMesh& g = gpuMesh(mesh);
      glBindVertexArray(g.vao);
      glBindBuffer(GL_ARRAY_BUFFER, g.instances);
      const std::size_t bytes = upload.size() * sizeof(InstanceData);
      // Grows at least twofold so that a slowly rising count does not reallocate each time: 50
      // instances (4000 bytes) in a buffer of 3200 bytes make it 6400.
      if (bytes > g.instanceCapacity) {
        g.instanceCapacity = std::max(bytes, g.instanceCapacity * 2);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(g.instanceCapacity), nullptr, GL_STREAM_DRAW);
      } else {
        // The same mesh may be drawn several times a frame, for shadows, colour and x-ray. Fresh
        // storage lets the driver keep the old data for draws still pending instead of waiting for
        // them.
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(g.instanceCapacity), nullptr, GL_STREAM_DRAW);  // orphan
      }
      glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), upload.data());
      glDrawElementsInstanced(GL_TRIANGLES, g.indexCount, GL_UNSIGNED_INT, nullptr,
                              static_cast<GLsizei>(upload.size()));
      stats.drawCalls++;
      stats.triangles += static_cast<std::int64_t>(g.indexCount / 3) * static_cast<std::int64_t>(upload.size());
    }
    glBindVertexArray(0);
  }

  // Draws the chunks that touch the frustum and come within `reach` of `eye`. A null frustum skips
  // the first test. The caller has to set the program and its uniforms before.
  void drawTerrain(GpuTerrain& g, const Frustum* frustum, Vector3 eye, float reach) {
    glBindVertexArray(g.vao);
    for (const TerrainChunk& c : g.chunks) {
      if (frustum && !frustum->IntersectsBox(c.bounds.min, c.bounds.max)) continue;
      // Clamping the eye to the box gives the box's closest point, which is the eye itself when it
      // is inside. For a box from x 0 to 10 and an eye at x 14, level with it, the distance is 4.
      const Vector3 nearest = Vector3::Max(c.bounds.min, Vector3::Min(eye, c.bounds.max));
      if (Vector3::Distance(nearest, eye) > reach) continue;
      // GL takes the start as a byte offset into the index buffer: first index 300 becomes 1200.
      glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(c.indexCount), GL_UNSIGNED_INT,
                     reinterpret_cast<void*>(static_cast<std::uintptr_t>(c.firstIndex) * sizeof(std::uint32_t)));
      stats.drawCalls++;
      stats.triangles += c.indexCount / 3;
    }
    glBindVertexArray(0);
  }

  // Uniforms belong to a program, so this runs for the mesh and the terrain program separately,
  // and again for each camera. It leaves `p` in use, and callers go on to set further uniforms.
  void setLook(GlProgram& p, const WorldLook& look, const ViewSetup& view, const Mat4* shadowMatrix,
               float shadowTexel) {
    p.Use();
    p.Set("uViewProj", view.viewProjection);
    p.Set("uCameraPos", view.position);
    p.Set("uSunDir", look.sun.toLight);
    // Without a sun its colour becomes black and adds no light.
    const float si = look.sun.present ? look.sun.intensity : 0.0f;
    p.Set("uSunColor", Vector3{look.sun.color.r * si, look.sun.color.g * si, look.sun.color.b * si});
    p.SetRgb("uAmbientSky", look.ambientSky);
    p.SetRgb("uAmbientEquator", look.ambientEquator);
    p.SetRgb("uAmbientGround", look.ambientGround);
    p.Set("uFogMode", look.fog ? static_cast<int>(look.fogMode) : 0);
    p.Set("uFogParams", Vector3{look.fogDensity, look.fogStart, look.fogEnd});
    p.SetRgb("uFogColor", look.fogColor);
    const int n = static_cast<int>(look.lights.size());
    p.Set("uLightCount", n);
    // There is room for four lights, so look.lights may hold no more. The arrays are uploaded
    // whole with unused entries at zero, and uLightCount tells how many count.
    float pos[16] = {}, col[16] = {}, dir[12] = {};
    for (int i = 0; i < n; ++i) {
      const LocalLight& l = look.lights[static_cast<std::size_t>(i)];
      pos[i * 4 + 0] = l.position.x, pos[i * 4 + 1] = l.position.y, pos[i * 4 + 2] = l.position.z,
                  pos[i * 4 + 3] = l.range;
      // The fourth component is spare in both arrays: the position carries the range there, the
      // colour the cosine of the cone's half angle.
      col[i * 4 + 0] = l.color.r, col[i * 4 + 1] = l.color.g, col[i * 4 + 2] = l.color.b,
                  col[i * 4 + 3] = l.cosHalfAngle;
      dir[i * 3 + 0] = l.direction.x, dir[i * 3 + 1] = l.direction.y, dir[i * 3 + 2] = l.direction.z;
    }
    glUniform4fv(p.Location("uLightPos"), 4, pos);
    glUniform4fv(p.Location("uLightColor"), 4, col);
    glUniform3fv(p.Location("uLightDir"), 4, dir);
    // Texture unit 1, where Render binds the shadow map.
    p.Set("uShadowMap", 1);
    if (shadowMatrix) {
      p.Set("uShadowMatrix", *shadowMatrix);
      p.Set("uShadowStrength", look.sun.shadowStrength);
      p.Set("uShadowTexel", shadowTexel);
      p.Set("uShadowSoft", look.sun.shadows == engine::LightShadows::Soft ? 1 : 0);
    } else {
      // A strength of 0 stands for no shadows; the other shadow uniforms keep whatever they held.
      p.Set("uShadowStrength", 0.0f);
    }
  }

  // The sun's view over the ground around the camera, drawn into the shadow map.
  Mat4 renderShadows(engine::World& world, const WorldLook& look, const ViewSetup& view, const QualityProfile& q,
                     const std::vector<engine::Terrain*>& terrainList) {
    ensureShadowTarget(q.shadowMapSize);
    const float radius = q.shadowDistance;
    // The covered square is moved ahead of the camera, ignoring its pitch, so that less of the map
    // is spent behind it. A shadow distance of 50 puts the centre 20 in front, at the camera's
    // height.
    Vector3 flat{view.forward.x, 0, view.forward.z};
    const Vector3 center = view.position + flat.normalized() * (radius * 0.4f);
    const Vector3 back = -look.sun.toLight;
    // The up vector must not be parallel to the light's direction, so a sun almost straight
    // overhead uses the forward axis instead.
    const engine::Quaternion rot =
        engine::Quaternion::LookRotation(back, std::fabs(back.y) > 0.99f ? Vector3::forward() : Vector3::up());
    // The light's view is placed at the origin, not at the camera, so a fixed point keeps its
    // light-space coordinates while the camera moves. The snapping below relies on that.
    const Mat4 lightView = ViewMatrix({0, 0, 0}, rot);
    Vector3 c = lightView.TransformPoint(center);
    // Moves the centre in whole texels, or shadow edges would crawl as the camera moves. With
    // radius 50 and a map of 2048 a texel is 100 / 2048, about 0.049, and x = 10.03 snaps down to
    // about 10.01.
    const float texel = 2 * radius / static_cast<float>(q.shadowMapSize);
    c.x = std::floor(c.x / texel) * texel;
    c.y = std::floor(c.y / texel) * texel;
    // The range reaches far to both sides of the centre, 400 for a radius of 50, so that casters
    // high up towards the sun are kept.
    const float depth = radius * 4 + 200;
    const Mat4 lightVp =
        Ortho(c.x - radius, c.x + radius, c.y - radius, c.y + radius, c.z - depth, c.z + depth) * lightView;

    glBindFramebuffer(GL_FRAMEBUFFER, shadowFbo);
    glViewport(0, 0, q.shadowMapSize, q.shadowMapSize);
    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);  // thin things (leaves, walls seen edge-on) cast from both sides
    glEnable(GL_POLYGON_OFFSET_FILL);
    // Pushes the stored depth slightly away from the light, so that lit surfaces do not shadow
    // themselves.
    glPolygonOffset(1.5f, 2.0f);
    shadow.Use();
    shadow.Set("uLightViewProj", lightVp);
    shadow.Set("uInstanced", 0);
    // No frustum is passed, because ground outside the picture can still cast a shadow into it.
    // The reach of 1.5 radii takes in the square's corners, which lie about 1.41 radii from its
    // centre.
    for (auto* t : terrainList) drawTerrain(gpuTerrain(*t, q.terrainStep), nullptr, center, radius * 1.5f);
    shadow.Set("uInstanced", 1);
    std::vector<DrawInstance> casters;
    collector.CollectNear(world, center, radius * 1.5f, view.cullingMask, casters);
    // Only grouping by mesh matters here, so unlike in Render distance is not compared.
    std::stable_sort(casters.begin(), casters.end(),
                     [](const DrawInstance& a, const DrawInstance& b) { return a.mesh < b.mesh; });
    drawInstances(casters, false);
    // Puts back the state the colour pass needs. The framebuffer and viewport stay on the shadow
    // map, so the caller has to bind its target again.
    glDisable(GL_POLYGON_OFFSET_FILL);
    glEnable(GL_CULL_FACE);
    stats.shadows = true;
    return lightVp;
  }

  // `rotation`, `fieldOfView` and `aspect` of the view the sky is seen from.
  void drawSky(const WorldLook& look, engine::Quaternion rotation, float fieldOfView, float aspect) {
    // Half the height of the view at distance 1, by which the camera's axes are scaled: 60 degrees
    // give 0.577, and with an aspect of 2 the half width is 1.155. The clamp keeps the tangent
    // positive and finite.
    const float ty = std::tan(engine::Mathf::Clamp(fieldOfView, 1e-3f, 179.0f) * 0.5f * engine::Mathf::Deg2Rad);
    const float tx = ty * aspect;
    sky.Use();
    sky.Set("uCamRight", (rotation * Vector3::right()) * tx);
    sky.Set("uCamUp", (rotation * Vector3::up()) * ty);
    sky.Set("uCamForward", rotation * Vector3::forward());
    sky.SetRgb("uZenith", look.skyZenith);
    sky.SetRgb("uHorizon", look.skyHorizon);
    sky.SetRgb("uGround", look.skyGround);
    sky.Set("uSunDir", look.sun.toLight);
    // The intensity is capped at 1.5 for the sky only; setLook passes it on uncapped.
    const float si = look.sun.present ? std::min(look.sun.intensity, 1.5f) : 0.0f;
    sky.Set("uSunColor", Vector3{look.sun.color.r * si, look.sun.color.g * si, look.sun.color.b * si});
    // At the far plane, after everything else: only the pixels left empty pass the depth test.
    glDisable(GL_CULL_FACE);
    glDepthMask(GL_FALSE);
    // The triangle reads no vertex buffers, but a core-profile context still wants a vertex array
    // bound.
    glBindVertexArray(emptyVao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
    stats.drawCalls++;
  }
};

WorldRenderer::WorldRenderer(std::string assetsDirectory, std::function<void(const std::string&)> warn)
    : impl_(std::make_unique<Impl>(std::move(assetsDirectory), std::move(warn))) {}

// Defined here because Impl has to be a complete type where its owning pointer is destroyed.
WorldRenderer::~WorldRenderer() = default;

// Counts for the latest Render, which resets them when it starts.
const RenderStats& WorldRenderer::stats() const { return impl_->stats; }

// A shader that fails to load ends the start-up with false, whereas a missing or unreadable
// palette only warns and drawing goes on with fallback colours.
bool WorldRenderer::Init(std::string* error) {
  Impl& r = *impl_;
  const std::string dir = r.assets + "/shaders";
  if (!r.world.Load(dir, "world.vert", "world.frag", error) ||
      !r.terrain.Load(dir, "terrain.vert", "terrain.frag", error) || !r.sky.Load(dir, "sky.vert", "sky.frag", error) ||
      !r.post.Load(dir, "post.vert", "post.frag", error) || !r.shadow.Load(dir, "shadow.vert", "shadow.frag", error))
    return false;
  if (auto text = readText(r.assets + "/render/palette.json")) {
    std::string why;
    if (!r.palette.Load(*text, &why) && r.warn) r.warn("render/palette.json: " + why + "; drawing without a palette");
  } else if (r.warn) {
    r.warn("render/palette.json is missing; drawing without a palette");
  }
  glGenVertexArrays(1, &r.emptyVao);

  // Tiling value noise, 128 x 128 (three octaves on lattices that wrap at the edges), with
  // mipmaps so that distant ground does not shimmer.
  const int n = 128;
  // A repeatable pseudo-random value from 0 to 1 for a lattice point. Coordinates wrap at the
  // period, which is what makes the texture tile: with period 8, 8 becomes 0 and -1 becomes 7. The
  // period is hashed too, so the octaves differ.
  const auto lattice = [](int x, int y, int period) {
    x = ((x % period) + period) % period;
    y = ((y % period) + period) % period;
    std::uint32_t h = static_cast<std::uint32_t>(x) * 0x8da6b343u ^ static_cast<std::uint32_t>(y) * 0xd8163841u ^
                      static_cast<std::uint32_t>(period) * 0x2545f491u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return static_cast<float>(h & 0xffffu) / 65535.0f;
  };
  std::vector<unsigned char> noise(static_cast<std::size_t>(n * n));
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // The octaves weigh 0.5, 0.25 and 0.125; dividing by their sum, 0.875, brings the result
      // back to 0..1.
      float v = 0, amp = 0.5f, total = 0;
      for (int period = 8; period <= 32; period *= 2) {
        // Pixel to lattice position: x = 20 with period 8 gives 1.25, so cell 1 and fraction 0.25,
        // which the smoothing curve turns into about 0.156. The curve is flat at both ends and
        // hides the cell borders.
        const float fx = static_cast<float>(x) * static_cast<float>(period) / n,
                    fy = static_cast<float>(y) * static_cast<float>(period) / n;
        const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
        const float tx = fx - static_cast<float>(ix), ty = fy - static_cast<float>(iy);
        const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
        // Blends along x on the cell's two rows; the sum below then blends the two results along
        // y.
        const float a = lattice(ix, iy, period) + (lattice(ix + 1, iy, period) - lattice(ix, iy, period)) * sx;
        const float b =
            lattice(ix, iy + 1, period) + (lattice(ix + 1, iy + 1, period) - lattice(ix, iy + 1, period)) * sx;
        v += amp * (a + (b - a) * sy);
        total += amp;
        amp *= 0.5f;
      }
      noise[static_cast<std::size_t>(y * n + x)] = static_cast<unsigned char>(std::clamp(v / total, 0.0f, 1.0f) * 255);
    }
  glGenTextures(1, &r.detailTex);
  glBindTexture(GL_TEXTURE_2D, r.detailTex);
  // Rows of one-byte texels are packed without padding, whatever the width. The setting stays in
  // the context for later uploads.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, n, n, 0, GL_RED, GL_UNSIGNED_BYTE, noise.data());
  glGenerateMipmap(GL_TEXTURE_2D);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  return true;
}

namespace {

// Builds the view of a caller-given pose, the counterpart of MakeView for a camera. The far plane
// is cut to the draw distance but kept at least 0.01 beyond the near plane, so the depth range is
// never empty.
ViewSetup overrideView(const ViewOverride& o, float aspect, float drawDistance) {
  ViewSetup v;
  v.position = o.position;
  v.forward = o.rotation * Vector3::forward();
  v.nearPlane = std::max(o.nearPlane, 0.01f);
  v.farPlane = std::max(std::min(o.farPlane, drawDistance), v.nearPlane + 0.01f);
  v.cullingMask = o.cullingMask;
  v.view = ViewMatrix(o.position, o.rotation);
  v.projection = Perspective(o.fieldOfView, aspect, v.nearPlane, v.farPlane);
  v.viewProjection = v.projection * v.view;
  return v;
}

}  // namespace

// With `over` set, that one view is drawn in place of the world's cameras and without screen
// effects. `seconds` only feeds the effects pass.
void WorldRenderer::Render(engine::World& world, int width, int height, float seconds, const ViewOverride* over) {
  Impl& r = *impl_;
  engine::WorldScope scope(world);
  r.stats = {};
  // A window without area would otherwise divide by zero in the aspect and ask for empty targets.
  width = std::max(width, 1);
  height = std::max(height, 1);

  const std::vector<engine::Camera*> cameras = engine::Camera::allCameras();
  auto& levels = engine::QualitySettings::state();
  const QualityProfile q = QualityProfileFor(levels.level, static_cast<int>(levels.names.size()));
  const ScreenEffects fx = over ? ScreenEffects{} : CollectEffects(cameras);
  // The scene may be drawn smaller than the window: width 1280 at scale 0.75 gives 960. An extra
  // target is used only if the size differs or an effect needs the picture as a texture.
  const int sw = std::max(1, static_cast<int>(std::lround(static_cast<float>(width) * q.resolutionScale)));
  const int sh = std::max(1, static_cast<int>(std::lround(static_cast<float>(height) * q.resolutionScale)));
  const bool offscreen = fx.any() || sw != width || sh != height;
  r.stats.sceneWidth = sw;
  r.stats.sceneHeight = sh;

  // Set anew each frame, since Render itself ends with culling and depth testing off.
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glFrontFace(GL_CW);  // see Meshes.h
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);

  if (offscreen) r.ensureSceneTarget(sw, sh);
  // Used twice: at the start, and again after renderShadows has left its own framebuffer and
  // viewport bound.
  const auto bindTarget = [&] {
    glBindFramebuffer(GL_FRAMEBUFFER, offscreen ? r.sceneFbo : 0);
    glViewport(0, 0, offscreen ? sw : width, offscreen ? sh : height);
  };
  bindTarget();
  // No pass will run without a camera, so the target is cleared here or it would keep old
  // contents.
  if (!over && cameras.empty()) {
    glClearColor(0.05f, 0.05f, 0.06f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }

  const std::size_t passes = over ? 1 : cameras.size();
  const float aspect = static_cast<float>(width) / static_cast<float>(height);
  for (std::size_t ci = 0; ci < passes; ++ci) {
    engine::Camera* cam = over ? nullptr : cameras[ci];
    if (cam) engine::Camera::setCurrent(cam);
    const ViewSetup view = cam ? MakeView(*cam, q.drawDistance) : overrideView(*over, aspect, q.drawDistance);
    const WorldLook look = CollectLook(world, view.position);
    const std::vector<engine::Terrain*> terrainList = CollectTerrains(world, view);

    Mat4 shadowMatrix;
    // Only the first pass gets shadows; later cameras draw with texture 0 bound and strength 0.
    const bool shadows = ci == 0 && q.shadowMapSize > 0 && look.sun.present &&
                         look.sun.shadows != engine::LightShadows::None && look.sun.shadowStrength > 0;
    if (shadows) {
      shadowMatrix = r.renderShadows(world, look, view, q, terrainList);
      bindTarget();
    }
    // Unit 0 is made active again because the code that follows binds its textures there.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, shadows ? r.shadowTex : 0);
    glActiveTexture(GL_TEXTURE0);

    // The first camera clears to its background colour when that is opaque (a solid-colour
    // camera: menus, the splash), else it shows the sky.
    const bool solid = cam && ci == 0 && cam->backgroundColor.a > 0;
    if (solid) {
      glClearColor(cam->backgroundColor.r, cam->backgroundColor.g, cam->backgroundColor.b, 1);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    } else {
      // Colour is left alone: on the first pass the sky fills what stays empty, and later cameras
      // draw over the picture so far.
      glClear(GL_DEPTH_BUFFER_BIT);
    }
    const float texel = shadows ? 1.0f / static_cast<float>(q.shadowMapSize) : 0.0f;

    // Near things first, so that the terrain and the sky behind them are not shaded in vain.
    r.instances.clear();
    r.collector.Collect(world, view, r.instances);
    std::stable_sort(r.instances.begin(), r.instances.end(), [&](const DrawInstance& a, const DrawInstance& b) {
      // The mesh has to be the first key, as drawInstances makes one call per run of equal meshes;
      // distance only orders the instances within a run.
      if (a.mesh != b.mesh) return a.mesh < b.mesh;
      return Vector3::Distance(a.center, view.position) < Vector3::Distance(b.center, view.position);
    });
    r.stats.instances += static_cast<int>(r.instances.size());
    r.setLook(r.world, look, view, shadows ? &shadowMatrix : nullptr, texel);
    // The program keeps its uniforms, so the 1 set by an earlier x-ray pass has to be undone.
    r.world.Set("uXray", 0);
    r.drawInstances(r.instances, false);

    const Frustum frustum = Frustum::FromMatrix(view.viewProjection);
    if (!terrainList.empty()) {
      r.setLook(r.terrain, look, view, shadows ? &shadowMatrix : nullptr, texel);
      glActiveTexture(GL_TEXTURE2);
      glBindTexture(GL_TEXTURE_2D, r.detailTex);
      glActiveTexture(GL_TEXTURE0);
      r.terrain.Set("uDetail", 2);
      for (auto* t : terrainList) {
        // If the shadow pass has already fetched this terrain with the same step, this finds the
        // cached copy.
        GpuTerrain& g = r.gpuTerrain(*t, q.terrainStep);
        float colors[12];
        for (int i = 0; i < 4; ++i)
          colors[i * 3] = g.layerColor[i].r, colors[i * 3 + 1] = g.layerColor[i].g,
                     colors[i * 3 + 2] = g.layerColor[i].b;
        glUniform3fv(r.terrain.Location("uLayerColor"), 4, colors);
        glUniform4fv(r.terrain.Location("uLayerTile"), 1, g.layerTile);
        r.drawTerrain(g, &frustum, view.position, view.farPlane);
      }
    }
    if (ci == 0 && !solid) {
      if (cam)
        r.drawSky(look, cam->transform().rotation(), cam->fieldOfView, cam->aspect());
      else
        r.drawSky(look, over->rotation, over->fieldOfView, aspect);
    }

    // Drawn without a depth test so that the instances show through walls, and added to the
    // colours beneath. It has to follow the sky: nothing is written to the depth buffer here, so
    // the sky would paint over it.
    if (view.xray) {
      r.world.Use();
      glDisable(GL_DEPTH_TEST);
      glEnable(GL_BLEND);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE);
      r.world.Set("uXray", 1);
      r.drawInstances(r.instances, true);
      glDisable(GL_BLEND);
      glEnable(GL_DEPTH_TEST);
    }
    r.stats.cameras++;
  }
  if (!over) engine::Camera::setCurrent(nullptr);

  // Forget terrains that were not drawn this frame.
  for (auto it = r.terrains.begin(); it != r.terrains.end();) {
    // The key may point to a terrain that no longer exists, so it is never dereferenced here. A
    // terrain that comes back later is simply built again.
    if (!it->second.seen) {
      releaseTerrain(it->second);
      it = r.terrains.erase(it);
    } else {
      it->second.seen = false;
      ++it;
    }
  }

  if (offscreen && !fx.any()) {
    // Only scaled: the driver's blit is the cheapest way up to the window's size.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, r.sceneFbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, sw, sh, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  } else if (offscreen) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, width, height);
    // The triangle that covers the window must be neither culled nor rejected by depth.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    r.post.Use();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, r.sceneColor);
    r.post.Set("uScene", 0);
    r.post.Set("uTime", seconds);
    r.post.Set("uNightBlend", fx.nightBlend);
    r.post.SetRgb("uNightColor", fx.nightColor);
    r.post.Set("uNightIntensity", fx.nightIntensity);
    r.post.Set("uNightNoise", fx.nightNoise);
    r.post.Set("uCreature", fx.creature ? 1 : 0);
    r.post.SetRgb("uCreatureColor", fx.creatureColor);
    r.post.Set("uCreatureIntensity", fx.creatureIntensity);
    glBindVertexArray(r.emptyVao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    r.stats.drawCalls++;
  }
  // Both are left off on every path, also after a direct draw or a blit, so what is drawn next
  // starts from the same state.
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
}

}  // namespace frontend
