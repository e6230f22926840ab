// The XDG lookups behind the known folders, with the environment and user-dirs.dirs of a fresh
// home folder per test.
#include "platform/known_folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "support/temp_home.h"

namespace parvela {
namespace {

namespace fs = std::filesystem;

class KnownFolders : public ::testing::Test {
 protected:
  // TempHome gives each test a fresh home, environment and user-dirs.dirs. set_env with nullopt
  // unsets a variable.
  testing::TempHome home;
};

// XDG_CONFIG_HOME is used only when it is absolute; unset, empty or relative values fall back to
// home/.config.
TEST_F(KnownFolders, RoamingAppDataIsTheConfigHome) {
  auto folder = roaming_app_data_folder();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, home.config_home());

  // Unset, empty or relative: ~/.config.
  for (std::optional<std::string> value : {std::optional<std::string>{}, std::optional<std::string>{""},
                                           std::optional<std::string>{"relative/config"}}) {
    home.set_env("XDG_CONFIG_HOME", value);
    folder = roaming_app_data_folder();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, home.home() / ".config") << value.value_or("(unset)");
  }
}

// user-dirs.dirs is read again on every call, so rewriting it between calls changes the answer.
TEST_F(KnownFolders, UserDirsAreReadAfreshOnEveryCall) {
  auto documents = documents_folder();
  ASSERT_TRUE(documents) << documents.error();
  EXPECT_EQ(*documents, home.documents());

  home.write_user_dirs("XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  documents = documents_folder();
  ASSERT_TRUE(documents) << documents.error();
  EXPECT_EQ(*documents, home.home() / "Dokumente");
}

// Leading spaces and spaces around '=' are allowed. The value must be double-quoted and either
// absolute or start with $HOME followed by '/' or the end. A backslash escapes a quote, and $HOME
// followed by a lone slash means home itself. Comments, other keys and longer keys sharing the
// prefix are ignored, and the last matching line wins. Any failure gives "unknown path".
TEST_F(KnownFolders, UserDirsLines) {
  const fs::path h = home.home();
  const std::vector<std::tuple<std::string, std::optional<fs::path>>> cases = {
      {"XDG_DESKTOP_DIR=\"$HOME/Desk top\"", h / "Desk top"},
      {"  XDG_DESKTOP_DIR = \"/srv/shared desk\"", fs::path("/srv/shared desk")},
      {"XDG_DESKTOP_DIR=\"$HOME/a\\\"b\"", h / "a\"b"},
      {"XDG_DESKTOP_DIR=\"$HOME\"", h},
      {"XDG_DESKTOP_DIR=\"$HOME/\"", h},
      {"# XDG_DESKTOP_DIR=\"$HOME/commented\"", std::nullopt},
      {"XDG_DESKTOP_DIR=\"relative/desk\"", std::nullopt},
      {"XDG_DESKTOP_DIR=$HOME/unquoted", std::nullopt},
      {"XDG_DESKTOP_DIR=\"$HOMEWORK/x\"", std::nullopt},
      {"XDG_DESKTOP_DIR=\"$HOME/unclosed", std::nullopt},
      {"XDG_DESKTOP_DIRS=\"$HOME/other key\"", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Docs\"", std::nullopt},
      {"XDG_DESKTOP_DIR=\"$HOME/first\"\nXDG_DESKTOP_DIR=\"$HOME/second\"", h / "second"},
  };
  for (const auto& [text, expected] : cases) {
    home.write_user_dirs(text + "\n");
    auto desktop = desktop_folder();
    if (expected) {
      ASSERT_TRUE(desktop) << text << ": " << desktop.error();
      EXPECT_EQ(*desktop, *expected) << text;
    } else {
      // The streamed *desktop is evaluated only when the assertion fails, that is, when a value
      // was returned.
      ASSERT_FALSE(desktop) << text << " gave " << *desktop;
      EXPECT_EQ(desktop.error(), "unknown path");
    }
  }
}

// When XDG_CONFIG_HOME is set, user-dirs.dirs is looked up inside it.
TEST_F(KnownFolders, UserDirsAreFoundInTheConfigHome) {
  fs::path other = home.root() / "elsewhere";
  testing::make_file(other / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/FromElsewhere\"\n");
  home.set_env("XDG_CONFIG_HOME", other.string());
  auto documents = documents_folder();
  ASSERT_TRUE(documents) << documents.error();
  EXPECT_EQ(*documents, home.home() / "FromElsewhere");
}

// Without user-dirs.dirs, the documents and desktop folders are unknown, but the profile folder
// does not depend on that file.
TEST_F(KnownFolders, MissingUserDirsFileNamesNoFolder) {
  home.write_user_dirs(std::nullopt);
  EXPECT_EQ(documents_folder().error(), "unknown path");
  EXPECT_EQ(desktop_folder().error(), "unknown path");
  EXPECT_TRUE(profile_folder());
}

// The profile is $HOME. When HOME is unset or empty, the home folder recorded in the password
// database for the current user is used instead.
TEST_F(KnownFolders, ProfileIsHomeElseThePasswordDatabase) {
  auto profile = profile_folder();
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(*profile, home.home());

  passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  home.set_env("HOME", std::nullopt);
  profile = profile_folder();
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(*profile, fs::path(entry->pw_dir));
  home.set_env("HOME", "");
  EXPECT_EQ(*profile_folder(), fs::path(entry->pw_dir));
}

}  // namespace
}  // namespace parvela
