// The real parvela.exe past its runtime check: started from its unpacked folder, where the test's
// stand-in of WebView2Loader.dll (webview2_double.cpp) plays the runtime. The test asks the
// stand-in, over its pipe, to request the page's files, to post the page's calls and to raise the
// runtime's events, and reads what the host did from the stand-in's record of every call.
//
//   parvela_webview2_host_test.exe FOLDER\parvela.exe DIST-FOLDER [--dpi=144]
#include <windows.h>
#include <ole2.h>
#include <shellapi.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "file_drag.h"
#include "window_texts.h"

namespace {

using Json = nlohmann::json;
using parvela::screen::top_windows;

std::wstring program;
std::filesystem::path dist;
int display_dpi = 96;

const std::string origin = "https://parvela.invalid/";
constexpr UINT tray_callback_message = WM_APP + 1;

// Waits until `done` holds, for as long as a slow machine needs; this thread's own windows are
// served meanwhile.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 600; ++i) {
    if (done()) return true;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return done();
}

std::wstring widen(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end())).wstring();
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string rect_text(const RECT& r) {
  return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
         std::to_string(r.bottom);
}

// One run of parvela.exe with the stand-in, whose failing start step is `failing` (none when
// empty). Its standard error goes to a file; its record and pipe are its own.
class Program {
 public:
  explicit Program(const std::string& failing = "") {
    static int runs = 0;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring stem = std::wstring(temp) + L"parvela-wv2-" + std::to_wstring(GetCurrentProcessId()) +
                        L"-" + std::to_wstring(++runs);
    log_ = stem + L".log";
    errors_ = stem + L".err";
    home_ = stem + L".home";
    pipe_ = L"\\\\.\\pipe\\parvela-wv2-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(runs);
    std::filesystem::create_directories(home_ + L"\\AppData");
    std::filesystem::create_directories(home_ + L"\\Documents");
    std::filesystem::create_directories(home_ + L"\\Desktop");
    DeleteFileW(log_.c_str());

    SetEnvironmentVariableW(L"PARVELA_DOUBLE_LOG", log_.c_str());
    SetEnvironmentVariableW(L"PARVELA_DOUBLE_PIPE", pipe_.c_str());
    SetEnvironmentVariableW(L"PARVELA_DOUBLE_FAIL", failing.empty() ? nullptr : widen(failing).c_str());
    SetEnvironmentVariableW(L"PARVELA_TEST_APPDATA", (home_ + L"\\AppData").c_str());
    SetEnvironmentVariableW(L"PARVELA_TEST_DOCUMENTS", (home_ + L"\\Documents").c_str());
    SetEnvironmentVariableW(L"PARVELA_TEST_DESKTOP", (home_ + L"\\Desktop").c_str());

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE err = CreateFileW(errors_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // As Explorer starts it: no arguments, its own folder as the current folder.
    std::wstring folder = program.substr(0, program.find_last_of(L"\\/"));
    std::wstring command = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = err;
    startup.hStdError = err;
    started_ = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                              folder.c_str(), &startup, &info_) != FALSE;
    CloseHandle(err);
  }
  ~Program() {
    if (pipe_handle_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_handle_);
    if (info_.hProcess) {
      if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info_.hProcess, 1);
      WaitForSingleObject(info_.hProcess, 10000);
      CloseHandle(info_.hProcess);
      CloseHandle(info_.hThread);
    }
    DeleteFileW(log_.c_str());
    DeleteFileW(errors_.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  bool started() const { return started_; }
  bool running() const { return WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }
  DWORD process() const { return info_.dwProcessId; }

  // The exit code, or STILL_ACTIVE when it has not ended within the wait.
  DWORD wait_for_exit(DWORD ms = 30000) const {
    WaitForSingleObject(info_.hProcess, ms);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }

  std::vector<std::string> record() const { return lines_of(read_file(log_)); }
  std::string errors() const { return read_file(errors_); }

  // Whether the record holds `line` (or a line that starts with it) after its first `from` lines.
  bool recorded(const std::string& line, std::size_t from = 0) const {
    auto lines = record();
    for (std::size_t i = from; i < lines.size(); ++i)
      if (lines[i].starts_with(line)) return true;
    return false;
  }
  bool eventually_recorded(const std::string& line, std::size_t from = 0) const {
    return eventually([&] { return recorded(line, from); });
  }
  std::size_t mark() const { return record().size(); }

  // The page has been asked for: the web view exists and navigates to our page.
  bool page_loaded() const { return eventually_recorded("navigation " + origin + "index.html started"); }

  std::string ask(const std::string& request) {
    if (pipe_handle_ == INVALID_HANDLE_VALUE)
      eventually([&] {
        pipe_handle_ = CreateFileW(pipe_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        return pipe_handle_ != INVALID_HANDLE_VALUE;
      });
    if (pipe_handle_ == INVALID_HANDLE_VALUE) return "no pipe";
    UINT32 size = UINT32(request.size());
    DWORD done = 0;
    WriteFile(pipe_handle_, &size, sizeof size, &done, nullptr);
    WriteFile(pipe_handle_, request.data(), size, &done, nullptr);
    if (!ReadFile(pipe_handle_, &size, sizeof size, &done, nullptr) || done != sizeof size) return "no answer";
    std::string reply(size, '\0');
    for (DWORD at = 0; at < size; at += done)
      if (!ReadFile(pipe_handle_, reply.data() + at, size - at, &done, nullptr) || done == 0) return "cut short";
    return reply;
  }

  HWND window(const wchar_t* class_name) const {
    for (const auto& top : top_windows(process()))
      if (top.class_name == class_name) return top.hwnd;
    return nullptr;
  }
  HWND main() const { return window(L"ParvelaWindow"); }

  // A choice from the tray menu, opened with a right-button release: 1 "Open Parvela",
  // 2 "Hide Parvela", 3 "Exit".
  bool choose_from_tray(int place) const {
    HWND tray = window(L"ParvelaTrayWindow");
    if (!tray) return false;
    PostMessageW(tray, tray_callback_message, 0, WM_RBUTTONUP);
    HWND menu = nullptr;
    eventually([&] {
      for (const auto& top : top_windows(process()))
        if (top.class_name == L"#32768" && top.visible) menu = top.hwnd;
      return menu != nullptr;
    });
    if (!menu) return false;
    for (int i = 0; i < place; ++i) PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    return eventually([&] { return !IsWindowVisible(menu); });
  }

  // The last bounds the host gave the web view.
  RECT bounds() const {
    RECT r{-1, -1, -1, -1};
    for (const auto& line : record())
      if (line.starts_with("Controller.put_Bounds "))
        std::sscanf(line.c_str(), "Controller.put_Bounds %ld %ld %ld %ld", &r.left, &r.top, &r.right, &r.bottom);
    return r;
  }
  // The web view's bounds as "left top right bottom", once the host has given it `expected`.
  std::string bounds_once(const RECT& expected) const {
    eventually([&] {
      RECT now = bounds();
      return EqualRect(&now, &expected) != FALSE;
    });
    return rect_text(bounds());
  }

 private:
  bool started_ = false;
  PROCESS_INFORMATION info_{};
  std::wstring log_, errors_, home_, pipe_;
  HANDLE pipe_handle_ = INVALID_HANDLE_VALUE;
};

// Ends the program as a user does, from the tray menu, and checks what the host gave back: every
// handler and stream released to nothing, no object of the runtime left alive, no method called
// that the stand-in does not know.
void exit_and_check_references(Program& p) {
  ASSERT_TRUE(p.choose_from_tray(3)) << "the tray menu did not open";
  ASSERT_EQ(p.wait_for_exit(), 0u);
  auto lines = p.record();
  int released = 0;
  for (const auto& line : lines) {
    EXPECT_FALSE(line.starts_with("unimplemented")) << line;
    EXPECT_FALSE(line.starts_with("double:")) << "the stand-in could not play its part: " << line;
    if (line.starts_with("released ")) {
      ++released;
      EXPECT_TRUE(line.ends_with(" 0")) << "still referenced after the runtime let go: " << line;
    }
  }
  // Two completions and the six event handlers.
  EXPECT_GE(released, 8);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "live 0") << "objects of the runtime the host never released";
}

struct Served {
  int status = 0;
  std::string reason, headers;
  int stream_left = -1;
  std::string body;
};

Served request(Program& p, const std::string& uri) {
  std::string reply = p.ask("request " + uri);
  Served out;
  auto cut = reply.find('\n');
  if (cut == std::string::npos) return out;
  std::string head = reply.substr(0, cut);
  out.body = reply.substr(cut + 1);
  std::vector<std::string> fields;
  std::stringstream in(head);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  if (fields.size() != 4) return out;
  out.status = std::stoi(fields[0]);
  out.reason = fields[1];
  out.headers = fields[2];
  out.stream_left = std::stoi(fields[3]);
  return out;
}

TEST(WebView2Host, ServesThePagesOwnFilesByteForByteAndReleasesWhatItMade) {
  Program p;
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(p.page_loaded()) << "the host never navigated to its page";
  EXPECT_TRUE(p.recorded("WebView.AddWebResourceRequestedFilter " + origin + "* "));
  std::string live_before = p.ask("live");

  const std::map<std::string, std::string> types{
      {".html", "text/html"}, {".css", "text/css"}, {".js", "text/javascript"}};
  std::string hyphenated;
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    std::string path = std::filesystem::relative(entry.path(), dist).generic_string();
    SCOPED_TRACE(path);
    ++files;
    Served served = request(p, origin + path);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.headers, "Content-Type: " + types.at(entry.path().extension().string()));
    EXPECT_TRUE(served.body == read_file(entry.path())) << "not the built file's bytes";
    // The host keeps no reference to the stream it handed over.
    EXPECT_EQ(served.stream_left, 0);
    if (path.starts_with("assets/") && path.find('-') != std::string::npos) hyphenated = path;
  }
  EXPECT_EQ(files, 3);
  std::string page = read_file(dist / "index.html");
  EXPECT_EQ(request(p, origin).body, page) << "the origin's root is the page";

  // Percent-decoded once: "%2D" is "-", while "%252D" is the text "%2D" and no file of ours.
  ASSERT_FALSE(hyphenated.empty());
  std::string once = hyphenated, twice = hyphenated;
  once.replace(once.find('-'), 1, "%2D");
  twice.replace(twice.find('-'), 1, "%252D");
  EXPECT_EQ(request(p, origin + once).status, 200);
  Served twice_served = request(p, origin + twice);
  EXPECT_EQ(twice_served.status, 404);
  EXPECT_EQ(twice_served.stream_left, 0);
  EXPECT_EQ(request(p, origin + "assets/none.js").status, 404);
  EXPECT_EQ(p.ask("request https://elsewhere.example/index.html"), "none") << "outside our filter";
  EXPECT_EQ(p.ask("live"), live_before) << "requests left objects of the runtime alive";

  exit_and_check_references(p);
}

TEST(WebView2Host, AnswersThePagesCallsAndTheRuntimesEvents) {
  Program p;
  ASSERT_TRUE(p.page_loaded());
  // The page's calls, answered by id; another origin is refused every command.
  std::string answer = p.ask("message " + origin + "index.html\t{\"id\":7,\"cmd\":\"get_default_storage_dir\",\"args\":{}}");
  EXPECT_TRUE(answer.starts_with("{\"id\":7,\"ok\":true,\"value\":\"")) << answer;
  EXPECT_NE(answer.find("Parvela_Storage"), std::string::npos) << answer;
  answer = p.ask("message https://elsewhere.example/\t{\"id\":8,\"cmd\":\"get_default_storage_dir\",\"args\":{}}");
  EXPECT_TRUE(answer.starts_with("{\"id\":8,\"ok\":false,")) << answer;
  EXPECT_EQ(p.ask("message-object " + origin + "index.html\t{\"id\":9}"), "") << "an object is no call";
  answer = p.ask("message " + origin + "index.html\t{\"id\":10,\"cmd\":\"plugin:window|close\",\"args\":{}}");
  EXPECT_EQ(answer, "{\"id\":10,\"ok\":false,\"error\":\"Command plugin:window|close not allowed by ACL\"}");

  // Navigation stays on our own pages; new windows are refused.
  EXPECT_EQ(p.ask("navigate https://elsewhere.example/"), "cancelled");
  EXPECT_EQ(p.ask("navigate " + origin + "index.html"), "started");
  EXPECT_EQ(p.ask("new-window https://elsewhere.example/"), "handled");

  // A page process that dies is loaded again, by the host's one handler of the event.
  std::size_t before = p.mark();
  EXPECT_EQ(p.ask("process-failed 1"), "heard by 1");
  EXPECT_TRUE(p.eventually_recorded("WebView.Reload", before));
  EXPECT_TRUE(p.running());

  exit_and_check_references(p);
}

// ---- Events into the page ---------------------------------------------------------------------

// Registers a listener of the page, as bridge.js does: `handler` is the page's own number for it.
std::string listen(Program& p, int handler, const std::string& event, const Json& target) {
  Json call{{"id", 1000 + handler},
            {"cmd", "plugin:event|listen"},
            {"args", {{"event", event}, {"target", target}, {"handler", handler}}}};
  return p.ask("message " + origin + "index.html\t" + call.dump());
}

// What the host handed the page's bridge (window.__PARVELA_BRIDGE__.deliver(handler, record)),
// read from the scripts it ran in the page, by the page's handler number.
std::map<int, std::vector<Json>> delivered(const Program& p) {
  const std::string call = "__PARVELA_BRIDGE__.deliver(";
  std::map<int, std::vector<Json>> out;
  for (const auto& line : p.record()) {
    if (!line.starts_with("WebView.ExecuteScript ")) continue;
    auto at = line.find(call);
    auto comma = line.find(',', at);
    if (at == std::string::npos || comma == std::string::npos || !line.ends_with(")")) continue;
    int handler = std::stoi(line.substr(at + call.size(), comma - at - call.size()));
    out[handler].push_back(Json::parse(line.substr(comma + 1, line.size() - comma - 2), nullptr, false));
  }
  return out;
}

// A drop on the page goes to the window's own drop target, which the web view would take for
// itself unless told not to, and reaches the page only as events run in it.
TEST(WebView2Host, FilesDroppedOnThePageReachItsListenersNotTheWebView) {
  Program p;
  ASSERT_TRUE(p.page_loaded());
  HWND main = p.main();
  ASSERT_NE(main, nullptr);
  const Json any{{"kind", "Any"}}, window{{"kind", "Window"}, {"label", "main"}},
      webview{{"kind", "Webview"}, {"label", "main"}};
  // The page's listeners (dragdrop.js): the program's two events, the shell's for its window and
  // its web view.
  for (auto [handler, event, target] : {std::tuple{1, "parvela-files-dropped", any},
                                        std::tuple{2, "parvela-files-dragging", any},
                                        std::tuple{3, "parvela://drag-enter", window},
                                        std::tuple{4, "parvela://drag-drop", webview}}) {
    std::string answer = listen(p, handler, event, target);
    ASSERT_TRUE(answer.starts_with("{\"id\":" + std::to_string(1000 + handler) + ",\"ok\":true")) << answer;
  }

  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::filesystem::path folder =
      std::filesystem::path(temp) / (L"parvela-wv2-drop-" + std::to_wstring(GetCurrentProcessId()));
  std::filesystem::create_directories(folder);
  std::vector<std::wstring> paths{(folder / L"report.txt").wstring(), (folder / L"Notiz \u00fc.txt").wstring()};
  Json texts = Json::array();
  for (const auto& path : paths) {
    std::ofstream(std::filesystem::path(path)) << "kept";
    auto text = std::filesystem::path(path).u8string();
    texts.push_back(std::string(text.begin(), text.end()));
  }

  // Dropped in the middle of the page, from this program, as from Explorer.
  RECT client{};
  GetClientRect(main, &client);
  POINT pointer{client.right / 2, client.bottom / 2}, screen = pointer;
  ClientToScreen(main, &screen);
  ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
  SetCursorPos(screen.x, screen.y);
  parvela::test::FileData data(paths);
  parvela::test::Source source(DRAGDROP_S_DROP);
  DWORD effect = 0;
  HRESULT result = DoDragDrop(&data, &source, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect);
  OleUninitialize();
  EXPECT_EQ(result, DRAGDROP_S_DROP);
  EXPECT_EQ(effect, DWORD{DROPEFFECT_COPY});

  std::map<int, std::vector<Json>> seen;
  eventually([&] {
    seen = delivered(p);
    return !seen[1].empty() && !seen[4].empty();
  });
  EXPECT_FALSE(p.recorded("WebView took")) << "the web view took the files for itself";
  ASSERT_EQ(seen[1].size(), 1u);
  EXPECT_EQ(seen[1][0], (Json{{"event", "parvela-files-dropped"}, {"id", 1}, {"payload", {{"paths", texts}}}}));
  // Dragging over the page is true all along; the drop itself sends no false.
  ASSERT_FALSE(seen[2].empty());
  for (const auto& record : seen[2]) EXPECT_EQ(record["payload"], true) << record;
  ASSERT_EQ(seen[3].size(), 1u);
  EXPECT_EQ(seen[3][0]["event"], "parvela://drag-enter");
  EXPECT_EQ(seen[3][0]["payload"]["paths"], texts);
  ASSERT_EQ(seen[4].size(), 1u);
  EXPECT_EQ(seen[4][0]["payload"]["paths"], texts);
  EXPECT_NEAR(seen[4][0]["payload"]["position"].value("x", -100), pointer.x, 1);
  EXPECT_NEAR(seen[4][0]["payload"]["position"].value("y", -100), pointer.y, 1);

  exit_and_check_references(p);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

TEST(WebView2Host, EveryStartFailureEndsWith101AndItsMessage) {
  // Each step that was asked for hands the runtime a completion handler, which the host must not
  // hold once the runtime gives it back: refused at once, invoked with a failure, or done.
  struct Case {
    const char* failing;
    std::vector<std::string> completions;
  };
  const std::vector<std::string> both{"environment", "controller"};
  for (const Case& c : {Case{"environment-at-once", {"environment"}}, Case{"environment", {"environment"}},
                        Case{"controller-at-once", both}, Case{"controller", both},
                        Case{"browser-process", both}}) {
    SCOPED_TRACE(c.failing);
    bool later = std::string(c.failing) == "browser-process";
    Program p(later ? "" : c.failing);
    ASSERT_TRUE(p.started());
    if (later) {
      ASSERT_TRUE(p.page_loaded());
      p.ask("process-failed 0");
    }
    DWORD code = p.wait_for_exit();
    EXPECT_EQ(code, 101u);
    EXPECT_TRUE(p.errors().starts_with("error while running Parvela: ")) << p.errors();
    std::vector<std::string> given_back, expected;
    for (const auto& line : p.record())
      if (line.starts_with("released environment completion ") ||
          line.starts_with("released controller completion "))
        given_back.push_back(line);
    for (const auto& step : c.completions) expected.push_back("released " + step + " completion 0");
    EXPECT_EQ(given_back, expected);
  }
}

SIZE client_size(HWND hwnd) {
  RECT r{};
  GetClientRect(hwnd, &r);
  return {r.right, r.bottom};
}

// Sets the client area's size from outside, with the frame the window has now.
void set_client_size(HWND hwnd, int width, int height) {
  RECT window{}, client{};
  GetWindowRect(hwnd, &window);
  GetClientRect(hwnd, &client);
  SetWindowPos(hwnd, nullptr, 0, 0, width + (window.right - window.left) - client.right,
               height + (window.bottom - window.top) - client.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

TEST(WebView2Host, TheWebViewFollowsItsWindowFocusVisibilityAndPlace) {
  Program p;
  ASSERT_TRUE(p.page_loaded());
  HWND main = p.main();
  ASSERT_NE(main, nullptr);
  // At start the window has the focus, and so does the page inside it.
  EXPECT_TRUE(p.eventually_recorded("Controller.MoveFocus 0")) << "typing would not reach the page";

  std::size_t before = p.mark();
  RECT window{};
  GetWindowRect(main, &window);
  SetWindowPos(main, nullptr, window.left + 30, window.top + 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_TRUE(p.eventually_recorded("Controller.NotifyParentWindowPositionChanged", before));

  // Minimised, the web view rests; restored, it shows, takes the focus and keeps its width.
  set_client_size(main, 760, 500);
  ASSERT_EQ(client_size(main).cx, 760);
  before = p.mark();
  ShowWindowAsync(main, SW_MINIMIZE);
  EXPECT_TRUE(p.eventually_recorded("Controller.put_IsVisible 0", before));
  before = p.mark();
  ShowWindowAsync(main, SW_RESTORE);
  EXPECT_TRUE(p.eventually_recorded("Controller.put_IsVisible 1", before));
  EXPECT_TRUE(p.eventually_recorded("Controller.MoveFocus 0", before));
  EXPECT_TRUE(eventually([&] { return !IsIconic(main); }));
  EXPECT_EQ(client_size(main).cx, 760) << "restoring widened the window";
  EXPECT_EQ(client_size(main).cy, 500);
  int band = MulDiv(4, display_dpi, 96);
  EXPECT_EQ(p.bounds_once({0, band, 760, 500}), rect_text({0, band, 760, 500}));

  // Hidden through the page's own button, shown from the tray.
  before = p.mark();
  p.ask("message " + origin + "index.html\t{\"id\":1,\"cmd\":\"hide_window\",\"args\":{}}");
  EXPECT_FALSE(IsWindowVisible(main));
  EXPECT_TRUE(p.eventually_recorded("Controller.put_IsVisible 0", before));
  before = p.mark();
  ASSERT_TRUE(p.choose_from_tray(1));
  EXPECT_TRUE(eventually([&] { return IsWindowVisible(main) != FALSE; }));
  EXPECT_TRUE(p.eventually_recorded("Controller.put_IsVisible 1", before));
  EXPECT_TRUE(p.eventually_recorded("Controller.MoveFocus 0", before));

  // The page's own show call.
  before = p.mark();
  p.ask("message " + origin + "index.html\t{\"id\":2,\"cmd\":\"plugin:window|show\",\"args\":{\"label\":\"main\"}}");
  EXPECT_TRUE(p.eventually_recorded("Controller.MoveFocus 0", before));

  // Activated again after another program's window had the focus.
  HWND other = CreateWindowExW(0, L"STATIC", L"another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                               300, 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  SetForegroundWindow(other);
  EXPECT_TRUE(eventually([&] { return GetForegroundWindow() == other; }));
  before = p.mark();
  SetForegroundWindow(main);
  EXPECT_TRUE(eventually([&] { return GetForegroundWindow() == main; }));
  EXPECT_TRUE(p.eventually_recorded("Controller.MoveFocus 0", before));
  DestroyWindow(other);

  exit_and_check_references(p);
}

LRESULT hit(HWND main, int x, int y) {
  return SendMessageW(main, WM_NCHITTEST, 0, MAKELPARAM(x, y));
}

// The window that takes a press at a point of the client area: the window itself or a child.
HWND under(HWND main, int x, int y) {
  return ChildWindowFromPointEx(main, {x, y}, CWP_SKIPINVISIBLE | CWP_SKIPTRANSPARENT);
}

TEST(WebView2Host, TheTopEdgeResizesAndTheTopBarStaysThePages) {
  Program p;
  ASSERT_TRUE(p.page_loaded());
  HWND main = p.main();
  ASSERT_NE(main, nullptr);
  HWND view = FindWindowExW(main, nullptr, L"ParvelaTestWebView", nullptr);
  ASSERT_NE(view, nullptr) << "the web view has no window";
  int band = MulDiv(4, display_dpi, 96);
  RECT window{};
  GetWindowRect(main, &window);
  POINT origin_point{0, 0};
  ClientToScreen(main, &origin_point);
  int top = origin_point.y, middle = (window.left + window.right) / 2;

  // The web view leaves the band free, so presses there reach the window, which resizes; the
  // rest of the client area, to its every edge, is the page's.
  SIZE client = client_size(main);
  EXPECT_EQ(p.bounds_once({0, band, client.cx, client.cy}), rect_text({0, band, client.cx, client.cy}));
  int client_middle = client.cx / 2;
  EXPECT_EQ(under(main, client_middle, 0), main);
  EXPECT_EQ(under(main, client_middle, band - 1), main);
  EXPECT_EQ(hit(main, middle, top), HTTOP);
  EXPECT_EQ(hit(main, middle, top + band - 1), HTTOP);
  EXPECT_EQ(hit(main, origin_point.x + 2, top), HTTOPLEFT);
  EXPECT_EQ(hit(main, origin_point.x + client_size(main).cx - 3, top), HTTOPRIGHT);
  // Below it the top bar is the page's: its drag and double press go on there.
  EXPECT_EQ(under(main, client_middle, band), view);
  EXPECT_EQ(under(main, client_middle, band + 30), view);
  EXPECT_EQ(under(main, 0, band + 30), view) << "the page's left edge";
  EXPECT_EQ(under(main, client.cx - 1, client.cy - 1), view) << "the page's bottom right corner";

  // Maximised, nothing resizes and the page fills the window.
  std::size_t before = p.mark();
  p.ask("message " + origin + "index.html\t{\"id\":3,\"cmd\":\"plugin:window|internal_toggle_maximize\",\"args\":{\"label\":\"main\"}}");
  ASSERT_TRUE(IsZoomed(main));
  EXPECT_TRUE(p.eventually_recorded("Controller.put_Bounds ", before));
  client = client_size(main);
  EXPECT_EQ(p.bounds_once({0, 0, client.cx, client.cy}), rect_text({0, 0, client.cx, client.cy}));
  origin_point = {0, 0};
  ClientToScreen(main, &origin_point);
  EXPECT_EQ(hit(main, middle, origin_point.y), HTCLIENT);

  exit_and_check_references(p);
}

// Run only in a prefix whose display is scaled to 150 % (LogPixels 144).
TEST(ScaledDisplay, TheWindowRecordAndItsMinimumAreLogicalPixels) {
  Program p;
  ASSERT_TRUE(p.page_loaded());
  HWND main = p.main();
  ASSERT_NE(main, nullptr);
  using DpiForWindow = UINT(WINAPI*)(HWND);
  auto dpi_for = reinterpret_cast<DpiForWindow>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  ASSERT_NE(dpi_for, nullptr);
  ASSERT_EQ(dpi_for(main), 144u) << "the prefix's display is not scaled to 150 %";
  EXPECT_EQ(client_size(main).cx, 1485);
  EXPECT_EQ(client_size(main).cy, 897);
  // The page is the client area but for the top band, scaled too: physical pixels throughout.
  EXPECT_EQ(p.bounds_once({0, 6, 1485, 897}), "0 6 1485 897");
  SetWindowPos(main, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(client_size(main).cx, 1050);
  EXPECT_EQ(client_size(main).cy, 615);
  EXPECT_EQ(p.bounds_once({0, 6, 1050, 615}), "0 6 1050 615");
  exit_and_check_references(p);
}

}  // namespace

int main(int argc, char** argv) {
  // This program reads other windows in physical pixels, whatever the display's scale.
  using SetAwareness = BOOL(WINAPI*)(HANDLE);
  if (auto set = reinterpret_cast<SetAwareness>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext"))))
    if (!set(reinterpret_cast<HANDLE>(-4))) set(reinterpret_cast<HANDLE>(-3));
  ::testing::InitGoogleTest(&argc, argv);
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> rest;
  for (int i = 1; i < count; ++i) {
    std::wstring arg = args[i];
    if (arg.starts_with(L"--dpi=")) display_dpi = std::stoi(arg.substr(6));
    else if (!arg.starts_with(L"--gtest")) rest.push_back(arg);
  }
  LocalFree(args);
  if (rest.size() != 2) {
    std::fprintf(stderr, "usage: parvela_webview2_host_test PARVELA.EXE DIST-FOLDER [--dpi=N]\n");
    return 2;
  }
  program = rest[0];
  std::wstring folder = rest[1];
  // A Linux path from the build reaches wine through its drive Z:.
  if (folder.starts_with(L"/")) folder = L"Z:" + folder;
  dist = folder;
  ::testing::GTEST_FLAG(filter) = display_dpi == 96 ? "WebView2Host.*" : "ScaledDisplay.*";
  return RUN_ALL_TESTS();
}
