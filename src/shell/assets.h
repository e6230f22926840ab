#pragma once
// The page's files, built into the program as Brotli streams, and the lookup that serves them.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parvela {

struct AssetEntry {
  std::string_view path;                // "/index.html", "/assets/index-<hash>.js", ...
  std::span<const std::uint8_t> brotli;  // the file's bytes as one Brotli stream
};

// Constant table from path to Brotli stream; the generated source gives the program's one.
using FrontendAssetTable = std::span<const AssetEntry>;

// Defined by the source that tools/assets generates from the built page.
FrontendAssetTable frontend_asset_table();

struct Asset {
  std::string content_type;
  std::vector<std::uint8_t> bytes;
};

// Percent-decodes a request path; malformed escapes are kept as they stand.
std::string percent_decode(std::string_view text);

// The table key for a request path: "" and "/" stand for the page document.
std::string asset_key(std::string_view request_path);

// Content type by file extension ("text/html", "text/css", "text/javascript", ...).
std::string content_type_for(std::string_view path);

// Expands a whole Brotli stream; none when it does not decode completely.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream);

// Request path -> the expanded file, expanded afresh on every call; none when the path is not in
// the table or its stream does not decode. A document is passed on as valid UTF-8 text.
std::optional<Asset> lookup_asset(FrontendAssetTable table, std::string_view request_path);

}  // namespace parvela
