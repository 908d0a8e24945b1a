// Screenshots as PNG files, and the frame-time figures.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "frontend/window/FrameStats.h"
#include "frontend/window/Png.h"

namespace {

namespace fs = std::filesystem;

// Writes a two-row picture to a temporary directory and reads it back, then checks percentiles and
// frame summaries on samples made by hand. FlipRows has to run before WritePng, because the rows
// start bottom first and the file is expected to start at the top.
TEST(Png, RoundTripsWithRowsFromTheTop) {
  const fs::path dir = fs::temp_directory_path() / ("hunt-png-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Rows as glReadPixels gives them (bottom first): the bottom row red, the top row blue.
  frontend::PixelImage img;
  img.width = 3;
  img.height = 2;
  img.rgba = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255};
  frontend::FlipRows(img);
  std::string error;
  const std::string path = (dir / "shot.png").string();
  ASSERT_TRUE(frontend::WritePng(path, img, &error)) << error;
  frontend::PixelImage back;
  ASSERT_TRUE(frontend::ReadPng(path, back, &error)) << error;
  EXPECT_EQ(back.width, 3);
  EXPECT_EQ(back.height, 2);
  // A row is three pixels of four bytes, 12 in all, so index 2 is the blue byte of the first row
  // and index 12 the red byte that opens the second.
  EXPECT_EQ(back.rgba[2], 255);   // the first row read is the top: blue
  EXPECT_EQ(back.rgba[12], 255);  // then red
  EXPECT_EQ(back.rgba, img.rgba);

  // Failures say so and leave nothing behind.
  EXPECT_FALSE(frontend::WritePng((dir / "no" / "such" / "dir.png").string(), img, &error));
  EXPECT_NE(error.find("cannot write"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "no"));
  EXPECT_FALSE(frontend::WritePng((dir / "empty.png").string(), frontend::PixelImage{}, &error));
  EXPECT_FALSE(frontend::ReadPng((dir / "missing.png").string(), back, &error));
  std::ofstream(dir / "bad.png") << "not a png";
  EXPECT_FALSE(frontend::ReadPng((dir / "bad.png").string(), back, &error));
  EXPECT_EQ(back.width, 3) << "a failed read leaves the picture alone";
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().extension(), ".png") << e.path();
  fs::remove_all(dir);
}

TEST(FrameStats, PercentilesByNearestRank) {
  std::vector<double> v;
  // The samples go in from 100 down to 1, so Percentile has to put them in order itself.
  for (int i = 100; i >= 1; --i) v.push_back(i);
  EXPECT_EQ(frontend::Percentile(v, 0.5), 50);
  EXPECT_EQ(frontend::Percentile(v, 0.99), 99);
  EXPECT_EQ(frontend::Percentile(v, 1.0), 100);
  EXPECT_EQ(frontend::Percentile(v, 0.0), 1);
  EXPECT_EQ(frontend::Percentile({7}, 0.99), 7);
  EXPECT_EQ(frontend::Percentile({}, 0.5), 0);

  frontend::FrameStats s;
  // The first argument runs from 0.001 to 0.010 s and comes back in milliseconds: rank 5 of 10 is
  // 5. The steady 0.02 s gives 1 / 0.02 = 50 fps. Summarize(2) sees just 9 and 10, and rank 1 of
  // those is 9.
  for (int i = 0; i < 10; ++i) s.Add(0.001 * (i + 1), 0.02, 0.0005, 0.0005);
  const auto all = s.Summarize(), last = s.Summarize(2);
  EXPECT_NEAR(all.p50, 5, 1e-9);
  EXPECT_NEAR(all.max, 10, 1e-9);
  EXPECT_NEAR(all.fps, 50, 1e-9);
  EXPECT_EQ(last.frames, 2u);
  EXPECT_NEAR(last.p50, 9, 1e-9);
  EXPECT_GT(frontend::ResidentBytes(), 0u);
}

}  // namespace
