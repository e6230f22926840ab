// Dispatcher round trips: in process, and through parvela-ipc's JSON lines (the path the page's
// browser tests take). Figures go to docs/benchmarks.md.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/command_dispatcher.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

// The tool beside this benchmark in the build tree, or $PARVELA_IPC.
const std::string& ipc_path() {
  // Computed once, on the first call. Without $PARVELA_IPC it goes two levels up from the running
  // executable and then into tools/ipc; for example /b/bench/x gives /b/tools/ipc/parvela-ipc.
  static const std::string path = [] {
    if (const char* given = std::getenv("PARVELA_IPC")) return std::string(given);
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "ipc" /
            "parvela-ipc")
        .string();
  }();
  return path;
}

// A scratch home for the whole run, so no real configuration is touched.
struct Scratch {
  // mkdtemp fills in the XXXXXX in place. Setting HOME and XDG_CONFIG_HOME here means that
  // commands in this process, and any child started afterwards (execv passes the environment on),
  // read and write under the scratch folder.
  Scratch() {
    char pattern[] = "/tmp/parvela-bench-ipc-XXXXXX";
    root = mkdtemp(pattern);
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
  }
  ~Scratch() { fs::remove_all(root); }
  fs::path root;
};
// A function-local static, so it is made on the first call and removed by its destructor at exit.
// Each benchmark calls it before its work so the environment is set first.
Scratch& scratch() {
  static Scratch instance;
  return instance;
}

// An app handle with no window: both dialogs return no path, and window messages succeed without
// doing anything.
class NoWindowApp : public parvela::AppHandle {
 public:
  std::string identifier() const override { return "com.brissom.parvela"; }
  void hide_main_window() override {}
  std::optional<fs::path> pick_file_dialog(const parvela::DialogSettings&) override { return {}; }
  std::optional<fs::path> pick_folder_dialog(const parvela::DialogSettings&) override { return {}; }
  parvela::Result<void> send_window_message(const std::string&,
                                            const parvela::WindowRequest&) override {
    return {};
  }
};

void BM_DispatchInProcess(benchmark::State& state, const char* name, parvela::Json args) {
  scratch();
  NoWindowApp app;
  // Swaps in a start hook that returns success at once, and puts the previous hook back after the
  // timed loop.
  auto previous = parvela::set_program_start_hook(
      [](const parvela::ProgramStart&) -> parvela::Result<void> { return {}; });
  for (auto _ : state) {
    parvela::CommandCall call;
    call.name = name;
    call.body = args;
    call.app = &app;
    call.webview = {"main", "main", {"main"}};
    call.responder = [](parvela::Result<parvela::Json> answer) {
      benchmark::DoNotOptimize(answer);
    };
    parvela::command_dispatcher(std::move(call));
  }
  parvela::set_program_start_hook(std::move(previous));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_DispatchInProcess, load_config, "load_config", parvela::Json::object());
BENCHMARK_CAPTURE(BM_DispatchInProcess, launch_target_recorded, "launch_target",
                  parvela::Json{{"target", "https://example.org"}});

// A running parvela-ipc with pipes to its standard input and output.
struct IpcChild {
  // argv points into the strings in args, so args must live until execv. Because the pipes are
  // O_CLOEXEC, the child keeps only the copies that dup2 made on 0 and 1. Exit status 127 means
  // execv failed.
  explicit IpcChild(const std::vector<std::string>& options) {
    std::vector<std::string> args{ipc_path()};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
    // The parent closes the child's pipe ends so that read reports end of file once the child
    // exits.
    close(in[0]);
    close(out[1]);
    to = in[1];
    from = out[0];
  }
  ~IpcChild() {
    // Closing the input first gives the child end of input, so it can exit and waitpid does not
    // block.
    close(to);
    waitpid(pid, nullptr, 0);
    close(from);
  }
  pid_t pid;
  int to, from;
};

// One line out, one line back, through one parvela-ipc process for the whole benchmark.
void BM_IpcRoundTrip(benchmark::State& state, std::string request) {
  const fs::path record = scratch().root / "record.jsonl";
  request += '\n';
  std::string pending;
  char buffer[65536];
  IpcChild ipc({"--record", record.string()});
  for (auto _ : state) {
    if (write(ipc.to, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
      std::abort();
    size_t newline;
    // A single read may return part of a line or more than one line, so reads repeat until a
    // newline arrives. Anything after that newline stays in pending for the next round; for
    // example, "ab\n" gives newline = 2 and erases 3 bytes.
    while ((newline = pending.find('\n')) == std::string::npos) {
      ssize_t n = read(ipc.from, buffer, sizeof buffer);
      if (n <= 0) std::abort();
      pending.append(buffer, static_cast<size_t>(n));
    }
    pending.erase(0, newline + 1);
  }
  state.SetItemsProcessed(state.iterations());
}
// Real time is used because most of the work happens in the child process, which this process's
// CPU time does not count.
BENCHMARK_CAPTURE(BM_IpcRoundTrip, unknown_command, std::string(R"({"cmd":"nope"})"))
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_IpcRoundTrip, load_config, std::string(R"({"cmd":"load_config"})"))
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_IpcRoundTrip, launch_target_recorded,
                  std::string(R"({"cmd":"launch_target","args":{"target":"https://example.org"}})"))
    ->UseRealTime();

// What a browser test pays to get a fresh native side: start the tool, one answer, end of input.
void BM_IpcStartAnswerExit(benchmark::State& state) {
  std::string request = R"({"cmd":"load_config"})" "\n";
  for (auto _ : state) {
    // Start, answer and the destructor's close and wait are all timed. One read of at least one
    // byte counts as the answer.
    IpcChild ipc({});
    if (write(ipc.to, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
      std::abort();
    char buffer[4096];
    if (read(ipc.from, buffer, sizeof buffer) <= 0) std::abort();
  }
}
BENCHMARK(BM_IpcStartAnswerExit)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
