// Real program starts on Linux: the detached start itself, and the stand-ins for the Windows
// programs, run against small probe scripts placed first on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "commands/launching.h"
#include "platform/posix/stand_ins.h"
#include "platform/process.h"
#include "support/command_env.h"

namespace parvela::testing {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Writes its arguments, NUL-separated, then its session, parent and stdout, to $PROBE_OUT/NAME.
const char* probe_script = R"sh(#!/bin/sh
out="$PROBE_OUT/$(basename "$0")"
: > "$out.tmp"
for a do printf '%s\0' "$a" >> "$out.tmp"; done
set -- $(cat /proc/$$/stat | sed 's/.*) //')
printf 'ppid=%s\nsid=%s\nstdout=%s\n' "$2" "$4" "$(readlink /proc/$$/fd/1)" > "$out.info"
mv "$out.tmp" "$out"
)sh";

class SpawnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = scratch.root() / "bin";
    out = scratch.root() / "out";
    fs::create_directories(bin);
    fs::create_directories(out);
    saved_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    setenv("PROBE_OUT", out.c_str(), 1);
  }
  void TearDown() override { setenv("PATH", saved_path.c_str(), 1); }

  void install(const std::string& name, const std::string& script = probe_script) {
    make_file(bin / name, script);
    fs::permissions(bin / name, fs::perms::owner_all);
  }

  // The arguments a probe received; waits for the detached probe to write them.
  Args arguments_of(const std::string& name) {
    fs::path file = out / name;
    for (int i = 0; i < 1000 && !fs::exists(file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(file)) return {"<" + name + " never ran>"};
    std::string text = file_content(file);
    Args args;
    for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos;
         start = end + 1)
      args.push_back(text.substr(start, end - start));
    return args;
  }

  ScratchHome scratch;
  fs::path bin, out;
  std::string saved_path;
};

TEST_F(SpawnTest, ArgumentsArriveOneByOneInADetachedSession) {
  install("probe");
  Args args{"two words", "-x", "", "'q\"$HOME;`id`", "line\nbreak"};
  ASSERT_TRUE(spawn_detached("probe", args, "Could not probe"));
  EXPECT_EQ(arguments_of("probe"), args);
  std::string info = file_content(out / "probe.info");
  EXPECT_EQ(info.find("ppid=" + std::to_string(getpid()) + "\n"), std::string::npos) << info;
  EXPECT_EQ(info.find("sid=" + std::to_string(getsid(0)) + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("stdout=/dev/null"), std::string::npos) << info;
  // The middle process was reaped at once and the program is not our child: nothing to wait for.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(SpawnTest, FailedStartsCarryTheSystemsText) {
  EXPECT_EQ(spawn_detached("no-such-program", {}, "Could not open Control Panel").error(),
            "Could not open Control Panel: No such file or directory (os error 2)");
  // Found on PATH, but the system refuses to run it: reported back from the child.
  make_file(bin / "garbage", std::string("\x7f" "ELF not really", 15));
  fs::permissions(bin / "garbage", fs::perms::owner_all);
  EXPECT_EQ(spawn_detached("garbage", {}, "Ctx").error(), "Ctx: Exec format error (os error 8)");
  // An empty PATH entry is not the working folder.
  fs::current_path(bin);
  setenv("PATH", ":", 1);
  install("probe");
  EXPECT_EQ(spawn_detached("probe", {}, "Ctx").error(),
            "Ctx: No such file or directory (os error 2)");
}

TEST_F(SpawnTest, LaunchRulesRunTheStandIns) {
  install("xdg-open");
  fs::path folder = scratch.root() / "a folder";
  fs::create_directories(folder);
  ASSERT_TRUE(launch_target(folder.string()));
  EXPECT_EQ(arguments_of("xdg-open"), Args{folder.string()});

  // A target that begins with "-" can never be read as an option.
  fs::remove(out / "xdg-open");
  fs::current_path(scratch.root());
  make_file(scratch.root() / "-n", "");
  ASSERT_TRUE(launch_target("-n"));
  EXPECT_EQ(arguments_of("xdg-open"), Args{"./-n"});

  fs::remove(out / "xdg-open");
  ASSERT_TRUE(launch_target("https://example.org/?q=a b"));
  EXPECT_EQ(arguments_of("xdg-open"), Args{"https://example.org/?q=a b"});

  install("xfce4-settings-manager");
  ASSERT_TRUE(launch_target("control"));
  EXPECT_EQ(arguments_of("xfce4-settings-manager"), Args{});
}

TEST_F(SpawnTest, RevealAsksTheFileManagerAndFallsBackToTheParentFolder) {
  install("xdg-open");
  fs::path item = scratch.root() / "it's here" / "a b.txt";
  make_file(item, "x");

  install("gdbus");
  ASSERT_TRUE(reveal_target(item.string()));
  Args gdbus = arguments_of("gdbus");
  ASSERT_FALSE(gdbus.empty());
  EXPECT_NE(std::find(gdbus.begin(), gdbus.end(), "org.freedesktop.FileManager1.ShowItems"),
            gdbus.end());
  EXPECT_EQ(gdbus[gdbus.size() - 2], "['" + posix::file_uri(item.string()) + "']");
  EXPECT_NE(gdbus[gdbus.size() - 2].find("it%27s%20here/a%20b.txt"), std::string::npos);
  EXPECT_FALSE(fs::exists(out / "xdg-open"));

  // No file manager service: the folder holding the item opens instead.
  fs::remove(out / "gdbus");
  install("gdbus", "#!/bin/sh\nexit 1\n");
  ASSERT_TRUE(reveal_target(item.string()));
  EXPECT_EQ(arguments_of("xdg-open"), Args{item.parent_path().string()});
}

TEST(StandInTest, CommandsForTheWindowsPrograms) {
  ScratchHome scratch;
  make_file(scratch.config_home() / "user-dirs.dirs",
             "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\nXDG_PICTURES_DIR=\"/srv/pics\"\n");
  std::string home = scratch.home().string();
  struct Case {
    ProgramStart start;
    Args command;
  } cases[] = {
      {{"explorer.exe", {"/home/u/My Docs"}}, {"xdg-open", "/home/u/My Docs"}},
      {{"EXPLORER.EXE", {"-rf"}}, {"xdg-open", "./-rf"}},
      {{"explorer.exe", {"shell:downloads"}}, {"xdg-open", home + "/Fetched"}},
      {{"explorer.exe", {"SHELL:My Pictures"}}, {"xdg-open", "/srv/pics"}},
      {{"explorer.exe", {"shell:Desktop"}}, {"xdg-open", home + "/Desktop"}},
      {{"explorer.exe", {"shell:Profile"}}, {"xdg-open", home}},
      {{"explorer.exe", {"shell:RecycleBinFolder"}}, {"xdg-open", "trash:///"}},
      {{"explorer.exe", {"shell:::{20D04FE0-3AEA-1069-A2D8-08002B30309D}"}}, {"xdg-open", home}},
      {{"rundll32.exe", {"url.dll,FileProtocolHandler", "mailto:a@b.c"}},
       {"xdg-open", "mailto:a@b.c"}},
      {{"rundll32.exe", {"url.dll,FileProtocolHandler", "MS-SETTINGS:display"}},
       {posix::settings_program()}},
      {{"control.exe", {}}, {posix::settings_program()}},
      {{"true", {"a", "b"}}, {"true", "a", "b"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(posix::stand_in_command(c.start), c.command) << c.start.program;

  Args reveal = posix::stand_in_command({"explorer.exe", {"/select,/srv/a b/c'd/"}});
  ASSERT_EQ(reveal.size(), 6u);
  EXPECT_EQ(reveal[0], "sh");
  EXPECT_EQ(reveal[4], "file:///srv/a%20b/c%27d");
  EXPECT_EQ(reveal[5], "/srv/a b");
}

}  // namespace
}  // namespace parvela::testing
