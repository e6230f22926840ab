// Reads the resources of a built executable back through the Win32 API and checks each value:
//   parvela_resources_test.exe EXE ICON_FILE
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

// main fills these from the last two command-line arguments before any test runs.
std::wstring g_exe;
std::wstring g_icon_file;

// Language id 1033 is English (United States). Every resource is expected under it, and
// Module::resource looks resources up by it.
constexpr WORD english_us = 1033;

// Reads the whole version block of the executable. Any failure records a test failure and returns
// an empty vector, which each caller asserts against.
std::vector<std::uint8_t> version_block() {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(g_exe.c_str(), &ignored);
  EXPECT_NE(size, 0u) << "GetFileVersionInfoSizeW failed: " << GetLastError();
  std::vector<std::uint8_t> block(size);
  if (size == 0 || !GetFileVersionInfoW(g_exe.c_str(), 0, size, block.data())) {
    ADD_FAILURE() << "GetFileVersionInfoW failed: " << GetLastError();
    block.clear();
  }
  return block;
}

// Looks up one string in the table keyed 000004b0, the language-neutral Unicode pair that the
// translation test expects. A missing key returns the text <missing>, so the equality check prints
// a readable mismatch.
std::wstring query_string(std::vector<std::uint8_t>& block, const std::wstring& name) {
  void* value = nullptr;
  UINT length = 0;
  std::wstring key = L"\\StringFileInfo\\000004b0\\" + name;
  if (!VerQueryValueW(block.data(), key.c_str(), &value, &length) || value == nullptr) return L"<missing>";
  return std::wstring(static_cast<const wchar_t*>(value));
}

// One node of the version block: its key, its children, and the text value of a string entry.
struct VersionNode {
  std::wstring key;
  // Filled only for a node whose type word is 1 (text) and that carries a value.
  std::wstring text;
  std::vector<VersionNode> children;
};

// Rounds up to a multiple of 4, because each part of the version block starts on a 32-bit
// boundary: 6 becomes 8 and 8 stays 8.
std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// A node begins with three 16-bit words (total length, value length and type), followed by its
// NUL-terminated wide key, padding to 4 bytes, the value, padding again, and its children. A text
// value's length counts wide characters and is doubled to get bytes; a binary value's length is
// already in bytes.
VersionNode parse_node(const std::uint8_t* base, std::size_t offset, std::size_t end) {
  VersionNode node;
  WORD length = 0, value_length = 0, type = 0;
  std::memcpy(&length, base + offset, 2);
  std::memcpy(&value_length, base + offset + 2, 2);
  std::memcpy(&type, base + offset + 4, 2);
  // Clamping the end to the parent's end keeps a child's scan inside its parent.
  std::size_t node_end = std::min(end, offset + length);
  std::size_t at = offset + 6;
  const auto* key = reinterpret_cast<const wchar_t*>(base + at);
  node.key = key;
  at = align4(at + (node.key.size() + 1) * 2);
  if (value_length > 0) {
    if (type == 1) node.text = reinterpret_cast<const wchar_t*>(base + at);
    at = align4(at + (type == 1 ? value_length * 2 : value_length));
  }
  // A child needs room for its three header words. A zero length ends the scan, so the loop cannot
  // stall on it.
  while (at + 6 <= node_end) {
    WORD child_length = 0;
    std::memcpy(&child_length, base + at, 2);
    if (child_length == 0) break;
    node.children.push_back(parse_node(base, at, node_end));
    at = align4(at + child_length);
  }
  return node;
}

// The fixed part stores each version as two 32-bit words, high word first. MS 0x00000001 reads as
// 0.1 and LS 0x00120000 as 18.0, which gives 0.1.18.0.
TEST(VersionBlock, FixedPartGivesVersion0_1_18_0ForAnApplication) {
  auto block = version_block();
  ASSERT_FALSE(block.empty());
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  // Every VS_FIXEDFILEINFO begins with this signature.
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00120000u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00120000u);
  EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed->dwFileSubtype, 0u);
  EXPECT_EQ(fixed->dwFileDateMS, 0u);
  EXPECT_EQ(fixed->dwFileDateLS, 0u);
}

// The standard query confirms two values. Walking the raw tree then proves there is exactly one
// string table holding exactly these five entries in this order, which queries by key could not
// show.
TEST(VersionBlock, OneStringTableWithTheFiveEntriesInOrder) {
  auto block = version_block();
  ASSERT_FALSE(block.empty());
  EXPECT_EQ(query_string(block, L"CompanyName"), L"Brissom");
  EXPECT_EQ(query_string(block, L"ProductVersion"), L"0.1.18");

  VersionNode root = parse_node(block.data(), 0, block.size());
  EXPECT_EQ(root.key, L"VS_VERSION_INFO");
  const VersionNode* strings = nullptr;
  for (const auto& child : root.children)
    if (child.key == L"StringFileInfo") strings = &child;
  ASSERT_NE(strings, nullptr);
  ASSERT_EQ(strings->children.size(), 1u);
  const VersionNode& table = strings->children[0];
  EXPECT_EQ(table.key, L"000004b0");
  std::vector<std::pair<std::wstring, std::wstring>> entries;
  for (const auto& entry : table.children) entries.emplace_back(entry.key, entry.text);
  std::vector<std::pair<std::wstring, std::wstring>> expected = {
      {L"CompanyName", L"Brissom"},  {L"FileDescription", L"Parvela"}, {L"FileVersion", L"0.1.18"},
      {L"ProductName", L"Parvela"}, {L"ProductVersion", L"0.1.18"}};
  EXPECT_EQ(entries, expected);
}

TEST(VersionBlock, TranslationIsLanguageNeutralUnicode) {
  auto block = version_block();
  ASSERT_FALSE(block.empty());
  WORD* pairs = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&pairs), &length));
  // One translation is a language word and a code page word, 4 bytes in all. Code page 0x04B0 is
  // 1200, Unicode.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(pairs[0], 0x0000);
  EXPECT_EQ(pairs[1], 0x04B0);
}

class Module : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loading as a data file and image resource maps the resources without running the executable
    // or resolving its imports, which is all the lookups below need.
    module_ = LoadLibraryExW(g_exe.c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << "LoadLibraryExW failed: " << GetLastError();
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }

  // Returns an empty vector when no resource of that type and id exists in English (US). The bytes
  // are copied out of the module's memory, which FreeLibrary releases in TearDown.
  std::vector<std::uint8_t> resource(LPCWSTR type, WORD id) {
    HRSRC found = FindResourceExW(module_, type, MAKEINTRESOURCEW(id), english_us);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module_, found);
    const auto* bytes = static_cast<const std::uint8_t*>(LockResource(loaded));
    DWORD size = SizeofResource(module_, found);
    return bytes ? std::vector<std::uint8_t>(bytes, bytes + size) : std::vector<std::uint8_t>{};
  }

  HMODULE module_ = nullptr;
};

// (type, id, language) of every resource in the file.
using ResourceKey = std::tuple<ULONG_PTR, ULONG_PTR, WORD>;

// Records one (type, name, language) triple. Types or names given as strings, which are pointers
// rather than small integers, become 0xFFFF so they still show up as unexpected entries.
BOOL CALLBACK add_language(HMODULE, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR out) {
  reinterpret_cast<std::set<ResourceKey>*>(out)->emplace(
      IS_INTRESOURCE(type) ? reinterpret_cast<ULONG_PTR>(type) : 0xFFFF,
      IS_INTRESOURCE(name) ? reinterpret_cast<ULONG_PTR>(name) : 0xFFFF, language);
  return TRUE;
}
// The callbacks nest from each type, to each name of that type, to each language of that name, and
// all feed the one set passed through the LONG_PTR argument.
BOOL CALLBACK add_name(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR out) {
  EnumResourceLanguagesW(module, type, name, add_language, out);
  return TRUE;
}
// Returning TRUE keeps every enumeration going to its end.
BOOL CALLBACK add_type(HMODULE module, LPWSTR type, LONG_PTR out) {
  EnumResourceNamesW(module, type, add_name, out);
  return TRUE;
}

TEST_F(Module, HoldsExactlyTheVersionIconsAndManifestInEnglishUS) {
  std::set<ResourceKey> found;
  EnumResourceTypesW(module_, add_type, reinterpret_cast<LONG_PTR>(&found));
  // The expected set holds types 16 (version), 14 (icon group) and 24 (manifest), plus seven type
  // 3 icons with ids 1 to 7, all in English (US). Any extra type, id or language fails the
  // comparison.
  std::set<ResourceKey> expected = {{16, 1, english_us}, {14, 32512, english_us}, {24, 1, english_us}};
  for (ULONG_PTR id = 1; id <= 7; ++id) expected.emplace(3, id, english_us);
  EXPECT_EQ(found, expected);
}

struct IconFileImage {
  int width = 0;
  std::vector<std::uint8_t> bytes;
};

// The count is the 16-bit word at byte 4 of the header. Each 16-byte directory entry after the
// 6-byte header holds the width at byte 0 (0 meaning 256), the size at byte 8 and the offset at
// byte 12. A file shorter than the header, or any image reaching past the end of the file, yields
// no images.
std::vector<IconFileImage> read_icon_file() {
  std::ifstream in(g_icon_file.c_str(), std::ios::binary);
  std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<IconFileImage> images;
  if (file.size() < 6) return images;
  WORD count = 0;
  std::memcpy(&count, file.data() + 4, 2);
  for (WORD i = 0; i < count; ++i) {
    const std::uint8_t* entry = file.data() + 6 + 16 * i;
    DWORD size = 0, offset = 0;
    std::memcpy(&size, entry + 8, 4);
    std::memcpy(&offset, entry + 12, 4);
    if (offset + size > file.size()) return {};
    images.push_back({entry[0] == 0 ? 256 : entry[0],
                      std::vector<std::uint8_t>(file.begin() + offset, file.begin() + offset + size)});
  }
  return images;
}

#pragma pack(push, 2)
// Mirrors the 14-byte entry of an icon group, whose last field is a resource id rather than a file
// offset. Packing to 2 stops the compiler from padding the struct to 16 bytes.
struct GroupIconEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST_F(Module, IconGroup32512HoldsTheSevenImagesOfTheIconFile) {
  auto group = resource(MAKEINTRESOURCEW(14), 32512);
  ASSERT_GE(group.size(), 6u) << "no icon group 32512";
  WORD reserved = 0, type = 0, count = 0;
  std::memcpy(&reserved, group.data(), 2);
  std::memcpy(&type, group.data() + 2, 2);
  std::memcpy(&count, group.data() + 4, 2);
  EXPECT_EQ(type, 1);
  ASSERT_EQ(count, 7);
  // A 6-byte header plus seven 14-byte entries is 104 bytes.
  ASSERT_EQ(group.size(), 6u + 7u * sizeof(GroupIconEntry));

  auto file_images = read_icon_file();
  ASSERT_EQ(file_images.size(), 7u) << "icon file unreadable";
  // The group entries, resource ids 1 to 7 and the icon file's images are all expected in this
  // rising order of size.
  const int sizes[7] = {16, 24, 32, 48, 64, 128, 256};
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE("image " + std::to_string(i + 1));
    GroupIconEntry entry;
    std::memcpy(&entry, group.data() + 6 + i * sizeof(GroupIconEntry), sizeof entry);
    EXPECT_EQ(entry.id, i + 1);
    // A width or height of 256 does not fit in a byte, so it is stored as 0.
    EXPECT_EQ(entry.width, sizes[i] == 256 ? 0 : sizes[i]);
    EXPECT_EQ(entry.height, sizes[i] == 256 ? 0 : sizes[i]);
    EXPECT_EQ(entry.bit_count, 32);
    auto image = resource(MAKEINTRESOURCEW(3), static_cast<WORD>(i + 1));
    EXPECT_EQ(entry.bytes, image.size());
    EXPECT_EQ(file_images[i].width, sizes[i]);
    EXPECT_TRUE(image == file_images[i].bytes) << "differs from the icon file";
    if (sizes[i] < 256) {
      // 32-bit bitmap, XOR image twice as high as wide with the AND mask's rows padded to 4 bytes.
      int w = sizes[i];
      // The mask holds one bit per pixel, with rows padded to 4 bytes. For w = 16 a mask row is
      // (16+31)/32*4 = 4 bytes, so the image is 40 + 16*16*4 + 4*16 = 1128 bytes.
      std::size_t mask_row = static_cast<std::size_t>((w + 31) / 32 * 4);
      EXPECT_EQ(image.size(), 40u + static_cast<std::size_t>(w) * w * 4 + mask_row * w);
      ASSERT_GE(image.size(), 40u);
      BITMAPINFOHEADER header;
      std::memcpy(&header, image.data(), sizeof header);
      EXPECT_EQ(header.biSize, 40u);
      EXPECT_EQ(header.biWidth, w);
      EXPECT_EQ(header.biHeight, 2 * w);
      EXPECT_EQ(header.biBitCount, 32);
    } else {
      const std::uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
      ASSERT_GE(image.size(), 33u);
      EXPECT_EQ(std::memcmp(image.data(), png, 8), 0) << "the 256-pixel image is no PNG";
      // Reads a big-endian 32-bit value. In a PNG, the header chunk's width and height sit at
      // bytes 16 and 20, the bit depth at 24 and the colour type at 25.
      auto be32 = [&](std::size_t at) {
        return (image[at] << 24) | (image[at + 1] << 16) | (image[at + 2] << 8) | image[at + 3];
      };
      EXPECT_EQ(be32(16), 256);
      EXPECT_EQ(be32(20), 256);
      EXPECT_EQ(image[24], 8) << "bits per channel";
      EXPECT_EQ(image[25], 6) << "colour type: RGB with alpha";
    }
  }
}

TEST_F(Module, ManifestOnlyDependsOnCommonControls6) {
  auto bytes = resource(MAKEINTRESOURCEW(24), 1);
  ASSERT_FALSE(bytes.empty()) << "no manifest 1";
  std::string text(bytes.begin(), bytes.end());
  // Counts occurrences by resuming the search one character after each match, so overlapping
  // matches are counted too.
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // One dependency and one assemblyIdentity, with each attribute below appearing once, pin the
  // manifest to a single dependency on version 6 of the common controls.
  EXPECT_EQ(count("<dependency>"), 1u);
  EXPECT_EQ(count("<assemblyIdentity"), 1u);
  for (const char* attribute :
       {"type=\"win32\"", "name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"",
        "processorArchitecture=\"*\"", "publicKeyToken=\"6595b64144ccf1df\"", "language=\"*\""})
    EXPECT_EQ(count(attribute), 1u) << attribute;
  // None of these may appear: no elevation request, no DPI setting and no OS compatibility list.
  for (const char* absent : {"trustInfo", "requestedExecutionLevel", "dpiAware", "dpiAwareness",
                             "compatibility", "supportedOS"})
    EXPECT_EQ(count(absent), 0u) << absent;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int wide_count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &wide_count);
  // The raw command line is parsed again here, so the two paths must come last. Fewer than the
  // program name plus two arguments exits with code 2.
  if (wide == nullptr || wide_count < 3) {
    fprintf(stderr, "usage: parvela_resources_test EXE ICON_FILE\n");
    return 2;
  }
  // gtest has taken its own options; the last two arguments are ours. Linux paths (from the build
  // on the Linux side) lie on wine's drive Z:.
  auto windows_path = [](std::wstring path) {
    // For example, /b/app.exe becomes Z:\b\app.exe.
    if (!path.empty() && path[0] == L'/') path = L"Z:" + path;
    for (auto& c : path)
      if (c == L'/') c = L'\\';
    return path;
  };
  g_exe = windows_path(wide[wide_count - 2]);
  g_icon_file = windows_path(wide[wide_count - 1]);
  // The array is one allocation that LocalFree releases, after both paths have been copied into
  // the globals.
  LocalFree(wide);
  return RUN_ALL_TESTS();
}
