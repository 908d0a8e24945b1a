// Terrain heights from a height-field asset (binary greyscale PGM), and the damaged files it
// refuses without touching the terrain.

#include <gtest/gtest.h>

#include "engine/physics/Terrain.h"
#include "tests/support/WorldFixture.h"

namespace {

// Fixture for a terrain that loads its samples from assets registered in the world under a name.
// GetHeight answers in fractions of the terrain's height, 0 to 1, while SampleHeight answers in
// world units.
class HeightmapTest : public hunt::test::WorldTest {
 protected:
  engine::Terrain* terrain() {
    auto* t = engine::GameObject::Create("Ground")->AddComponent<engine::Terrain>();
    t->setSize({30, 10, 30});
    return t;
  }
  /// A PGM with the given header and sample bytes.
  void asset(const std::string& name, const std::string& header, std::vector<unsigned char> samples) {
    // The iterator pair keeps zero samples; a plain C string would end at the first 0x00 byte.
    world().resources().Register(name, header + std::string(samples.begin(), samples.end()));
  }
};

TEST_F(HeightmapTest, SamplesBecomeHeightsRowByRowAlongZ) {
  // Two bytes per sample, high byte first: 0x80 0x00 is 32768 / 65535, about 0.5, and 0x40 0x00
  // about 0.25. The second row holds these two, so they belong to z 1.
  asset("h16", "P5\n# comment\n2 2\n65535\n", {0x00, 0x00, 0xff, 0xff, 0x80, 0x00, 0x40, 0x00});
  // A header on one line, split by spaces, must parse too. Sample 1 is 51 / 255 = 0.2 at (1, 0),
  // and sample 1 * 3 + 2 = 5 is 255 at (2, 1).
  asset("h8", "P5 3 3 255\n", {0, 51, 102, 153, 204, 255, 0, 0, 255});
  engine::Terrain* t = terrain();
  std::string error;
  ASSERT_TRUE(t->LoadHeightmap("h16", &error)) << error;
  EXPECT_EQ(t->heightmap(), "h16");
  EXPECT_EQ(t->heightmapResolution(), 2);
  EXPECT_FLOAT_EQ(t->GetHeight(0, 0), 0.0f);
  EXPECT_FLOAT_EQ(t->GetHeight(1, 0), 1.0f);
  EXPECT_NEAR(t->GetHeight(0, 1), 0.5f, 1e-4f);
  EXPECT_NEAR(t->SampleHeight({30, 0, 30}), 0.25f * 10, 1e-3f);  // the far corner: x 1, z 1
  ASSERT_TRUE(t->LoadHeightmap("h8", &error)) << error;
  EXPECT_EQ(t->heightmapResolution(), 3);
  EXPECT_NEAR(t->GetHeight(2, 1), 1.0f, 1e-6f);
  EXPECT_NEAR(t->GetHeight(1, 0), 0.2f, 1e-6f);
}

TEST_F(HeightmapTest, DamagedFilesAreRefusedAndChangeNothing) {
  struct Case {
    const char* header;
    std::vector<unsigned char> samples;
    const char* error;
  };
  // Each entry breaks one rule. The five-byte case needs 2 * 2 * 2 = 8 bytes at 16 bits, and the
  // huge size is reported as a damaged header, not as a wrong N.
  const std::vector<Case> cases = {
      {"P2\n2 2\n255\n", {1, 2, 3, 4}, "not a binary PGM (P5) file"},
      {"P5\n2 3\n255\n", {1, 2, 3, 4, 5, 6}, "needs N x N samples with N in 2..4097"},
      {"P5\n2 2\n0\n", {1, 2, 3, 4}, "damaged header"},
      {"P5\n2 x\n255\n", {1, 2, 3, 4}, "damaged header"},
      {"P5\n2 2\n65535\n", {1, 2, 3, 4, 5}, "fewer samples than the header says"},
      {"P5\n99999999 99999999\n255\n", {}, "damaged header"},
  };
  engine::Terrain* t = terrain();
  // The last sample, 40, sits at (1, 1), so reading 40 / 255 there later shows that these heights
  // survived.
  asset("good", "P5 2 2 255\n", {10, 20, 30, 40});
  ASSERT_TRUE(t->LoadHeightmap("good"));
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "bad" + std::to_string(n++);
    asset(name, c.header, c.samples);
    // Declared inside the loop so that a message left by the previous case cannot satisfy this
    // one.
    std::string error;
    EXPECT_FALSE(t->LoadHeightmap(name, &error)) << c.error;
    EXPECT_EQ(error, "height field \"" + name + "\": " + c.error);
    EXPECT_EQ(t->heightmap(), "good");
    EXPECT_NEAR(t->GetHeight(1, 1), 40 / 255.0f, 1e-6f);
  }
  std::string error;
  EXPECT_FALSE(t->LoadHeightmap("missing", &error));
  EXPECT_EQ(error, "height field \"missing\": no such asset");
}

}  // namespace
