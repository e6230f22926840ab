/*
 * Serves the page's built-in files. A request path is percent-decoded into a table key, the
 * matching entry's Brotli stream is expanded whole, and a content type is chosen from the key's
 * extension. Nothing is cached, so every lookup decodes again, and HTML documents are also
 * repaired into valid UTF-8 before they are handed on.
 */
#include "shell/assets.h"

#include "platform/utf8.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace parvela {

namespace {

// A hex digit's value, or -1 for any other character, which makes percent_decode keep the escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only the last segment is searched, so "/a.b/c" has no extension and "name." gives an empty one.
std::string_view extension_of(std::string_view path) {
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two characters after it, so "%4" at the end or "%zz" is copied as it stands.
    // Example: "a%20b" decodes to "a b".
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string asset_key(std::string_view request_path) {
  std::string path = percent_decode(request_path);
  std::string_view rest = path;
  // Only one leading slash is removed and one is put back, so "/x" and "x" give the same key "/x".
  if (rest.starts_with('/')) rest.remove_prefix(1);
  if (rest.empty()) return "/index.html";
  return "/" + std::string(rest);
}

std::string content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"css", "text/css"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"ico", "image/vnd.microsoft.icon"},
      {"woff2", "font/woff2"},
      {"wasm", "application/wasm"},
  }};
  std::string ext(extension_of(path));
  // The extension is lower-cased first, so "INDEX.HTML" still maps to text/html. The unsigned char
  // parameter keeps tolower defined for bytes above 127.
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (auto [e, type] : types)
    if (e == ext) return std::string(type);
  return "application/octet-stream";
}

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 16384> chunk;
  // The whole stream is handed over at once, so the decoder never needs more input than this.
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  for (;;) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    auto status = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                &available_out, &next_out, nullptr);
    // The decoder has moved next_out past the bytes it wrote in this round. They are appended
    // before the status is judged, even when it reports failure.
    out.insert(out.end(), chunk.data(), next_out);
    if (status == BROTLI_DECODER_RESULT_SUCCESS) {
      // Trailing bytes after the stream's end mean the entry is not one clean stream.
      if (available_in != 0) return std::nullopt;
      return out;
    }
    // The chunk was filled, so the loop drains more output into it afresh.
    if (status == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // error, or the stream ends before its last block
  }
}

std::optional<Asset> lookup_asset(FrontendAssetTable table, std::string_view request_path) {
  std::string key = asset_key(request_path);
  // Keys are compared exactly, case included, and the first entry with the path wins.
  auto entry = std::ranges::find(table, std::string_view(key), &AssetEntry::path);
  if (entry == table.end()) return std::nullopt;
  auto bytes = brotli_decode(entry->brotli);
  if (!bytes) return std::nullopt;
  Asset asset{content_type_for(key), std::move(*bytes)};
  // Only text/html is re-encoded; scripts and styles are passed on byte for byte.
  if (asset.content_type == "text/html") {
    std::string text = utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(asset.bytes.data()), asset.bytes.size()));
    asset.bytes.assign(text.begin(), text.end());
  }
  return asset;
}

}  // namespace parvela
