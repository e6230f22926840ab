// Real program starts on Linux: the detached start itself, and the stand-ins for the Windows
// programs, run against small probe scripts placed first on PATH. The stand-ins ask the
// desktop's database which applications open what, and GIO reads that database once per
// process, so each desktop is tried in a parvela-ipc of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "commands/launching.h"
#include "platform/posix/stand_ins.h"
#include "platform/process.h"
#include "support/command_env.h"
#include "support/ipc_session.h"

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

// Writes its arguments, NUL-separated, to $PROBE_OUT/NAME, the startup ids it was given to
// NAME.env and its session and stdout to NAME.info. Uses no program from PATH: the desktop tests
// leave only the probes there.
const char* desktop_probe = R"sh(#!/bin/sh
out="$PROBE_OUT/${0##*/}"
: > "$out.tmp"
for a do printf '%s\0' "$a" >> "$out.tmp"; done
printf 'DESKTOP_STARTUP_ID=%s\nXDG_ACTIVATION_TOKEN=%s\n' \
  "${DESKTOP_STARTUP_ID-<unset>}" "${XDG_ACTIVATION_TOKEN-<unset>}" > "$out.env"
read -r stat < /proc/$$/stat
set -- ${stat##*) }
printf 'sid=%s\nstdout=%s\n' "$4" "$(/bin/readlink /proc/$$/fd/1)" > "$out.info"
/bin/mv "$out.tmp" "$out"
)sh";

// What the desktop has installed: nothing, an application for folders, or one for folders, one
// for text files and one for the places and addresses the stand-ins hand on.
enum class Desktop { bare, plain, full };

// The applications of the scratch desktop; each runs the probe of its own name.
const char* const folder_app = "files";
const char* const text_app = "texts";
const char* const places_app = "places";

// A scratch desktop: its own application database (no system one), no gvfs, no session bus
// unless a test starts one, and PATH holding only sh and the probes a test installs.
class DesktopTest : public SpawnTest {
 protected:
  void SetUp() override {
    SpawnTest::SetUp();
    data_home = scratch.home() / ".local/share";
    scratch.set_env("XDG_DATA_DIRS", (scratch.root() / "system-data").string());
    scratch.set_env("XDG_CONFIG_DIRS", (scratch.root() / "system-config").string());
    scratch.set_env("GIO_USE_VFS", "local");
    scratch.set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (scratch.root() / "no-bus").string());
    scratch.set_env("DESKTOP_STARTUP_ID", std::nullopt);
    scratch.set_env("XDG_ACTIVATION_TOKEN", std::nullopt);
    scratch.set_env("XDG_CURRENT_DESKTOP", std::nullopt);
    setenv("PATH", bin.c_str(), 1);
    fs::create_symlink("/bin/sh", bin / "sh");
    fs::current_path(scratch.root());
    fs::create_directories(scratch.desktop());
  }

  void install_probe(const std::string& name) { install(name, desktop_probe); }

  // GIO lists an application only while its program is found on PATH, so the desktop's
  // applications come with their probes unless a test wants them missing.
  void use_desktop(Desktop desktop, bool with_programs = true) {
    fs::path apps = data_home / "applications";
    fs::remove_all(apps);
    fs::create_directories(apps);
    // Each application with its line in mimeinfo.cache, as update-desktop-database writes it.
    std::string cache = "[MIME Cache]\n";
    auto entry = [&](const std::string& name, const std::string& field,
                     const std::vector<std::string>& types) {
      std::string list;
      for (const std::string& type : types) {
        list += type + ";";
        cache += type + "=" + name + ".desktop;\n";
      }
      make_file(apps / (name + ".desktop"), "[Desktop Entry]\nType=Application\nName=" + name +
                                                "\nExec=" + name + " " + field +
                                                "\nMimeType=" + list + "\n");
      if (with_programs && !fs::exists(bin / name)) install_probe(name);
    };
    if (desktop != Desktop::bare) entry(folder_app, "%F", {"inode/directory"});
    if (desktop == Desktop::full) {
      entry(text_app, "%F", {"text/plain"});
      entry(places_app, "%U",
            {"x-scheme-handler/trash", "x-scheme-handler/computer", "x-scheme-handler/network",
             "x-scheme-handler/https", "x-scheme-handler/mailto"});
    }
    make_file(apps / "mimeinfo.cache", cache);
  }

  // One command through a fresh parvela-ipc: its answer.
  Json run(const std::string& command, const std::string& target,
           const std::vector<std::string>& options = {}) {
    IpcSession ipc(PARVELA_IPC_PATH, options);
    Json answer = ipc.call(command, {{"target", target}});
    ipc.finish();
    return answer;
  }

  std::string env_of(const std::string& name) {
    arguments_of(name);
    return fs::exists(out / (name + ".env")) ? file_content(out / (name + ".env")) : "<no env>";
  }

  // Whatever a probe wrote, so that the next start is seen afresh.
  void forget_runs() {
    for (const auto& entry : fs::directory_iterator(out)) fs::remove(entry.path());
  }

  fs::path data_home;
};

Json opened() { return Json({{"ok", nullptr}}); }
Json failed(const std::string& text) { return Json({{"error", text}}); }

TEST_F(DesktopTest, StandInsStartWhatThisDesktopOpensItWithOrSayWhatIsMissing) {
  fs::path folder = scratch.root() / "a folder";
  fs::create_directories(folder);
  fs::create_directories(scratch.home() / "Pictures");
  scratch.write_user_dirs(
      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n"
      "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n");
  make_file(scratch.root() / "-n", "plain words\n");
  make_file(scratch.root() / "my notes.txt", "plain words\n");
  const std::string root = scratch.root().string();
  const std::string home = scratch.home().string();
  const std::string trash_files = (data_home / "Trash/files").string();
  const std::string no_folders = "No application on this desktop opens folders";
  const std::string no_texts = "No application on this desktop opens text/plain files";
  struct Case {
    Desktop desktop;
    std::string target;
    std::string program;  // the application that ran, with what it received
    Args args;
    std::string error;    // else the answer's text, and nothing ran
  } cases[] = {
      // The richer place where the desktop can show it, else a plain folder.
      {Desktop::full, "shell:MyComputerFolder", places_app, {"computer:///"}, ""},
      {Desktop::plain, "shell:MyComputerFolder", folder_app, {"/"}, ""},
      {Desktop::full, "shell:RecycleBinFolder", places_app, {"trash:///"}, ""},
      {Desktop::plain, "SHELL:RecycleBinFolder", folder_app, {trash_files}, ""},
      {Desktop::full, "shell:NetworkPlacesFolder", places_app, {"network:///"}, ""},
      {Desktop::plain, "shell:NetworkPlacesFolder", "", {},
       "Could not open Windows shell location: No application on this desktop opens network: addresses"},
      {Desktop::plain, "shell:Desktop", folder_app, {home + "/Desktop"}, ""},
      {Desktop::plain, "shell:my pictures", folder_app, {home + "/Pictures"}, ""},
      {Desktop::plain, "shell:Profile", folder_app, {home}, ""},
      {Desktop::plain, "shell:::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", folder_app, {home}, ""},
      {Desktop::plain, "shell:Downloads", "", {},
       "Could not open Windows shell location: " + home + "/Fetched: No such file or directory (os error 2)"},
      {Desktop::bare, "shell:Desktop", "", {}, "Could not open Windows shell location: " + no_folders},
      {Desktop::bare, "shell:MyComputerFolder", "", {}, "Could not open Windows shell location: " + no_folders},
      // Folders, files and addresses the launch rules hand on.
      {Desktop::plain, folder.string(), folder_app, {folder.string()}, ""},
      {Desktop::bare, folder.string(), "", {}, "Could not open folder in File Explorer: " + no_folders},
      {Desktop::full, "my notes.txt", text_app, {root + "/my notes.txt"}, ""},
      {Desktop::full, "-n", text_app, {root + "/-n"}, ""},  // never read as an option
      {Desktop::plain, "my notes.txt", "", {}, "Could not open file with Windows default app: " + no_texts},
      {Desktop::full, "file://" + root + "/my%20notes.txt", text_app, {root + "/my notes.txt"}, ""},
      {Desktop::plain, "file://" + root + "/my%20notes.txt", "", {}, "Could not open URL/mail link: " + no_texts},
      {Desktop::full, "file://" + root + "/gone.txt", "", {},
       "Could not open URL/mail link: " + root + "/gone.txt: No such file or directory (os error 2)"},
      {Desktop::full, "https://example.org/?q=a b", places_app, {"https://example.org/?q=a b"}, ""},
      {Desktop::plain, "https://example.org/", "", {},
       "Could not open URL/mail link: No application on this desktop opens https: addresses"},
      {Desktop::full, "mailto:a@b.c", places_app, {"mailto:a@b.c"}, ""},
      {Desktop::plain, "MAILTO:a@b.c", "", {},
       "Could not open URL/mail link: No application on this desktop opens mailto: addresses"},
      {Desktop::full, "control", "", {},
       "Could not open Control Panel: No settings program is installed (looked for "
       "gnome-control-center, systemsettings, systemsettings5, xfce4-settings-manager, "
       "mate-control-center, cinnamon-settings, lxqt-config)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " on desktop " + std::to_string(static_cast<int>(c.desktop)));
    forget_runs();
    use_desktop(c.desktop);
    Json answer = run("launch_target", c.target);
    if (c.error.empty()) {
      EXPECT_EQ(answer, opened());
      EXPECT_EQ(arguments_of(c.program), c.args);
    } else {
      EXPECT_EQ(answer, failed(c.error));
      for (const char* app : {folder_app, text_app, places_app}) EXPECT_FALSE(fs::exists(out / app));
    }
  }
  // The trash folder made for an empty trash is the user's own.
  EXPECT_EQ(fs::status(trash_files).permissions(), fs::perms::owner_all);

  // An application whose program is not installed opens nothing.
  fs::remove(bin / folder_app);
  use_desktop(Desktop::plain, false);
  EXPECT_EQ(run("launch_target", folder.string()),
            failed("Could not open folder in File Explorer: " + no_folders));

  install_probe("xfce4-settings-manager");
  EXPECT_EQ(run("launch_target", "control"), opened());
  EXPECT_EQ(arguments_of("xfce4-settings-manager"), Args{});
  EXPECT_EQ(run("launch_target", "ms-settings:display"), opened());
}

TEST_F(DesktopTest, SettingsAreTheCurrentDesktopsOwnThenTheFirstOfTheList) {
  use_desktop(Desktop::plain);
  for (const char* program : {"xfce4-settings-manager", "mate-control-center", "cinnamon-settings"})
    install_probe(program);
  struct Case {
    std::optional<std::string> desktop;  // XDG_CURRENT_DESKTOP
    std::string opened;
  } cases[] = {
      {std::nullopt, "xfce4-settings-manager"},
      {"MATE", "mate-control-center"},
      {"mate", "mate-control-center"},
      {"XFCE", "xfce4-settings-manager"},
      {"X-Cinnamon", "cinnamon-settings"},
      // Names of desktops in order, the most particular first.
      {"Budgie:MATE", "mate-control-center"},
      {"MATE:XFCE", "mate-control-center"},
      // A desktop whose own program is not installed, or one with none of the list.
      {"KDE", "xfce4-settings-manager"},
      {"Unknown", "xfce4-settings-manager"},
      {"", "xfce4-settings-manager"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desktop.value_or("<unset>"));
    forget_runs();
    scratch.set_env("XDG_CURRENT_DESKTOP", c.desktop);
    ASSERT_EQ(run("launch_target", "control"), opened());
    EXPECT_EQ(arguments_of(c.opened), Args{});
    for (const char* other : {"xfce4-settings-manager", "mate-control-center", "cinnamon-settings"})
      if (c.opened != other) EXPECT_FALSE(fs::exists(out / other)) << other;
  }
}

TEST_F(DesktopTest, RevealWithoutAFileManagerServiceOpensTheFolderOrFails) {
  fs::path item = scratch.root() / "it's here" / "a b.txt";
  make_file(item, "x");
  install_probe("gdbus");
  use_desktop(Desktop::plain);
  EXPECT_EQ(run("reveal_target", item.string()), opened());
  EXPECT_EQ(arguments_of(folder_app), Args{item.parent_path().string()});
  // No session bus, so no file manager service to ask.
  EXPECT_FALSE(fs::exists(out / "gdbus"));

  use_desktop(Desktop::bare);
  EXPECT_EQ(run("reveal_target", item.string()),
            failed("Could not reveal item in Explorer: No application on this desktop opens folders"));
}

// A session bus of the test's own on which a file manager service can be started (its program is
// never run: the gdbus probe stands in for the call).
class FileManagerBus {
 public:
  explicit FileManagerBus(const fs::path& root, const fs::path& data_home) {
    make_file(data_home / "dbus-1/services/org.freedesktop.FileManager1.service",
              "[D-BUS Service]\nName=org.freedesktop.FileManager1\nExec=/bin/false\n");
    address_ = "unix:path=" + (root / "bus").string();
    std::string command = "/usr/bin/dbus-daemon --session --fork --nopidfile --print-pid=1 --address=" +
                          address_ + " 2>/dev/null";
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
      if (std::fscanf(pipe, "%d", &pid_) != 1) pid_ = -1;
      pclose(pipe);
    }
  }
  ~FileManagerBus() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  bool running() const { return pid_ > 0; }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

TEST_F(DesktopTest, RevealAsksTheFileManagerWithTheStartupIdAndFallsBackToTheFolder) {
  FileManagerBus bus(scratch.root(), data_home);
  if (!bus.running()) GTEST_SKIP() << "SKIPPED LOUDLY: no dbus-daemon could be started here";
  scratch.set_env("DBUS_SESSION_BUS_ADDRESS", bus.address());
  use_desktop(Desktop::plain);
  install_probe("gdbus");
  fs::create_symlink("/usr/bin/gio", bin / "gio");
  fs::path item = scratch.root() / "it's here" / "a b.txt";
  make_file(item, "x");

  const std::string id = "parvela-1-host-xdg_open-0_TIME4242";
  ASSERT_EQ(run("reveal_target", item.string(), {"--startup-id", id}), opened());
  Args gdbus = arguments_of("gdbus");
  ASSERT_GE(gdbus.size(), 3u);
  EXPECT_NE(std::find(gdbus.begin(), gdbus.end(), "org.freedesktop.FileManager1.ShowItems"),
            gdbus.end());
  EXPECT_EQ(gdbus[gdbus.size() - 2], "['" + posix::file_uri(item.string()) + "']");
  EXPECT_NE(gdbus[gdbus.size() - 2].find("it%27s%20here/a%20b.txt"), std::string::npos);
  EXPECT_EQ(gdbus.back(), "'" + id + "'");
  EXPECT_EQ(env_of("gdbus"), "DESKTOP_STARTUP_ID=" + id + "\nXDG_ACTIVATION_TOKEN=" + id + "\n");
  EXPECT_FALSE(fs::exists(out / folder_app));

  // The call fails (the service cannot start): the application found for folders opens the
  // folder holding the item instead.
  forget_runs();
  fs::remove(bin / "gdbus");
  install("gdbus", "#!/bin/sh\nexit 1\n");
  ASSERT_EQ(run("reveal_target", item.string(), {"--startup-id", id}), opened());
  EXPECT_EQ(arguments_of(folder_app), Args{item.parent_path().string()});
  EXPECT_EQ(env_of(folder_app), "DESKTOP_STARTUP_ID=" + id + "\nXDG_ACTIVATION_TOKEN=" + id + "\n");
}

TEST_F(DesktopTest, StartedApplicationsGetTheHostsStartupIdAndNeverOurOwn) {
  use_desktop(Desktop::plain);
  fs::path folder = scratch.root() / "a folder";
  fs::create_directories(folder);

  const std::string id = "parvela-7-host-xdg_open-1_TIME99";
  ASSERT_EQ(run("launch_target", folder.string(), {"--startup-id", id}), opened());
  EXPECT_EQ(env_of(folder_app), "DESKTOP_STARTUP_ID=" + id + "\nXDG_ACTIVATION_TOKEN=" + id + "\n");

  // The ids we were started with belong to our own window: never handed on.
  forget_runs();
  scratch.set_env("DESKTOP_STARTUP_ID", "stale_TIME1");
  scratch.set_env("XDG_ACTIVATION_TOKEN", "stale-token");
  ASSERT_EQ(run("launch_target", folder.string()), opened());
  EXPECT_EQ(env_of(folder_app), "DESKTOP_STARTUP_ID=<unset>\nXDG_ACTIVATION_TOKEN=<unset>\n");
}

TEST_F(DesktopTest, ApplicationsStartDetachedInASessionOfTheirOwn) {
  use_desktop(Desktop::plain);
  fs::path folder = scratch.root() / "a folder";
  fs::create_directories(folder);
  // In this process, so that its children can be looked at.
  ASSERT_TRUE(spawn_detached("explorer.exe", {folder.string()}, "Ctx"));
  EXPECT_EQ(arguments_of(folder_app), Args{folder.string()});
  std::string info = file_content(out / (std::string(folder_app) + ".info"));
  EXPECT_EQ(info.find("sid=" + std::to_string(getsid(0)) + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("stdout=/dev/null"), std::string::npos) << info;
  // Nothing left to wait for: the program is not our child, and no middle process lingers.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace parvela::testing
