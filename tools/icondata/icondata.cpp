// Build-time generator: turns the committed icon rasters into a C++ source holding the tray picture
// (icons/icon.png, 512 x 512) and the default window icon (the 16 x 16 image of icons/icon.ico) as
// straight-alpha RGBA constants.
//
//   parvela-icondata ICON_PNG ICON_ICO OUTPUT_CPP
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "shell/icon_data.h"
#include "platform/result.h"

namespace {

using parvela::fail;
using parvela::Result;
using Bytes = std::vector<std::uint8_t>;

Result<Bytes> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open " + path);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("cannot read " + path);
  return bytes;
}

struct PixbufUnref {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};

// PNG → RGBA rows without padding. gdk-pixbuf keeps alpha straight, as the tray wants it.
Result<Bytes> decode_png(const std::string& path, int size) {
  GError* error = nullptr;
  std::unique_ptr<GdkPixbuf, PixbufUnref> pixbuf(gdk_pixbuf_new_from_file(path.c_str(), &error));
  if (!pixbuf) {
    std::string text = path + ": " + (error ? error->message : "cannot be decoded");
    g_clear_error(&error);
    return fail(text);
  }
  GdkPixbuf* p = pixbuf.get();
  if (gdk_pixbuf_get_width(p) != size || gdk_pixbuf_get_height(p) != size)
    return fail(path + ": expected " + std::to_string(size) + " x " + std::to_string(size) + " pixels");
  if (gdk_pixbuf_get_colorspace(p) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(p) != 8 ||
      !gdk_pixbuf_get_has_alpha(p) || gdk_pixbuf_get_n_channels(p) != 4)
    return fail(path + ": expected 8-bit RGBA with an alpha channel");
  const int stride = gdk_pixbuf_get_rowstride(p);
  const guint8* pixels = gdk_pixbuf_read_pixels(p);
  Bytes rgba;
  rgba.reserve(std::size_t(size) * size * 4);
  for (int y = 0; y < size; ++y)
    rgba.insert(rgba.end(), pixels + std::size_t(y) * stride, pixels + std::size_t(y) * stride + size * 4);
  return rgba;
}

std::uint32_t le16(const Bytes& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}

// The size x size image of an icon file, stored as a 32-bit bitmap with mask (how make-icons.sh
// writes every image below 256), as RGBA rows from the top.
Result<Bytes> decode_ico_image(const std::string& path, const Bytes& ico, int size) {
  if (ico.size() < 6 || le16(ico, 0) != 0 || le16(ico, 2) != 1) return fail(path + ": not an icon file");
  const std::size_t count = le16(ico, 4);
  if (ico.size() < 6 + 16 * count) return fail(path + ": icon directory cut short");
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * i;
    const int width = ico[entry] ? ico[entry] : 256;
    const int height = ico[entry + 1] ? ico[entry + 1] : 256;
    if (width != size || height != size) continue;
    const std::size_t length = le32(ico, entry + 8);
    const std::size_t offset = le32(ico, entry + 12);
    if (offset > ico.size() || length > ico.size() - offset) return fail(path + ": image outside the file");
    const std::size_t header = offset;
    if (length < 40 || le32(ico, header) != 40) continue;  // a PNG image or an unknown header
    const auto bmp_width = std::int32_t(le32(ico, header + 4));
    const auto bmp_height = std::int32_t(le32(ico, header + 8));
    const std::uint32_t bits = le16(ico, header + 14);
    const std::uint32_t compression = le32(ico, header + 16);
    if (bmp_width != size || bmp_height != 2 * size || bits != 32 || compression != 0)
      return fail(path + ": the " + std::to_string(size) + " x " + std::to_string(size) +
                  " image is not a 32-bit bitmap with mask");
    const std::size_t row = std::size_t(size) * 4;
    const std::size_t mask_row = ((std::size_t(size) + 31) / 32) * 4;
    const std::size_t colors = header + 40;
    const std::size_t mask = colors + row * size;
    if (40 + row * size + mask_row * size > length) return fail(path + ": bitmap cut short");

    Bytes rgba(row * size);
    bool any_alpha = false;
    for (int y = 0; y < size; ++y) {
      const std::size_t src = colors + row * (size - 1 - y);  // bitmaps store the bottom row first
      for (int x = 0; x < size; ++x) {
        const std::uint8_t* bgra = &ico[src + std::size_t(x) * 4];
        std::uint8_t* out = &rgba[row * y + std::size_t(x) * 4];
        out[0] = bgra[2];
        out[1] = bgra[1];
        out[2] = bgra[0];
        out[3] = bgra[3];
        any_alpha = any_alpha || bgra[3] != 0;
      }
    }
    // A 32-bit image whose alpha is all zero takes its transparency from the mask, as Windows does.
    if (!any_alpha) {
      for (int y = 0; y < size; ++y) {
        const std::size_t src = mask + mask_row * (size - 1 - y);
        for (int x = 0; x < size; ++x) {
          const bool transparent = ico[src + x / 8] & (0x80 >> (x % 8));
          rgba[row * y + std::size_t(x) * 4 + 3] = transparent ? 0 : 255;
        }
      }
    }
    return rgba;
  }
  return fail(path + ": no " + std::to_string(size) + " x " + std::to_string(size) + " bitmap image");
}

// One string literal per line; every byte that is not plain printable text becomes a three-digit
// octal escape, so no escape can swallow the character after it.
void write_literal(std::string& out, const Bytes& bytes) {
  constexpr std::size_t per_line = 96;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % per_line == 0) out += i ? "\"\n    \"" : "    \"";
    const std::uint8_t c = bytes[i];
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += char(c);
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    }
  }
  out += "\"";
}

std::string source_for(const Bytes& tray, const Bytes& window) {
  std::string out =
      "// Generated by tools/icondata from icons/icon.png and icons/icon.ico. Do not edit.\n"
      "#include \"shell/icon_data.h\"\n\n"
      "namespace parvela::icons {\nnamespace {\n\n"
      "// One byte more than the picture: the literal's terminating zero.\n";
  out += "const std::uint8_t tray_icon_bytes[tray_icon_byte_count + 1] =\n";
  write_literal(out, tray);
  out += ";\n\nconst std::uint8_t window_icon_bytes[window_icon_byte_count + 1] =\n";
  write_literal(out, window);
  out +=
      ";\n\n}  // namespace\n\n"
      "std::span<const std::uint8_t, tray_icon_byte_count> tray_icon_rgba() {\n"
      "  return std::span<const std::uint8_t, tray_icon_byte_count>(tray_icon_bytes, tray_icon_byte_count);\n"
      "}\n\n"
      "std::span<const std::uint8_t, window_icon_byte_count> window_icon_rgba() {\n"
      "  return std::span<const std::uint8_t, window_icon_byte_count>(window_icon_bytes, "
      "window_icon_byte_count);\n"
      "}\n\n"
      "}  // namespace parvela::icons\n";
  return out;
}

Result<void> generate(const std::string& png_path, const std::string& ico_path, const std::string& out_path) {
  namespace icons = parvela::icons;
  auto tray = PARVELA_TRY(decode_png(png_path, icons::tray_icon_size));
  auto ico = PARVELA_TRY(read_file(ico_path));
  auto window = PARVELA_TRY(decode_ico_image(ico_path, ico, icons::window_icon_size));
  const std::string source = source_for(tray, window);

  // Written beside the target and renamed, so an interrupted build never leaves half a source.
  const std::string temporary = out_path + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << source;
    out.close();
    if (!out) return fail("cannot write " + temporary);
  }
  if (std::rename(temporary.c_str(), out_path.c_str()) != 0) return fail("cannot rename " + temporary);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ICON_PNG ICON_ICO OUTPUT_CPP\n", argv[0]);
    return 2;
  }
  if (auto done = generate(argv[1], argv[2], argv[3]); !done) {
    std::fprintf(stderr, "parvela-icondata: %s\n", done.error().c_str());
    return 1;
  }
  return 0;
}
