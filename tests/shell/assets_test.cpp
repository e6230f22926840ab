// Serving the page's files from the asset table: keys, percent-decoding, content types, streams
// that do not decode, and the table the build embeds.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "shell/assets.h"

namespace parvela {
namespace {

// Compresses at maximum quality with Brotli, the form the table stores. The buffer allows for the
// worst case plus some slack, and size goes in as the capacity and comes back as the bytes
// written, so the vector is cut to that size.
std::vector<std::uint8_t> compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                    text.size(), reinterpret_cast<const std::uint8_t*>(text.data()),
                                    &size, out.data()));
  out.resize(size);
  return out;
}

// Copies the bytes into a string, for comparisons and failure messages.
std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

class AssetTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The page mixes valid UTF-8 with two bytes that are not UTF-8, for
    // DocumentIsServedAsValidUtf8.
    page = compress("<!doctype html><p>caf\xC3\xA9 \xFF\xFE end</p>");
    script = compress("export const x = 1;\n");
    style = compress("body { color: red }\n");
    spaced = compress("spaced");
    auto whole = compress("a module that is cut off in the middle of its stream, long enough");
    // Keeps only the first half of a valid stream, so decoding runs out of input before the stream
    // ends.
    truncated.assign(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
    trailing = compress("fine");
    // A complete stream followed by two extra bytes. The lookup must refuse it rather than ignore
    // the tail.
    trailing.push_back(0x00);
    trailing.push_back(0x42);
    // Bytes that are no Brotli stream at all.
    garbage = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02};
    entries = {
        {"/index.html", page},           {"/assets/index-Ab1.js", script},
        {"/assets/index-Cd2.css", style}, {"/assets/with space.js", spaced},
        {"/assets/cut.js", truncated},    {"/assets/trailing.js", trailing},
        {"/assets/garbage.css", garbage},
    };
  }

  std::vector<std::uint8_t> page, script, style, spaced, truncated, trailing, garbage;
  std::vector<AssetEntry> entries;
};

TEST_F(AssetTableTest, RequestPathsFindTheirEntryWithItsContentType) {
  struct Case {
    std::string request;
    std::string content_type;
    std::string starts_with;
  };
  // An empty path, "/" and "index.html" with no slash all resolve to /index.html. %20 and %2F are
  // decoded before matching, so "/assets%2Findex-Ab1.js" finds "/assets/index-Ab1.js".
  const std::vector<Case> cases = {
      {"", "text/html", "<!doctype html>"},
      {"/", "text/html", "<!doctype html>"},
      {"index.html", "text/html", "<!doctype html>"},
      {"/index.html", "text/html", "<!doctype html>"},
      {"/assets/index-Ab1.js", "text/javascript", "export const x"},
      {"/assets/index-Cd2.css", "text/css", "body {"},
      {"/assets/with%20space.js", "text/javascript", "spaced"},
      {"/assets%2Findex-Ab1.js", "text/javascript", "export const x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto asset = lookup_asset(entries, c.request);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->content_type, c.content_type);
    EXPECT_TRUE(text_of(asset->bytes).starts_with(c.starts_with)) << text_of(asset->bytes);
  }
}

TEST_F(AssetTableTest, MissingPathsAndUndecodableStreamsAreNotFound) {
  // Keys match exactly and by case, so "/INDEX.HTML" and "//index.html" miss, and "/assets/" is
  // not a key. All three broken streams count as not found rather than being served in part.
  for (std::string request : {"/missing.html", "/assets/", "/INDEX.HTML", "/assets/cut.js",
                              "/assets/trailing.js", "/assets/garbage.css", "//index.html"}) {
    SCOPED_TRACE(request);
    EXPECT_FALSE(lookup_asset(entries, request).has_value());
  }
}

TEST_F(AssetTableTest, DocumentIsServedAsValidUtf8) {
  auto asset = lookup_asset(entries, "/");
  ASSERT_TRUE(asset);
  // The valid sequence is kept, and each of the two bad bytes becomes its own EF BF BD sequence.
  EXPECT_EQ(text_of(asset->bytes), "<!doctype html><p>caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD end</p>");
}

TEST_F(AssetTableTest, EachRequestExpandsTheStreamAfresh) {
  auto first = lookup_asset(entries, "/assets/index-Ab1.js");
  ASSERT_TRUE(first);
  // Overwriting the first result must not change the next lookup's bytes, so no lookup hands out a
  // buffer another lookup can see.
  first->bytes.assign(3, 'x');
  auto second = lookup_asset(entries, "/assets/index-Ab1.js");
  ASSERT_TRUE(second);
  EXPECT_EQ(text_of(second->bytes), "export const x = 1;\n");
}

TEST(AssetKey, DecodesPercentEscapesAndKeepsMalformedOnes) {
  // Escapes decode in either hex case: %2e and %4A.
  EXPECT_EQ(asset_key("/a%20b%2e%4A"), "/a b.J");
  // A % that is not followed by two hex digits is kept as it stands, at the end or in the middle.
  EXPECT_EQ(asset_key("/100%"), "/100%");
  EXPECT_EQ(asset_key("/x%zzy%4"), "/x%zzy%4");
}

TEST(ContentType, FollowsTheExtension) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  // Extensions compare without case, and a dot in a folder name is not an extension.
  EXPECT_EQ(content_type_for("/assets/a.CSS"), "text/css");
  EXPECT_EQ(content_type_for("/assets/a.mjs"), "text/javascript");
  EXPECT_EQ(content_type_for("/logo.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/assets.d/noext"), "application/octet-stream");
}

// The table that the build generates from the built page: the document and every file it names.
TEST(EmbeddedPage, DocumentAndEveryAssetItNamesDecode) {
#ifndef PARVELA_PAGE_EMBEDDED
  GTEST_SKIP() << "built without the page";
#endif
  auto table = frontend_asset_table();
  auto document = lookup_asset(table, "/");
  ASSERT_TRUE(document) << "the embedded table has no page document";
  std::string html = text_of(document->bytes);
  // Finds every src or href that points under /assets/. Each path must look up to non-empty script
  // or style.
  std::regex reference(R"re((?:src|href)="(/assets/[^"]+)")re");
  int named = 0;
  for (std::sregex_iterator it(html.begin(), html.end(), reference), end; it != end; ++it) {
    ++named;
    std::string path = (*it)[1];
    SCOPED_TRACE(path);
    auto asset = lookup_asset(table, path);
    ASSERT_TRUE(asset);
    EXPECT_FALSE(asset->bytes.empty());
    EXPECT_TRUE(asset->content_type == "text/javascript" || asset->content_type == "text/css");
  }
  // The built page is expected to name exactly two such files.
  EXPECT_EQ(named, 2) << html;
  // Every key starts with a slash, the form that lookups are matched against.
  for (const auto& entry : table) EXPECT_TRUE(entry.path.starts_with("/")) << entry.path;
}

}  // namespace
}  // namespace parvela
