// The launch and reveal rules: which program each target starts, with which arguments, and the
// failure texts. Starts are recorded at the process layer's seam.
#include <gtest/gtest.h>

#include "commands/launching.h"
#include "support/command_env.h"

namespace parvela::testing {
namespace {

using Args = std::vector<std::string>;
// The first argument rundll32.exe receives before every file, address or mail link, so each
// expected start below is built from it.
const std::string handler = "url.dll,FileProtocolHandler";

// Each test gets a folder and a file whose names hold a space, and runs with the scratch root as
// its working folder.
class LaunchingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = scratch.root() / "My Folder";
    file = folder / "report final.pdf";
    make_file(file, "pdf");
    // Relative targets are looked up in the working folder: make it one we own.
    saved_cwd = std::filesystem::current_path();
    // Bare words such as "control" or "http:" are first checked as relative paths, so this working
    // folder decides what they can resolve to.
    std::filesystem::current_path(scratch.root());
  }
  // Puts back the working folder saved in SetUp, so the change does not outlive this test.
  void TearDown() override { std::filesystem::current_path(saved_cwd); }

  // The one start a call made, as "program|arg|arg".
  std::string only_start() {
    // A wrong count turns into a text like "<0 starts>" or "<2 starts>". It can never equal an
    // expected start, so the comparison fails and shows the count.
    if (recorder.starts.size() != 1) return "<" + std::to_string(recorder.starts.size()) + " starts>";
    std::string text = recorder.starts[0].program;
    for (const auto& arg : recorder.starts[0].arguments) text += "|" + arg;
    // Clearing lets each case in a loop check only the start its own call made.
    recorder.starts.clear();
    return text;
  }

  ScratchHome scratch;
  StartRecorder recorder;
  std::filesystem::path folder, file, saved_cwd;
};

// Together these cases show the rules. Surrounding white space is cut. "shell:" and "control"
// match in any letter case, and "shell:" with nothing after it is enough. Existing folders go to
// explorer.exe. Existing files and any "scheme:" address, including "ms-settings:" with nothing
// after it, go to rundll32.exe behind the handler.
TEST_F(LaunchingTest, EachKindOfTargetStartsItsProgram) {
  struct Case {
    std::string target;
    std::string start;
  } cases[] = {
      {"SHELL:Downloads", "explorer.exe|SHELL:Downloads"},
      {"shell:", "explorer.exe|shell:"},
      {"  shell:Desktop\n", "explorer.exe|shell:Desktop"},
      {"Control", "control.exe"},
      {"CONTROL.EXE", "control.exe"},
      {" " + folder.string() + " ", "explorer.exe|" + folder.string()},
      {file.string(), "rundll32.exe|" + handler + "|" + file.string()},
      {"HTTPS://Example.org/A", "rundll32.exe|" + handler + "|HTTPS://Example.org/A"},
      {"http://x", "rundll32.exe|" + handler + "|http://x"},
      {"mailto:someone@example.org", "rundll32.exe|" + handler + "|mailto:someone@example.org"},
      {"file:///etc/hosts", "rundll32.exe|" + handler + "|file:///etc/hosts"},
      {"ms-settings:", "rundll32.exe|" + handler + "|ms-settings:"},
      {"ms-settings:display", "rundll32.exe|" + handler + "|ms-settings:display"},
  };
  for (const Case& c : cases) {
    auto launched = launch_target(c.target);
    // error() is read only on failure; the ternary keeps a successful result from being asked for
    // one.
    EXPECT_TRUE(launched) << c.target << ": " << (launched ? "" : launched.error());
    EXPECT_EQ(only_start(), c.start) << c.target;
  }
}

// Each target is padded with two spaces in front and one behind. The expected text holds the bare
// target, so the message shows the trimmed form. A single slash, a missing colon or a missing
// scheme each leave a target that is neither a path nor an address.
TEST_F(LaunchingTest, TargetsThatAreNothingFailWithTheFinalText) {
  for (std::string target : std::vector<std::string>{"control panel", "https:/one-slash", "ms-settings", "example.org",
                             "shell", "mailto", (scratch.root() / "missing.txt").string()}) {
    auto launched = launch_target("  " + target + " ");
    ASSERT_FALSE(launched) << target;
    EXPECT_EQ(launched.error(), "Target does not exist or is not a recognized URL: " + target);
  }
  // The non-breaking space and the em space count as blank too, for both launch and reveal.
  for (const char* blank : {"", "   ", "\t\n", "\u00a0\u2003"}) {
    EXPECT_EQ(launch_target(blank).error(), "Empty target");
    EXPECT_EQ(reveal_target(blank).error(), "Empty target");
  }
  // No failing call may reach the process layer.
  EXPECT_TRUE(recorder.starts.empty());
}

// Windows names cannot hold a colon; these files exist only elsewhere.
#ifndef _WIN32
TEST_F(LaunchingTest, ShellAndControlWinOverAFileOfThatName) {
  // A file named "control" in the working folder does not turn the keyword into a path: the
  // keyword is tested first.
  make_file(scratch.root() / "control", "not the control panel");
  make_file(scratch.root() / "shell:x", "");
  EXPECT_TRUE(launch_target("control"));
  EXPECT_EQ(only_start(), "control.exe");
  EXPECT_TRUE(launch_target("shell:x"));
  EXPECT_EQ(only_start(), "explorer.exe|shell:x");
  // A relative path that exists in the working folder opens as a path before any address test.
  make_file(scratch.root() / "http:" / "x", "");
  // make_file created "http:" as a folder holding "x", so it exists and opens in explorer.exe
  // instead of failing as an address.
  EXPECT_TRUE(launch_target("http:"));
  EXPECT_EQ(only_start(), "explorer.exe|http:");
}

// A name may end in white space: the target as it stands, when it names something, is that.
TEST_F(LaunchingTest, NamesThatEndInWhiteSpaceOpenAsTheyStand) {
  // The two files differ only by a trailing space, so trimming first would open the wrong one.
  const auto plain = scratch.root() / "notes", spaced = scratch.root() / "notes ";
  const auto out = scratch.root() / "Out ";
  make_file(plain, "plain");
  make_file(spaced, "spaced");
  std::filesystem::create_directory(out);
  EXPECT_TRUE(launch_target(spaced.string()));
  EXPECT_EQ(only_start(), "rundll32.exe|" + handler + "|" + spaced.string());
  EXPECT_TRUE(reveal_target(spaced.string()));
  EXPECT_EQ(only_start(), "explorer.exe|/select," + spaced.string());
  EXPECT_TRUE(launch_target(out.string()));
  EXPECT_EQ(only_start(), "explorer.exe|" + out.string());
  // Stray blanks around a name that exists only without them are cut, as before.
  EXPECT_TRUE(launch_target("\t" + plain.string() + "  "));
  EXPECT_EQ(only_start(), "rundll32.exe|" + handler + "|" + plain.string());
  // Neither "gone " nor "gone" exists, and the message names the trimmed form.
  EXPECT_EQ(launch_target((scratch.root() / "gone ").string()).error(),
            "Target does not exist or is not a recognized URL: " + (scratch.root() / "gone").string());
}
#endif

// Only an existing path gets the "/select," prefix, glued to the path as one argument. Addresses,
// shell names and the Control Panel start exactly as launch_target starts them.
TEST_F(LaunchingTest, RevealSelectsExistingPathsAndOpensEverythingElse) {
  EXPECT_TRUE(reveal_target(file.string()));
  EXPECT_EQ(only_start(), "explorer.exe|/select," + file.string());
  EXPECT_TRUE(reveal_target(" " + folder.string() + "\t"));
  EXPECT_EQ(only_start(), "explorer.exe|/select," + folder.string());
  EXPECT_TRUE(reveal_target("https://example.org"));
  EXPECT_EQ(only_start(), "rundll32.exe|" + handler + "|https://example.org");
  EXPECT_TRUE(reveal_target("shell:Profile"));
  EXPECT_EQ(only_start(), "explorer.exe|shell:Profile");
  EXPECT_TRUE(reveal_target("control"));
  EXPECT_EQ(only_start(), "control.exe");
  std::string missing = (folder / "gone.txt").string();
  EXPECT_EQ(reveal_target(missing).error(),
            "Target does not exist or is not a recognized URL: " + missing);
}

TEST_F(LaunchingTest, FailedStartsNameWhatWasBeingOpened) {
  // Every start the recorder sees now fails with this text. Each error is expected as the context,
  // then ": ", then this text.
  recorder.failure = "No such file or directory (os error 2)";
  struct Case {
    std::string target;
    bool reveal;
    std::string context;
  } cases[] = {
      {"shell:Downloads", false, "Could not open Windows shell location"},
      {"control", false, "Could not open Control Panel"},
      {folder.string(), false, "Could not open folder in File Explorer"},
      {file.string(), false, "Could not open file with Windows default app"},
      {"mailto:a@b.c", false, "Could not open URL/mail link"},
      {file.string(), true, "Could not reveal item in Explorer"},
      {"https://example.org", true, "Could not open URL/mail link"},
  };
  for (const Case& c : cases) {
    auto result = c.reveal ? reveal_target(c.target) : launch_target(c.target);
    ASSERT_FALSE(result) << c.target;
    EXPECT_EQ(result.error(), c.context + ": No such file or directory (os error 2)");
  }
}

}  // namespace
}  // namespace parvela::testing
