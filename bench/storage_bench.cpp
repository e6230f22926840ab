// Storage scan and free-name search on real folders (page cache warm).
//   scan_storage over 100,000 entries in 1,000 category folders, against a plain readdir walk
//   that builds the same paths; unique_destination with 9,998 taken names.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/storage_folder.h"

namespace {

namespace fs = std::filesystem;

class NoApp : public parvela::AppHandle {
 public:
  std::string identifier() const override { return "com.brissom.parvela"; }
  void hide_main_window() override {}
  std::optional<fs::path> pick_file_dialog(const parvela::DialogSettings&) override { return std::nullopt; }
  std::optional<fs::path> pick_folder_dialog(const parvela::DialogSettings&) override { return std::nullopt; }
  parvela::Result<void> send_window_message(const std::string&, const parvela::WindowRequest&) override {
    return {};
  }
};

// A folder under the system's temporary folder, removed at exit.
const fs::path& scratch() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "parvela-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] { fs::remove_all(scratch()); });
    return fs::path(pattern);
  }();
  return folder;
}

void touch(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  ::close(fd);
}

constexpr int category_count = 1000;
constexpr int entries_per_category = 100;

const fs::path& storage_tree() {
  static const fs::path root = [] {
    fs::path r = scratch() / "store";
    for (int g = 0; g < category_count; ++g) {
      fs::path category = r / ("Category " + std::to_string(g));
      fs::create_directories(category);
      for (int i = 0; i < entries_per_category; ++i) {
        // One entry in ten is a folder, as a user's storage has some.
        if (i % 10 == 0)
          fs::create_directory(category / ("Folder " + std::to_string(i)));
        else
          touch(category / ("file " + std::to_string(i) + ".txt"));
      }
    }
    return r;
  }();
  return root;
}

void BM_ScanStorage(benchmark::State& state) {
  const std::string root = storage_tree().string();
  NoApp app;
  std::size_t count = 0;
  for (auto _ : state) {
    auto entries = parvela::scan_storage(root, app);
    if (!entries) state.SkipWithError(entries.error().c_str());
    count = entries->size();
    benchmark::DoNotOptimize(entries);
  }
  if (count != category_count * entries_per_category) state.SkipWithError("wrong entry count");
  state.counters["entries"] = static_cast<double>(count);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}
BENCHMARK(BM_ScanStorage)->Unit(benchmark::kMillisecond);

// The floor: readdir of the root, one stat per category (as the scan must, links followed), one
// readdir per category, and the same path texts and kinds built.
void BM_PlainReaddirWalk(benchmark::State& state) {
  const std::string root = storage_tree().string();
  std::size_t count = 0;
  for (auto _ : state) {
    struct Entry {
      std::string group, name, path;
      bool folder;
    };
    std::vector<Entry> entries;
    DIR* top = ::opendir(root.c_str());
    while (dirent* g = ::readdir(top)) {
      std::string group = g->d_name;
      if (group == "." || group == "..") continue;
      std::string group_path = root + "/" + group;
      struct stat st{};
      if (::stat(group_path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      DIR* inner = ::opendir(group_path.c_str());
      while (dirent* e = ::readdir(inner)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        entries.push_back({group, name, group_path + "/" + name, e->d_type == DT_DIR});
      }
      ::closedir(inner);
    }
    ::closedir(top);
    count = entries.size();
    benchmark::DoNotOptimize(entries);
  }
  state.counters["entries"] = static_cast<double>(count);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}
BENCHMARK(BM_PlainReaddirWalk)->Unit(benchmark::kMillisecond);

void BM_UniqueDestinationWith9998Taken(benchmark::State& state) {
  static const fs::path folder = [] {
    fs::path f = scratch() / "names";
    fs::create_directories(f);
    touch(f / "report.pdf");
    for (int n = 2; n <= 9998; ++n) touch(f / ("report (" + std::to_string(n) + ").pdf"));
    return f;
  }();
  for (auto _ : state) {
    auto free_name = parvela::unique_destination(folder / "report.pdf");
    if (!free_name || free_name->filename() != "report (9999).pdf") state.SkipWithError("wrong name");
    benchmark::DoNotOptimize(free_name);
  }
}
BENCHMARK(BM_UniqueDestinationWith9998Taken)->Unit(benchmark::kMillisecond);

}  // namespace

// Both sides build 100,000 path texts per run. Left to itself, glibc hands that memory back to the
// system after some runs and not after others, and on a virtual machine the page faults of taking
// it again outweigh the work measured; so the heap is kept for the whole run, for both alike.
int main(int argc, char** argv) {
  ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
  ::mallopt(M_MMAP_THRESHOLD, 1 << 30);
  ::mallopt(M_TOP_PAD, 64 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
