// The launch and reveal rules with Windows paths: what each start hands to explorer.exe,
// rundll32.exe and control.exe. Starts are recorded at the process layer's seam.
#include <gtest/gtest.h>

#include "commands/launching.h"
#include "platform/filesystem.h"
#include "support/command_env.h"

namespace parvela::testing {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Unlike the other fixture, this one leaves the working folder alone, and every target here is
// absolute.
class LaunchingWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = scratch.root() / "My Folder";
    file = folder / "report final.pdf";
    make_file(file, "pdf");
  }

  // The one start a call made.
  ProgramStart only_start() {
    // EXPECT rather than ASSERT, so a wrong count still returns, with an empty ProgramStart when
    // nothing started, and the test goes on.
    EXPECT_EQ(recorder.starts.size(), 1u);
    ProgramStart start = recorder.starts.empty() ? ProgramStart{} : recorder.starts.back();
    recorder.starts.clear();
    return start;
  }

  ScratchHome scratch;
  StartRecorder recorder;
  fs::path folder, file;
};

TEST_F(LaunchingWindows, RevealStartsExplorerWithOneSelectArgument) {
  for (const fs::path& path : {file, folder}) {
    std::string text = path_to_text_lossy(path);
    // The path text must hold a backslash, or the test would not cover Windows separators.
    ASSERT_NE(text.find('\\'), std::string::npos);
    auto revealed = reveal_target("  " + text + "\t");
    ASSERT_TRUE(revealed) << revealed.error();
    ProgramStart start = only_start();
    EXPECT_EQ(start.program, "explorer.exe");
    // The whole "/select,"+path stays a single argument even though the path holds spaces.
    EXPECT_EQ(start.arguments, Args{"/select," + text});
  }
}

TEST_F(LaunchingWindows, ShellNamesAndTheControlPanelGoToTheirProgramsUnchanged) {
  struct Case {
    std::string target, program;
    Args arguments;
  } cases[] = {
      {"SHELL:Downloads", "explorer.exe", {"SHELL:Downloads"}},
      {"shell:::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", "explorer.exe",
       {"shell:::{20D04FE0-3AEA-1069-A2D8-08002B30309D}"}},
      {"Control", "control.exe", {}},
      {"CONTROL.EXE", "control.exe", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // Launch and reveal must give the same start for shell names and the Control Panel.
    for (auto rule : {&launch_target, &reveal_target}) {
      // Default arguments do not carry through a function pointer, so the second argument is
      // written out.
      auto result = (*rule)(c.target, nullptr);
      ASSERT_TRUE(result) << result.error();
      ProgramStart start = only_start();
      EXPECT_EQ(start.program, c.program);
      EXPECT_EQ(start.arguments, c.arguments);
    }
  }
}

TEST_F(LaunchingWindows, FilesAndFoldersWithWindowsPathsOpenAsPaths) {
  std::string text = path_to_text_lossy(file);
  ASSERT_TRUE(launch_target(text));
  ProgramStart start = only_start();
  EXPECT_EQ(start.program, "rundll32.exe");
  EXPECT_EQ(start.arguments, (Args{"url.dll,FileProtocolHandler", text}));

  // Forward slashes name the same folder and reach explorer.exe as written.
  std::string slashed = fs::path(folder).generic_string();
  ASSERT_TRUE(launch_target(slashed));
  start = only_start();
  EXPECT_EQ(start.program, "explorer.exe");
  EXPECT_EQ(start.arguments, Args{slashed});
}

TEST_F(LaunchingWindows, ADriveRootIsAFolder) {
  // A drive root counts as an existing folder, and its trailing backslash is passed through as
  // written.
  ASSERT_TRUE(launch_target("C:\\"));
  ProgramStart start = only_start();
  EXPECT_EQ(start.program, "explorer.exe");
  EXPECT_EQ(start.arguments, Args{"C:\\"});
}

}  // namespace
}  // namespace parvela::testing
