/*
 * The Win32 shell: one message loop on the main thread, the configured windows with their page
 * hosts, and the routes between page calls, window events and page listeners. run() sets up OLE
 * and a hidden message-only loop window, builds the IPC router, prepares the engine, creates every
 * configured window, runs the setup step and then pumps messages until WM_QUIT. Work posted from
 * elsewhere reaches the loop window as private messages: queued steps in pending_, or an exit
 * code. A page failure records failure_ and quits the loop, which run() then reports as its error.
 * Drag callbacks go first to the window's handlers, then to page listeners through run_script.
 */
#include "shell/webview2/win32_shell.h"

#include <ole2.h>

#include "commands/command_call.h"
#include "platform/utf8.h"
#include "shell/ipc.h"
#include "shell/webview2/file_drops.h"
#include "shell/tray.h"
#include "shell/webview2/tray.h"
#include "platform/windows/win_util.h"

namespace parvela::shell::webview2 {

using Json = nlohmann::ordered_json;

namespace {

// Private messages of the loop window; only loop_procedure handles them.
constexpr UINT run_pending_message = WM_APP + 10;
constexpr UINT exit_message = WM_APP + 11;
// Quit code used by page_failed; run() returns failure_ instead whenever it is set, so callers
// never see this number as an exit code.
constexpr int start_failure_code = 101;
constexpr const wchar_t* loop_window_class = L"ParvelaLoopWindow";

// Texts that go to the page must be valid JSON whatever bytes a path or payload holds.
std::string to_json_text(const Json& value) {
  // Compact output; invalid UTF-8 in a string is replaced with U+FFFD instead of making dump
  // throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json position_json(POINT p) { return Json{{"x", p.x}, {"y", p.y}}; }

// Native wide paths become UTF-8 strings.
Json paths_json(const std::vector<std::filesystem::path>& paths) {
  Json list = Json::array();
  for (const auto& p : paths) list.push_back(win::narrow(p.native()));
  return list;
}

}  // namespace

// One record per configured window; create_window gives label and webview_label the same value.
struct Win32Shell::Window {
  std::string label;
  std::string webview_label;
  std::unique_ptr<Win32Window> window;
  std::unique_ptr<PageHost> page;
  FileDropRegistration drops;
  // Handlers with the ids returned by on_window_event; they are added only through the pending
  // queue.
  std::vector<std::pair<unsigned, WindowEventHandler>> handlers;
};

Win32Shell::Win32Shell(AppContext context, SetupStep setup, CommandHandler commands,
                       AppHandleFactory app_handle, std::unique_ptr<PageEngine> engine)
    : context_(std::move(context)),
      setup_(std::move(setup)),
      commands_(std::move(commands)),
      app_handle_factory_(std::move(app_handle)),
      engine_(std::move(engine)) {}

// Tray icons go first. For each window the page goes before the drop registration and the HWND, so
// the web view closes while its parent still exists. OleUninitialize comes last, after every COM
// object it served.
Win32Shell::~Win32Shell() {
  remove_tray_icons();  // the shell's clean-up before exit
  for (auto& w : windows_) {
    w->page.reset();  // the web view goes before its window
    w->drops = {};
    w->window.reset();
  }
  windows_.clear();
  if (loop_window_) DestroyWindow(loop_window_);
  if (ole_) OleUninitialize();
}

// ---- Start and loop -------------------------------------------------------------------------

Result<int> Win32Shell::run() {
  // Before any window: the window record is in logical pixels, drop positions in physical ones.
  make_process_dpi_aware();
  // The web view's COM objects and OLE drag and drop need a single-threaded apartment.
  if (FAILED(OleInitialize(nullptr))) return fail("could not initialise COM on the main thread");
  // Tells the destructor to balance OleInitialize.
  ole_ = true;

  // Registered once per process; a later run() reuses the class, and a first failure is kept for
  // all later runs.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Win32Shell::loop_procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = loop_window_class;
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered) return win::fail_last();
  loop_window_ = CreateWindowExW(0, loop_window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
  if (!loop_window_) return win::fail_last();
  // Until this point loop_procedure reads a null shell and hands every message to DefWindowProcW.
  SetWindowLongPtrW(loop_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

  if (app_handle_factory_) app_handle_ = app_handle_factory_(*this);
  if (!app_handle_) return fail("no application handle");
  router_ = std::make_unique<IpcRouter>(*this, events_, *app_handle_, commands_);

  // The web view's runtime first: without it no window is made and the setup step never runs.
  if (engine_) PARVELA_TRY(engine_->prepare());

  // Windows first, then the setup step, as the program relies on.
  for (const auto& config : context_.config.windows) {
    // The first failing window ends run(); windows already made stay in windows_ until the
    // destructor.
    auto created = create_window(config);
    if (!created) return fail("creating the window failed: " + created.error());
  }
  // Set before setup, so the setup step can already call request_exit; its exit message waits in
  // the queue until the loop starts.
  running_ = true;
  if (setup_) {
    auto done = setup_(*this);
    if (!done) {
      running_ = false;
      return fail("the setup step failed: " + done.error());
    }
  }

  int code = 0;
  MSG message;
  while (true) {
    BOOL got = GetMessageW(&message, nullptr, 0, 0);
    // WM_QUIT carries the code given to PostQuitMessage: request_exit(3) posts exit_message with
    // wparam 3, which becomes PostQuitMessage(3) and so run() returns 3.
    if (got == 0) {
      code = static_cast<int>(message.wParam);
      break;
    }
    // GetMessageW returns -1 on error rather than a message.
    if (got == -1) {
      failure_ = "the message loop failed: " + win::error_text(GetLastError());
      break;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  running_ = false;
  if (failure_) return fail(*failure_);
  return code;
}

LRESULT CALLBACK Win32Shell::loop_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* shell = reinterpret_cast<Win32Shell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // A null shell means the pointer was not yet stored, so the message falls through.
  if (shell && message == run_pending_message) {
    shell->run_pending();
    return 0;
  }
  if (shell && message == exit_message) {
    PostQuitMessage(static_cast<int>(wparam));
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void Win32Shell::run_pending() {
  // The queue is taken before running, so a step that queues more work adds to a fresh pending_
  // and is served by the next posted message.
  auto work = std::exchange(pending_, {});
  for (auto& step : work) step();
}

Result<void> Win32Shell::request_exit(int code) {
  // Exit is refused before the loop starts (or once it ends), since the posted message would never
  // be read.
  if (!running_ || !loop_window_) return fail("the event loop is not running");
  if (!PostMessageW(loop_window_, exit_message, static_cast<WPARAM>(code), 0))
    return win::fail_last();
  return {};
}

void Win32Shell::page_failed(const std::string& window_label, const std::string& error) {
  failure_ = "the web view of window " + window_label + " failed: " + error;
  PostQuitMessage(start_failure_code);
}

// ---- Windows --------------------------------------------------------------------------------

Result<void> Win32Shell::create_window(const WindowConfig& config) {
  auto w = std::make_unique<Window>();
  w->label = config.label;
  w->webview_label = config.label;
  // The record stays at this address after its unique_ptr moves into windows_, so the callbacks
  // may keep raw.
  Window* raw = w.get();
  Win32Window::Callbacks callbacks;
  callbacks.close_requested = [this, raw] {
    WindowEvent event = CloseRequested{};
    dispatch_window_event(*raw, event);
    // Without a handler the window closes as usual; the handlers see the same event object.
    return std::get<CloseRequested>(event).keep_open;
  };
  // The page is attached after the window exists, and never without an engine, so each callback
  // checks it.
  callbacks.resized = [raw](const RECT& page_area) {
    if (raw->page) raw->page->set_bounds(page_area);
  };
  callbacks.focus_page = [raw] {
    if (raw->page) raw->page->focus();
  };
  callbacks.page_visible = [raw](bool visible) {
    if (raw->page) raw->page->set_visible(visible);
  };
  callbacks.moved = [raw] {
    if (raw->page) raw->page->window_moved();
  };
  callbacks.event = [this, raw](WindowEvent event) {
    // Page listeners are dropped before the handlers see Destroyed.
    if (std::holds_alternative<Destroyed>(event)) forget_page(raw->label);
    dispatch_window_event(*raw, event);
  };
  // On failure PARVELA_TRY returns and w, not yet in windows_, is destroyed with its drop
  // registration.
  w->window = PARVELA_TRY(Win32Window::create(config, context_.default_window_icon, std::move(callbacks)));
  HWND hwnd = w->window->hwnd();
  if (config.drag_drop_enabled) w->drops = register_file_drops(*this, config.label, hwnd);
  // The record is in windows_ before attach, so find_window already sees it when the page reports
  // back.
  windows_.push_back(std::move(w));
  if (engine_) {
    // If attach fails the window stays in windows_ without a page.
    raw->page = PARVELA_TRY(engine_->attach(*this, config.label, hwnd));
    raw->page->set_bounds(raw->window->page_area());
    // A hidden or minimised window starts with an invisible web view.
    raw->page->set_visible(IsWindowVisible(hwnd) && !IsIconic(hwnd));
  }
  return {};
}

Win32Shell::Window* Win32Shell::find_window(std::string_view label) {
  for (auto& w : windows_)
    if (w->label == label) return w.get();
  return nullptr;
}

const Win32Shell::Window* Win32Shell::find_window(std::string_view label) const {
  for (const auto& w : windows_)
    if (w->label == label) return w.get();
  return nullptr;
}

// A record whose window or HWND is gone counts as missing.
Result<Win32Shell::Window*> Win32Shell::window_or_error(std::string_view label) {
  Window* w = find_window(label);
  if (!w || !w->window || !w->window->hwnd()) return fail("window not found: " + std::string(label));
  return w;
}

HWND Win32Shell::window_handle(std::string_view label) const {
  const Window* w = find_window(label);
  return w && w->window ? w->window->hwnd() : nullptr;
}

std::optional<std::string> Win32Shell::webview_window(std::string_view webview_label) const {
  for (const auto& w : windows_)
    if (w->webview_label == webview_label) return w->label;
  return std::nullopt;
}

std::vector<std::string> Win32Shell::window_webviews(std::string_view window_label) const {
  // Each window has exactly one web view, so the list has one label or none.
  if (const Window* w = find_window(window_label)) return {w->webview_label};
  return {};
}

Result<void> Win32Shell::show_window(std::string_view label) {
  PARVELA_TRY(window_or_error(label))->window->show();
  return {};
}

Result<void> Win32Shell::hide_window(std::string_view label) {
  PARVELA_TRY(window_or_error(label))->window->hide();
  return {};
}

Result<void> Win32Shell::minimize_window(std::string_view label) {
  PARVELA_TRY(window_or_error(label))->window->minimize();
  return {};
}

Result<void> Win32Shell::unminimize_window(std::string_view label) {
  PARVELA_TRY(window_or_error(label))->window->unminimize();
  return {};
}

Result<void> Win32Shell::focus_window(std::string_view label) {
  PARVELA_TRY(window_or_error(label))->window->focus();
  return {};
}

Result<void> Win32Shell::set_always_on_top(std::string_view label, bool enabled) {
  PARVELA_TRY(window_or_error(label))->window->set_always_on_top(enabled);
  return {};
}

Result<void> Win32Shell::start_dragging(std::string_view label) {
  PARVELA_TRY(window_or_error(label))->window->start_dragging();
  return {};
}

Result<void> Win32Shell::toggle_maximize(std::string_view label) {
  PARVELA_TRY(window_or_error(label))->window->toggle_maximize();
  return {};
}

bool Win32Shell::tray_icon_shown() const { return shell::tray_icon_shown(); }

// The id is returned at once, but the handler joins the list only when the loop runs the queued
// step; if no window has that label then, it is dropped without notice.
unsigned Win32Shell::on_window_event(std::string window_label, WindowEventHandler handler) {
  unsigned id = next_handler_id_++;
  pending_.push_back([this, label = std::move(window_label), id, handler = std::move(handler)] {
    if (Window* w = find_window(label)) w->handlers.emplace_back(id, handler);
  });
  if (loop_window_) PostMessageW(loop_window_, run_pending_message, 0, 0);
  return id;
}

void Win32Shell::dispatch_window_event(Window& window, WindowEvent& event) {
  // Handlers run over a copy of the list and all share one event object, so a handler may set
  // CloseRequested::keep_open for the caller to read.
  for (auto& [id, handler] : std::vector(window.handlers)) handler(event);
}

// ---- File drags -----------------------------------------------------------------------------

void Win32Shell::drag_entered(const std::string& label, std::vector<std::filesystem::path> paths,
                              POINT client) {
  Window* w = find_window(label);
  if (!w) return;
  PhysicalPosition position{double(client.x), double(client.y)};
  // The payload is built while paths is still intact; the next line moves it into the event.
  Json payload{{"paths", paths_json(paths)}, {"position", position_json(client)}};
  WindowEvent event = DragEntered{std::move(paths), position};
  dispatch_window_event(*w, event);
  emit_drag(*w, "enter", payload);
}

void Win32Shell::drag_moved(const std::string& label, POINT client) {
  Window* w = find_window(label);
  if (!w) return;
  WindowEvent event = DragMoved{{double(client.x), double(client.y)}};
  dispatch_window_event(*w, event);
  emit_drag(*w, "over", Json{{"position", position_json(client)}});
}

void Win32Shell::drag_dropped(const std::string& label, std::vector<std::filesystem::path> paths,
                              POINT client) {
  Window* w = find_window(label);
  if (!w) return;
  PhysicalPosition position{double(client.x), double(client.y)};
  Json payload{{"paths", paths_json(paths)}, {"position", position_json(client)}};
  WindowEvent event = DragDropped{std::move(paths), position};
  dispatch_window_event(*w, event);
  emit_drag(*w, "drop", payload);
}

void Win32Shell::drag_left(const std::string& label) {
  Window* w = find_window(label);
  if (!w) return;
  WindowEvent event = DragLeft{};
  dispatch_window_event(*w, event);
  // A leave carries no payload.
  emit_drag(*w, "leave", nullptr);
}

void Win32Shell::emit_drag(Window& window, std::string_view kind, const Json& payload) {
  const std::string event = "parvela://drag-" + std::string(kind);
  // The window's notification and the webview's, each to its own listeners.
  (void)emit_to(EventTarget::window(window.label), event, payload);
  (void)emit_to(EventTarget::webview(window.webview_label), event, payload);
}

// ---- The page -------------------------------------------------------------------------------

Result<void> Win32Shell::emit_to(const EventTarget& target, std::string_view event,
                                 const Json& payload) {
  // An invalid name is rejected before any delivery.
  if (!is_valid_event_name(event)) return fail("invalid event name " + std::string(event));
  for (const auto& delivery : events_.deliveries(event, target)) {
    Window* w = nullptr;
    // The delivery's web view label picks the window; a window without a page skips the delivery.
    for (auto& candidate : windows_)
      if (candidate->webview_label == delivery.webview_label) w = candidate.get();
    if (!w || !w->page) continue;
    Json record{{"event", std::string(event)}, {"id", delivery.handler_id}, {"payload", payload}};
    // The script does nothing when the page has no bridge; the handler id is passed both as an
    // argument and inside the record.
    w->page->run_script("window.__PARVELA_BRIDGE__&&window.__PARVELA_BRIDGE__.deliver(" +
                        std::to_string(delivery.handler_id) + "," + to_json_text(record) + ")");
  }
  return {};
}

void Win32Shell::forget_page(const std::string& window_label) {
  // Drops every listener of the window's web view; called when content loads anew and when the
  // window is destroyed.
  if (const Window* w = find_window(window_label)) events_.forget_webview(w->webview_label);
}

void Win32Shell::handle_page_call(const std::string& window_label, const std::string& message,
                                  const std::string& page_url,
                                  std::function<void(std::string)> reply) {
  // The page numbers its calls; the answer carries the number back.
  Result<Json> read = parse_call_json(message);
  // A call without an id, or one that cannot be parsed, is still answered, with id null.
  Json call_id = nullptr;
  if (read && read->is_object() && read->contains("id")) call_id = (*read)["id"];
  // Each answer is one envelope, for example {"id":7,"ok":true,"value":...} or
  // {"id":7,"ok":false,"error":"..."}.
  auto answer = [reply = std::move(reply), call_id](Result<Json> result) {
    Json envelope = result ? Json{{"id", call_id}, {"ok", true}, {"value", *result}}
                           : Json{{"id", call_id}, {"ok", false}, {"error", result.error()}};
    reply(to_json_text(envelope));
  };
  if (!read) return answer(fail(read.error()));
  Json& parsed = *read;
  if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string())
    return answer(fail("A call must name its command"));
  std::string name = parsed["cmd"].get<std::string>();
  // Missing args become an empty object.
  Json args = parsed.contains("args") ? parsed["args"] : Json::object();
  const Window* w = find_window(window_label);
  // Whether a call is local depends only on the page URL's prefix; the web view label falls back
  // to the window label when no window matches.
  CallOrigin origin{.local = is_local_page(page_url),
                    .url = page_url,
                    .window_label = window_label,
                    .webview_label = w ? w->webview_label : window_label};
  router_->handle(std::move(name), CallBody(std::move(args)), origin, std::move(answer));
}

// Any URL that begins with local_origin counts as local.
bool is_local_page(std::string_view url) { return url.starts_with(local_origin); }

}  // namespace parvela::shell::webview2
