// The program's asset table as the Windows build expands it, with its own Brotli decoder (built
// from the sources that setup fetched): every file of the built page, byte for byte, and nothing
// else.
//   parvela_embedded_page_test.exe DIST_FOLDER
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "shell/assets.h"

namespace {

namespace fs = std::filesystem;

fs::path g_dist;

std::vector<std::uint8_t> bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedPage, EveryFileOfTheBuiltPageDecodesByteForByte) {
  std::map<std::string, fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(g_dist))
    if (entry.is_regular_file()) files["/" + entry.path().lexically_relative(g_dist).generic_string()] = entry.path();
  ASSERT_TRUE(files.contains("/index.html")) << "no built page in " << g_dist.string();

  const auto table = parvela::frontend_asset_table();
  std::vector<std::string> listed;
  for (const auto& entry : table) listed.emplace_back(entry.path);
  std::vector<std::string> expected;
  for (const auto& [path, file] : files) expected.push_back(path);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, expected);

  for (const auto& [path, file] : files) {
    SCOPED_TRACE(path);
    auto asset = parvela::lookup_asset(table, path);
    ASSERT_TRUE(asset) << "does not decode";
    EXPECT_TRUE(asset->bytes == bytes_of(file)) << asset->bytes.size() << " bytes decoded";
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: parvela_embedded_page_test.exe DIST_FOLDER\n");
    return 2;
  }
  // The build folder's paths lie on wine's drive Z:.
  std::string dist = argv[1];
  if (!dist.empty() && dist[0] == '/') dist = "Z:" + dist;
  g_dist = fs::path(dist);
  return RUN_ALL_TESTS();
}
