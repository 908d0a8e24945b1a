// Meshes the renderer draws: closed and wound outwards, faces towards the camera clockwise on
// the screen (what glFrontFace(GL_CW) keeps), OBJ reading, and the terrain's triangles and paint
// layer weights.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/physics/Terrain.h"
#include "engine/render/Camera.h"
#include "frontend/window/Meshes.h"
#include "tests/support/WorldFixture.h"

namespace {

using engine::Vector3;
using frontend::MeshData;

// Judges meshes by arithmetic instead of drawing them: signed volumes, cross products and
// projected areas show which way the triangles are wound. The helpers turn raw vertex arrays into
// vectors, and the volume sum serves both the built-in shapes and the rock read from disk. The
// later tests feed small texts to ParseObj, single ground samples to TerrainLayerWeights and a
// sloping height field to BuildTerrainMesh. Index lists are read in threes, one triangle at a
// time.
Vector3 P(const frontend::MeshVertex& v) { return {v.position[0], v.position[1], v.position[2]}; }
Vector3 N(const frontend::MeshVertex& v) { return {v.normal[0], v.normal[1], v.normal[2]}; }

// Signed volume by the divergence theorem: positive only if every triangle is wound outwards
// and the surface is closed.
double signedVolume(const MeshData& m) {
  double v = 0;
  for (std::size_t i = 0; i + 2 < m.indices.size(); i += 3) {
    const Vector3 a = P(m.vertices[m.indices[i]]), b = P(m.vertices[m.indices[i + 1]]),
                  c = P(m.vertices[m.indices[i + 2]]);
    // A triangle and the origin span a tetrahedron of volume a . (b x c) / 6; corners (1,0,0),
    // (0,1,0), (0,0,1) give 1/6. Triangles facing away from the origin add and those facing it
    // subtract, so on a closed surface the sum is the enclosed volume wherever the origin lies.
    // Inward winding gives the same size with a minus sign.
    v += Vector3::Dot(a, Vector3::Cross(b, c)) / 6.0;
  }
  return v;
}

TEST(UnitMeshes, AreClosedWoundOutwardsAndNearTheirShape) {
  struct Case {
    const char* name;
    MeshData mesh;
    double volume;     // of the exact shape
    double tolerance;  // relative: the tessellation is a little smaller
  };
  const double pi = 3.14159265358979;
  // The volumes are those of a sphere of radius 1, a box 2 on a side and a cylinder of radius 1
  // and height 2. Flat faces lose nothing to tessellation, so the box gets almost no tolerance.
  const Case cases[] = {
      {"sphere", frontend::UnitSphere(), 4.0 / 3.0 * pi, 0.12},
      {"box", frontend::UnitBox(), 8.0, 1e-6},
      {"cylinder", frontend::UnitCylinder(), 2.0 * pi, 0.05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.mesh.indices.size() % 3, 0u);
    EXPECT_NEAR(signedVolume(c.mesh), c.volume, c.volume * c.tolerance);
    for (std::size_t i = 0; i + 2 < c.mesh.indices.size(); i += 3) {
      const auto& a = c.mesh.vertices[c.mesh.indices[i]];
      const Vector3 cross = Vector3::Cross(P(c.mesh.vertices[c.mesh.indices[i + 1]]) - P(a),
                                           P(c.mesh.vertices[c.mesh.indices[i + 2]]) - P(a));
      // The volume alone could hide a small reversed triangle within its tolerance, so the winding
      // is also checked one triangle at a time. The strict comparison refuses triangles without
      // area too.
      ASSERT_GT(Vector3::Dot(cross, N(a)), 0) << "triangle " << i / 3 << " is wound against its normal";
    }
  }
}

class FacingTest : public hunt::test::WorldTest {};

TEST_F(FacingTest, FacesTowardsTheCameraRunClockwiseOnTheScreen) {
  world().application().screenWidth = 800;
  world().application().screenHeight = 600;
  auto* g = engine::GameObject::Create("Cam");
  auto* cam = g->AddComponent<engine::Camera>();
  // The eye is above the top of the box and in front of it, but x 0.7 stays within its sides, so
  // two sides face it, of at least two triangles each.
  g->transform().setPosition({0.7f, 1.3f, -6});
  g->transform().LookAt({0, 0, 0});
  const MeshData box = frontend::UnitBox();
  int facing = 0;
  for (std::size_t i = 0; i + 2 < box.indices.size(); i += 3) {
    Vector3 s[3], w[3];
    for (int k = 0; k < 3; ++k) {
      w[k] = P(box.vertices[box.indices[i + k]]);
      s[k] = cam->WorldToScreenPoint(w[k]);
    }
    const Vector3 normal = N(box.vertices[box.indices[i]]);
    // Positive when the camera is on the outer side of the face's plane. Any corner of the
    // triangle would do, since all three lie in that plane.
    const float towards = Vector3::Dot(normal, g->transform().position() - w[0]);
    // Twice the signed area, negative for clockwise: (0,0), (0,1), (1,0) gives 0 * 0 - 1 * 1 = -1.
    const float area = (s[1].x - s[0].x) * (s[2].y - s[0].y) - (s[1].y - s[0].y) * (s[2].x - s[0].x);  // y up
    if (towards > 0) {
      ++facing;
      EXPECT_LT(area, 0) << "a face towards the camera must run clockwise";
    } else {
      // Seen from behind, the same winding runs the other way round.
      EXPECT_GT(area, 0);
    }
  }
  EXPECT_GE(facing, 4);  // at least two sides of the box are seen
}

TEST(ObjMesh, ReadsWhatTheAssetsUse) {
  MeshData m;
  std::string error;
  ASSERT_TRUE(
      frontend::ParseObj("# quad with a colour, then a triangle by negative indices\n"
                         "v 0 0 0 1 0 0\nv 1 0 0 1 0 0\nv 1 1 0\nv 0 1 0\n"
                         "vn 0 0 -2\n"
                         "f 1//1 2//1 3//1 4//1\n"
                         "f -4 -3 -1\n",
                         m, &error))
      << error;
  // Negative indices count back from the last vertex read: with four vertices, -4 -3 -1 are the
  // first, second and fourth.
  ASSERT_EQ(m.indices.size(), 9u);               // the quad as a fan of two, then one
  EXPECT_FLOAT_EQ(m.vertices[0].normal[2], -1);  // given normals are normalized
  EXPECT_FLOAT_EQ(m.vertices[0].color[1], 0);    // the vertex colour
  // Vertex 6 is the triangle's last corner, the fourth position, which has no colour. The quad's
  // four corners come first, and the triangle gets three of its own because its normal differs.
  EXPECT_FLOAT_EQ(m.vertices[6].color[1], 1);    // white without one
  EXPECT_FLOAT_EQ(m.vertices[6].normal[2], 1);   // a flat normal from the winding
}

TEST(ObjMesh, RefusesMalformedLinesWithTheirNumber) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Indices start at 1, so 0 is refused just as 3 is when two vertices have been read. A text
  // without faces fails even though none of its lines is malformed.
  const Case cases[] = {
      {"v 0 0 0\nv 1 0 0\nf 1 2 3\n", "line 3: bad vertex index '3'"},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n", "line 4: bad vertex index '0'"},
      {"v 0 0 0\nv 1 0 0\nf 1 2\n", "line 3: a face needs three corners"},
      {"v 0 zero 0\n", "line 1: bad number 'zero'"},
      {"v 0 0\n", "line 1: a vertex needs three numbers (six with a colour)"},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1//4 2 3\n", "line 4: bad normal index '1//4'"},
      {"# nothing\n", "line 1: no faces"},
  };
  for (const Case& c : cases) {
    MeshData m;
    std::string error;
    EXPECT_FALSE(frontend::ParseObj(c.text, m, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

std::string shippedMesh(const char* name) {
  // A file that can't be opened gives an empty string here, so the failure shows up in the
  // caller's ParseObj check.
  std::ifstream in(std::filesystem::path(HUNT_SOURCE_ASSETS_DIR) / "meshes" / (std::string(name) + ".obj"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ObjMesh, TheShippedMeshesRead) {
  for (const char* name : {"tree", "rock"}) {
    MeshData m;
    std::string error;
    EXPECT_TRUE(frontend::ParseObj(shippedMesh(name), m, &error)) << name << ": " << error;
    EXPECT_GT(m.bounds().size().y, 0.5f) << name;
  }
  // The rock is closed, so its winding shows in its volume.
  MeshData rock;
  ASSERT_TRUE(frontend::ParseObj(shippedMesh("rock"), rock, nullptr));
  EXPECT_GT(signedVolume(rock), 1.0);
}

TEST(TerrainLayers, WeightsFollowSlopeHeightAndPatches) {
  struct Case {
    int layers;
    float slope, height, patch;
    int dominant;  // the layer with the most weight
  };
  // The four-layer rows after the base raise one input at a time, so each shows which input brings
  // its layer forward.
  const Case cases[] = {
      {1, 0.5f, 1.0f, 1.0f, 0},  // one layer covers everything
      {4, 0.0f, 0.1f, 0.1f, 0},  // flat, low, outside patches: the base
      {4, 0.0f, 0.1f, 0.9f, 1},  // a patch
      {4, 0.3f, 0.1f, 0.1f, 2},  // steep
      {4, 0.0f, 1.0f, 0.1f, 3},  // high
      {2, 0.3f, 1.0f, 0.1f, 0},  // two layers: slope and height have no layer, only patches do
      {2, 0.0f, 0.1f, 0.9f, 1},
  };
  for (const Case& c : cases) {
    // Left unset on purpose of the check below: TerrainLayerWeights has to fill all four entries,
    // including those of layers that don't exist.
    float w[4];
    frontend::TerrainLayerWeights(c.layers, c.slope, c.height, c.patch, w);
    EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1.0f, 1e-5f);
    int best = 0;
    for (int k = 1; k < 4; ++k)
      if (w[k] > w[best]) best = k;
    EXPECT_EQ(best, c.dominant) << "layers " << c.layers << " slope " << c.slope << " height " << c.height;
    for (int k = c.layers; k < 4; ++k) EXPECT_EQ(w[k], 0.0f) << "a missing layer " << k << " got weight";
  }
}

class TerrainMeshTest : public hunt::test::WorldTest {};

TEST_F(TerrainMeshTest, FollowsTheHeightFieldWithEveryEdgeAndUpwardFaces) {
  auto* g = engine::GameObject::Create("Ground");
  g->transform().setPosition({-10, 2, 5});
  auto* t = g->AddComponent<engine::Terrain>();
  t->setSize({40, 10, 20});
  const int n = 9;
  std::vector<float> h(n * n);
  // Heights are stored row by row along x, and rise evenly from 0 at sample (0, 0) to 0.05 * 16 =
  // 0.8 at (8, 8).
  for (int z = 0; z < n; ++z)
    for (int x = 0; x < n; ++x) h[z * n + x] = 0.05f * static_cast<float>(x + z);
  ASSERT_TRUE(t->SetHeights(n, h));

  for (int step : {1, 3}) {
    SCOPED_TRACE(step);
    const frontend::TerrainMesh mesh = frontend::BuildTerrainMesh(*t, step, 2);
    // With step 3 the last interval is shorter, 6 to 8; without that extra sample the mesh would
    // stop before the terrain's edge.
    const int g1 = step == 1 ? 9 : 4;  // samples 0, 3, 6 and the last, 8
    ASSERT_EQ(mesh.vertices.size(), static_cast<std::size_t>(g1 * g1));
    const auto& last = mesh.vertices.back();  // sample (8, 8): the far corner
    // Positions include the object's own: -10 + 40 = 30 along x, and 5 + 20 = 25 along z.
    EXPECT_FLOAT_EQ(last.position[0], 30);
    EXPECT_FLOAT_EQ(last.position[2], 25);
    EXPECT_NEAR(last.position[1], 2 + 0.8f * 10, 1e-4f);
    std::size_t indices = 0;
    for (const auto& c : mesh.chunks) {
      indices += c.indexCount;
      for (std::uint32_t i = c.firstIndex; i < c.firstIndex + c.indexCount; ++i) {
        const auto& v = mesh.vertices[mesh.indices[i]];
        // A chunk's bounds must hold every vertex its index range uses, or culling by them could
        // drop triangles that are in view.
        ASSERT_TRUE(c.bounds.Contains({v.position[0], v.position[1], v.position[2]}));
      }
    }
    EXPECT_EQ(indices, mesh.indices.size());
    // Two triangles, six indices, for each cell: 8 * 8 * 6 = 384 at step 1 and 3 * 3 * 6 = 54 at
    // step 3.
    EXPECT_EQ(indices, static_cast<std::size_t>((g1 - 1) * (g1 - 1) * 6));
    for (std::size_t i = 0; i < mesh.indices.size(); i += 3) {
      const auto& a = mesh.vertices[mesh.indices[i]];
      const auto& b = mesh.vertices[mesh.indices[i + 1]];
      const auto& c = mesh.vertices[mesh.indices[i + 2]];
      const Vector3 pa{a.position[0], a.position[1], a.position[2]};
      const Vector3 cross = Vector3::Cross(Vector3{b.position[0], b.position[1], b.position[2]} - pa,
                                           Vector3{c.position[0], c.position[1], c.position[2]} - pa);
      // The y part is twice the triangle's area seen from above, so a triangle with no area on the
      // ground plane fails as well.
      ASSERT_GT(cross.y, 0) << "triangle " << i / 3 << " faces down";
    }
  }
}

}  // namespace
