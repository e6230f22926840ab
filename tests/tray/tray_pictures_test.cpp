// The constant pictures built from icons/: sizes, the logo's geometry and colours, straight alpha,
// and the window icon against an independent decoder of the icon file (icotool).
#include "shell/icon_data.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace parvela::icons {
namespace {

// The channels are widened to int so that comparisons and failure messages print numbers instead
// of characters.
struct Rgba {
  int r, g, b, a;
};

// Rows are packed with no padding, four bytes per pixel in R, G, B, A order, and x and y must lie
// inside the picture. For example, in a 512-pixel picture, pixel (2, 1) starts at byte (1*512+2)*4
// = 2056.
Rgba pixel(std::span<const std::uint8_t> rgba, int size, int x, int y) {
  const std::uint8_t* p = &rgba[(std::size_t(y) * size + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// The background square of the logo: 512 units, corner radius 120 (scaled to the picture).
// Distance of a pixel's centre outside the curved square, in pixels; negative inside.
double outside_distance(int size, int x, int y) {
  // At size 512 the scale is 1 and the radius is 120 pixels; at size 16 the radius would be 3.75.
  const double scale = size / 512.0, radius = 120 * scale;
  const double px = x + 0.5, py = y + 0.5;
  // Clamping the pixel centre into the square shrunk by the radius on every side gives the nearest
  // point of that inner rectangle. In a corner region this point is the centre of the corner
  // circle.
  const double cx = std::clamp(px, radius, size - radius), cy = std::clamp(py, radius, size - radius);
  const double to_corner = std::hypot(px - cx, py - cy);
  // A positive distance means the pixel lies beyond the inner rectangle, and subtracting the
  // radius gives its distance past the rounded border. For example, pixel (0,0) at size 512 has
  // its centre at (0.5,0.5), nearest point (120,120), hypot about 169.0, so it lies about 49
  // pixels outside.
  if (to_corner > 0) return to_corner - radius;
  // Inside the inner rectangle the nearest border is a straight side, so the result is minus the
  // smallest distance to any side.
  return -std::min({px, py, size - px, size - py});
}

TEST(TrayPicture, IsOpaqueInsideTheCurvedSquareAndTransparentOutside) {
  const auto rgba = tray_icon_rgba();
  // 512 x 512 pixels times 4 bytes is 1048576, so the loops below rely on tray_icon_size being
  // 512.
  ASSERT_EQ(rgba.size(), 1048576u);
  int outside = 0, inside = 0;
  for (int y = 0; y < tray_icon_size; ++y) {
    for (int x = 0; x < tray_icon_size; ++x) {
      const double d = outside_distance(tray_icon_size, x, y);
      const int a = pixel(rgba, tray_icon_size, x, y).a;
      // Pixels within one pixel of the border are left unchecked, because antialiasing may give
      // them any alpha.
      if (d > 1.0) {
        ++outside;
        ASSERT_EQ(a, 0) << "outside the square at " << x << "," << y;
      } else if (d < -1.0) {
        ++inside;
        ASSERT_EQ(a, 255) << "inside the square at " << x << "," << y;
      }
    }
  }
  // Each corner cut away is (1 - pi/4) * 120^2 ~ 3090 pixels, less the 1-pixel band left unchecked
  // along the edge (about 3700 pixels in all).
  EXPECT_GT(outside, 11000);
  // The full square, less four cut corners and a 4000-pixel margin for the unchecked band, gives
  // 262144 - 12360 - 4000 = 245784.
  EXPECT_GT(inside, 512 * 512 - 4 * 3090 - 4000);
}

TEST(TrayPicture, ShowsTheLogoColoursWithStraightAlpha) {
  const auto rgba = tray_icon_rgba();
  struct Spot {
    const char* what;
    int x, y;
    Rgba colour;
  };
  const std::vector<Spot> spots = {
      {"background", 256, 40, {0x05, 0x1b, 0x30, 255}},
      {"background left edge", 2, 256, {0x05, 0x1b, 0x30, 255}},
      {"dock bar", 100, 375, {0x1e, 0x4a, 0x7c, 255}},
      {"first square", 144, 374, {0x00, 0xff, 0x9f, 255}},
      {"fourth square's frame", 332, 372, {0x00, 0xff, 0x9f, 255}},
  };
  // Each spot must carry its colour exactly at full opacity, checked channel by channel so that a
  // failure names the channel.
  for (const auto& s : spots) {
    const Rgba p = pixel(rgba, tray_icon_size, s.x, s.y);
    EXPECT_EQ(p.r, s.colour.r) << s.what;
    EXPECT_EQ(p.g, s.colour.g) << s.what;
    EXPECT_EQ(p.b, s.colour.b) << s.what;
    EXPECT_EQ(p.a, s.colour.a) << s.what;
  }
  // On the curved edge only alpha fades; premultiplied data would darken the colour instead.
  int edge = 0;
  // The diagonal from the top-left corner crosses the rounded corner, where alpha is partial.
  for (int i = 0; i < 120; ++i) {
    const Rgba p = pixel(rgba, tray_icon_size, i, i);
    if (p.a == 0 || p.a == 255) continue;
    ++edge;
    if (p.a < 64) continue;  // too faint to carry its colour exactly after 8-bit rounding
    EXPECT_NEAR(p.r, 0x05, 2) << "at " << i;
    EXPECT_NEAR(p.g, 0x1b, 2) << "at " << i;
    EXPECT_NEAR(p.b, 0x30, 2) << "at " << i;
  }
  // At least one partial pixel must be found, or the colour check above proved nothing.
  EXPECT_GT(edge, 0);
}

// Only size*4 bytes are copied from each row, which drops any rowstride padding and matches the
// packed layout of the built-in pictures. A decode failure or a wrong shape records a failure and
// yields an empty vector.
std::vector<std::uint8_t> decode_png_rgba(const std::filesystem::path& file, int size) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), &error);
  if (!pixbuf) {
    ADD_FAILURE() << file << ": " << (error ? error->message : "not decoded");
    g_clear_error(&error);
    return {};
  }
  std::vector<std::uint8_t> rgba;
  const bool shape_ok = gdk_pixbuf_get_width(pixbuf) == size && gdk_pixbuf_get_height(pixbuf) == size &&
                        gdk_pixbuf_get_n_channels(pixbuf) == 4;
  EXPECT_TRUE(shape_ok) << file;
  if (shape_ok) {
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < size; ++y) rgba.insert(rgba.end(), pixels + y * stride, pixels + y * stride + size * 4);
  }
  g_object_unref(pixbuf);
  return rgba;
}

// Creates a unique directory under TMPDIR, or under /tmp when TMPDIR is unset or empty, and
// removes it with its contents on destruction. If mkdtemp fails, path() stays empty, which the
// test asserts against.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/parvela-tray-XXXXXX";
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps a removal failure from throwing out of the destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(WindowIcon, IsTheSixteenPixelImageOfTheIconFilePixelForPixel) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // Single quotes keep spaces in the paths intact for the shell. Only the 16 x 16, 32-bit image is
  // extracted into the fresh directory.
  const std::string command = std::string("'") + PARVELA_ICOTOOL + "' --extract --width=16 --height=16 --bit-depth=32 --output='" +
                              dir.path().string() + "' '" + PARVELA_ICON_ICO + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<std::filesystem::path> extracted;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) extracted.push_back(entry.path());
  ASSERT_EQ(extracted.size(), 1u) << "the icon file holds exactly one 16 x 16 image";

  const auto expected = decode_png_rgba(extracted.front(), window_icon_size);
  ASSERT_EQ(expected.size(), window_icon_byte_count);
  const auto actual = window_icon_rgba();
  // 16 x 16 pixels times 4 bytes is 1024.
  ASSERT_EQ(actual.size(), 1024u);
  for (std::size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ(int(actual[i]), int(expected[i])) << "pixel " << i / 4 << ", channel " << i % 4;
}

TEST(WindowIcon, HasTransparentCornersAndAnOpaqueMiddle) {
  const auto rgba = window_icon_rgba();
  // The corners lie outside the rounded square, so alpha there must be 0. The centre and the edge
  // midpoints lie inside it, so alpha there must be 255.
  for (auto [x, y] : {std::pair{0, 0}, {15, 0}, {0, 15}, {15, 15}})
    EXPECT_EQ(pixel(rgba, window_icon_size, x, y).a, 0) << x << "," << y;
  for (auto [x, y] : {std::pair{8, 8}, {0, 8}, {8, 0}, {15, 8}})
    EXPECT_EQ(pixel(rgba, window_icon_size, x, y).a, 255) << x << "," << y;
}

}  // namespace
}  // namespace parvela::icons
