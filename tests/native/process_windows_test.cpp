// Real program starts with CreateProcessW. This executable doubles as the started program: run
// with "--parvela-echo-arguments FILE", it writes the arguments it received, one per line, to
// FILE and ends, so each test can see how its arguments arrived.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/filesystem.h"
#include "platform/process.h"
#include "support/temp_home.h"

namespace {

const bool echo_mode = [] {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr || count < 3 || std::wstring(argv[1]) != L"--parvela-echo-arguments") return false;
  std::wstring text;
  for (int i = 3; i < count; ++i) text += std::wstring(argv[i]) + L"\n";
  std::wstring done = std::wstring(argv[2]) + L".done";
  HANDLE out = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  std::string bytes = parvela::path_to_text_lossy(std::filesystem::path(text));
  DWORD written = 0;
  WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(out);
  // Written in full before the marker appears.
  CloseHandle(CreateFileW(done.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  ExitProcess(0);
}();

}  // namespace

namespace parvela::testing {
namespace {

namespace fs = std::filesystem;

fs::path own_executable() {
  wchar_t buffer[32768];
  DWORD n = GetModuleFileNameW(nullptr, buffer, 32768);
  return fs::path(std::wstring(buffer, n));
}

class ProgramStarts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(echo_mode);
    // The echo program, under a name of its own, in a folder put on PATH.
    bin = home.root() / "bin";
    fs::create_directories(bin);
    fs::copy_file(own_executable(), bin / "parvela-echo.exe");
    home.set_env("PATH", bin.string() + ";" + (std::getenv("PATH") ? std::getenv("PATH") : ""));
  }

  // Waits for the echo program to report, then gives the arguments it received.
  std::optional<std::vector<std::string>> echoed(const fs::path& file) {
    fs::path done = file;
    done += ".done";
    for (int i = 0; i < 600 && !fs::exists(done); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!fs::exists(done)) return std::nullopt;
    std::istringstream lines(file_content(file));
    std::vector<std::string> arguments;
    for (std::string line; std::getline(lines, line);) arguments.push_back(line);
    return arguments;
  }

  TempHome home;
  fs::path bin;
};

TEST_F(ProgramStarts, CmdStartsAndExits) {
  auto started = start_detached_process({"cmd.exe", {"/c", "exit 0"}});
  EXPECT_TRUE(started) << started.error();
}

TEST_F(ProgramStarts, EachArgumentArrivesAsOne) {
  fs::path out = home.root() / "echo.txt";
  std::vector<std::string> arguments = {
      "/select,C:\\Program Files\\My App\\file name.txt",
      "url.dll,FileProtocolHandler",
      "with \"quotes\" inside",
      "trailing backslash\\",
      "C:\\ends\\in\\two\\\\",
      "\\\\server\\share\\a b",
      "tab\there",
      "caf\xC3\xA9 \xE2\x98\x95",
      "",
  };
  std::vector<std::string> call = {"--parvela-echo-arguments", path_to_text_lossy(out)};
  call.insert(call.end(), arguments.begin(), arguments.end());
  auto started = start_detached_process({"parvela-echo.exe", call});
  ASSERT_TRUE(started) << started.error();
  auto received = echoed(out);
  ASSERT_TRUE(received) << "the started program did not report";
  EXPECT_EQ(*received, arguments);
}

TEST_F(ProgramStarts, AMissingProgramFailsWithTheSystemsText) {
  auto started = spawn_detached("parvela-no-such-program.exe", {}, "Could not open Control Panel");
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().starts_with("Could not open Control Panel: ")) << started.error();
  EXPECT_TRUE(started.error().ends_with("(os error 2)")) << started.error();
}

TEST_F(ProgramStarts, AProgramInTheWorkingFolderIsNotFound) {
  fs::path planted = home.root() / "planted";
  fs::create_directories(planted);
  fs::copy_file(own_executable(), planted / "parvela-planted.exe");
  fs::path saved = fs::current_path();
  fs::current_path(planted);
  fs::path out = home.root() / "planted.txt";
  auto started = start_detached_process({"parvela-planted.exe", {"--parvela-echo-arguments", path_to_text_lossy(out)}});
  fs::current_path(saved);
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().ends_with("(os error 2)")) << started.error();
  EXPECT_FALSE(fs::exists(out));

  // Only bare names are looked up; a name with a folder in it runs nothing.
  started = start_detached_process({(planted / "parvela-planted.exe").string(), {}});
  EXPECT_FALSE(started);
}

}  // namespace
}  // namespace parvela::testing
