/*
 * Implements the notification-area icon and its popup menu with Win32. Items are copied into State
 * records, and create_tray_menu appends them to a popup menu with command ids counting from 1 in
 * item order. build_tray_icon checks the picture and creates a hidden window whose user data
 * points at the TrayIcon. It then scales the picture, adds the icon to the notification area and
 * keeps it in a process-wide list. tray_procedure turns that window's callback, command and
 * taskbar-restart messages into calls to the program's icon and menu handlers. remove_tray_icons,
 * registered with atexit, takes every added icon out again.
 */
#include "shell/webview2/tray.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/windows/win_util.h"
#include "shell/webview2/win32_window.h"

namespace parvela::shell {

using namespace webview2;

// Text is widened once here, ready for the menu call.
struct TrayMenuItem::State {
  std::string id;
  std::wstring text;
  bool enabled = true;
};

// The items' order is what maps command ids back to item ids; the menu handle is destroyed along
// with the state.
struct TrayMenu::State {
  std::vector<TrayMenuItem> items;
  HMENU menu = nullptr;
  ~State() {
    if (menu) DestroyMenu(menu);
  }
};

TrayMenuItem::TrayMenuItem(std::unique_ptr<State> state) : state_(std::move(state)) {}
TrayMenuItem::TrayMenuItem(TrayMenuItem&&) noexcept = default;
TrayMenuItem& TrayMenuItem::operator=(TrayMenuItem&&) noexcept = default;
TrayMenuItem::~TrayMenuItem() = default;
TrayMenu::TrayMenu(std::unique_ptr<State> state) : state_(std::move(state)) {}
TrayMenu::TrayMenu(TrayMenu&&) noexcept = default;
TrayMenu& TrayMenu::operator=(TrayMenu&&) noexcept = default;
TrayMenu::~TrayMenu() = default;

namespace {

// Menu command ids: the item's place in the menu, from 1 (0 means nothing was chosen).
constexpr UINT first_command = 1;

// Owns everything the icon needs after build_tray_icon returns; added records whether the
// notification area currently holds it.
struct TrayIcon {
  std::string id;
  TrayIconSettings settings;
  TrayMenu menu;
  HWND window = nullptr;
  HICON picture = nullptr;
  bool added = false;
};

// Kept until the program ends. Never destroyed: an exit from inside a menu handler must not tear
// down the menu it runs in.
std::vector<std::unique_ptr<TrayIcon>>& tray_icons() {
  static auto* icons = new std::vector<std::unique_ptr<TrayIcon>>;
  return *icons;
}

std::string next_icon_id() {
  static unsigned counter = 0;
  // Ids take the form process id, dash, counter: the first icon of process 4120 is "4120-0".
  return std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
}

NOTIFYICONDATAW icon_data(const TrayIcon& icon) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = icon.window;
  // Each icon has its own window, so the window together with the fixed uid tells the icons apart.
  data.uID = tray_icon_uid;
  return data;
}

bool add_to_tray(TrayIcon& icon) {
  NOTIFYICONDATAW data = icon_data(icon);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = tray_callback_message;
  data.hIcon = icon.picture;
  std::wstring tip = win::widen(icon.settings.tooltip);
  // The copy stops at the array's size including the terminator, so a longer tooltip is cut short.
  lstrcpynW(data.szTip, tip.c_str(), static_cast<int>(std::size(data.szTip)));
  // A failed re-add after a taskbar restart clears added, and tray_icon_shown then answers false.
  icon.added = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  return icon.added;
}

TrayIconEvent event_at_pointer(const TrayIcon& icon) {
  TrayIconEvent out;
  POINT at{};
  GetCursorPos(&at);
  out.x = at.x;
  out.y = at.y;
  NOTIFYICONIDENTIFIER identifier{};
  identifier.cbSize = sizeof identifier;
  identifier.hWnd = icon.window;
  identifier.uID = tray_icon_uid;
  RECT rect{};
  // When the shell gives no rectangle, bounds stays all zero.
  if (SUCCEEDED(Shell_NotifyIconGetRect(&identifier, &rect)))
    out.bounds = {double(rect.left), double(rect.top), double(rect.right - rect.left),
                  double(rect.bottom - rect.top)};
  out.id = icon.id;
  return out;
}

void pop_up_menu(TrayIcon& icon) {
  POINT at{};
  GetCursorPos(&at);
  // Without the foreground the menu would not close when the user clicks elsewhere; the posted
  // message lets it close on the first click after a choice.
  SetForegroundWindow(icon.window);
  // Without TPM_RETURNCMD, the choice arrives later as a WM_COMMAND to the icon's window; bottom
  // alignment opens the menu upward from the pointer.
  TrackPopupMenu(icon.menu.state().menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0,
                 icon.window, nullptr);
  PostMessageW(icon.window, WM_NULL, 0, 0);
}

// One mouse message of the icon (classic notification: the message is the lParam).
void on_mouse(TrayIcon& icon, UINT mouse) {
  struct Meaning {
    TrayIconEvent::Kind kind;
    MouseButton button;
    MouseButtonState state;
  };
  std::optional<Meaning> meaning;
  using K = TrayIconEvent::Kind;
  // Double clicks report the down state, and a move reports left and up, because those fields only
  // describe clicks.
  switch (mouse) {
    case WM_LBUTTONDOWN: meaning = Meaning{K::click, MouseButton::left, MouseButtonState::down}; break;
    case WM_LBUTTONUP: meaning = Meaning{K::click, MouseButton::left, MouseButtonState::up}; break;
    case WM_RBUTTONDOWN: meaning = Meaning{K::click, MouseButton::right, MouseButtonState::down}; break;
    case WM_RBUTTONUP: meaning = Meaning{K::click, MouseButton::right, MouseButtonState::up}; break;
    case WM_MBUTTONDOWN: meaning = Meaning{K::click, MouseButton::middle, MouseButtonState::down}; break;
    case WM_MBUTTONUP: meaning = Meaning{K::click, MouseButton::middle, MouseButtonState::up}; break;
    case WM_LBUTTONDBLCLK: meaning = Meaning{K::double_click, MouseButton::left, MouseButtonState::down}; break;
    case WM_RBUTTONDBLCLK: meaning = Meaning{K::double_click, MouseButton::right, MouseButtonState::down}; break;
    case WM_MBUTTONDBLCLK: meaning = Meaning{K::double_click, MouseButton::middle, MouseButtonState::down}; break;
    case WM_MOUSEMOVE: meaning = Meaning{K::move, MouseButton::left, MouseButtonState::up}; break;
    // Other notifications are dropped without calling the handler.
    default: return;
  }
  TrayIconEvent event = event_at_pointer(icon);
  event.kind = meaning->kind;
  event.button = meaning->button;
  event.state = meaning->state;
  // The handler may bring the main window forward; the menu still opens afterwards.
  if (icon.settings.on_icon_event) icon.settings.on_icon_event(event);
  // Only a button's release opens the menu, and only after the handler has run.
  if ((mouse == WM_LBUTTONUP && icon.settings.menu_on_left_click) ||
      (mouse == WM_RBUTTONUP && icon.settings.menu_on_right_click))
    pop_up_menu(icon);
}

UINT taskbar_created_message() {
  // Registered once and cached; a result of 0 means registration failed, which tray_procedure
  // checks for.
  static UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

LRESULT CALLBACK tray_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // The pointer is set just after creation, so messages sent during CreateWindowExW go to
  // DefWindowProcW.
  auto* icon = reinterpret_cast<TrayIcon*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (icon) {
    if (message == tray_callback_message) {
      on_mouse(*icon, LOWORD(lparam));
      return 0;
    }
    // A high word of 0 marks a menu choice.
    if (message == WM_COMMAND && HIWORD(wparam) == 0) {
      UINT command = LOWORD(wparam);
      auto& items = icon->menu.state().items;
      // Command 0, commands past the last item and a missing handler are ignored; with three
      // items, command 2 reports the second item's id.
      if (command >= first_command && command < first_command + items.size() &&
          icon->settings.on_menu_event)
        icon->settings.on_menu_event(TrayMenuEvent{items[command - first_command].state().id});
      return 0;
    }
    // The notification area started again (a restarted shell): the icon goes back in.
    if (message == taskbar_created_message() && message != 0) {
      add_to_tray(*icon);
      return 0;
    }
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

bool register_tray_class() {
  // Runs once per process; a failure is cached too, so later calls fail without trying again.
  static bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = tray_procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = tray_window_class;
    return RegisterClassExW(&wc) != 0;
  }();
  return registered;
}

}  // namespace

Result<TrayMenuItem> create_tray_menu_item(const TrayMenuItemSettings& settings) {
  if (settings.id.empty()) return fail("tray menu item without an id");
  auto state = std::make_unique<TrayMenuItem::State>();
  state->id = settings.id;
  state->text = win::widen(settings.text);
  state->enabled = settings.enabled;
  return TrayMenuItem(std::move(state));
}

Result<TrayMenu> create_tray_menu(std::vector<TrayMenuItem> items) {
  auto state = std::make_unique<TrayMenu::State>();
  state->menu = CreatePopupMenu();
  if (!state->menu) return fail("could not create the tray menu: " + win::error_text(GetLastError()));
  UINT command = first_command;
  for (auto& item : items) {
    UINT flags = MF_STRING | (item.state().enabled ? MF_ENABLED : MF_GRAYED);
    // An early return lets the state's destructor destroy the partly built menu.
    if (!AppendMenuW(state->menu, flags, command++, item.state().text.c_str()))
      return fail("could not create the tray menu item \"" + item.state().id +
                  "\": " + win::error_text(GetLastError()));
  }
  state->items = std::move(items);
  return TrayMenu(std::move(state));
}

Result<std::string> build_tray_icon(TrayIconSettings settings, TrayMenu menu) {
  // The buffer must hold exactly 4 bytes per pixel: a 16 x 16 picture needs 1024 bytes.
  if (settings.width <= 0 || settings.height <= 0 ||
      settings.rgba.size() != std::size_t(settings.width) * std::size_t(settings.height) * 4)
    return fail("could not create the tray icon: the picture is not " +
                std::to_string(settings.width) + " x " + std::to_string(settings.height) + " RGBA");
  if (!register_tray_class()) return fail("could not create the tray icon: " + win::error_text(GetLastError()));

  auto icon = std::make_unique<TrayIcon>(TrayIcon{next_icon_id(), std::move(settings), std::move(menu)});
  // A hidden top-level window, not a message-only one: only those hear that the notification
  // area was created again.
  icon->window = CreateWindowExW(0, tray_window_class, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
  if (!icon->window) return fail("could not create the tray icon: " + win::error_text(GetLastError()));
  // From here on, tray_procedure reaches this icon through the window's user data.
  SetWindowLongPtrW(icon->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(icon.get()));

  // The 512 x 512 picture, scaled once to the size the notification area shows.
  HICON large = icon_from_rgba(icon->settings.rgba.data(), icon->settings.width, icon->settings.height);
  if (large) {
    // Scaled to the system's small-icon width and height.
    icon->picture = static_cast<HICON>(CopyImage(large, IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                 GetSystemMetrics(SM_CYSMICON), 0));
    DestroyIcon(large);
  }
  if (!icon->picture) {
    // The icon, and with it the menu, is freed when this function's unique_ptr goes out of scope.
    DestroyWindow(icon->window);
    return fail("could not create the tray icon: the picture was refused");
  }
  if (!add_to_tray(*icon)) {
    DestroyWindow(icon->window);
    DestroyIcon(icon->picture);
    return fail("could not create the tray icon: the notification area refused it");
  }

  static bool cleanup_registered = false;
  // The cleanup is registered once, after the first icon that succeeds; if atexit refuses, the
  // next icon tries again.
  if (!cleanup_registered) cleanup_registered = std::atexit(remove_tray_icons) == 0;
  std::string id = icon->id;
  // Kept for the rest of the program, so the window's user-data pointer stays valid.
  tray_icons().push_back(std::move(icon));
  return id;
}

bool tray_icon_shown() {
  for (const auto& icon : tray_icons())
    if (icon->added) return true;
  return false;
}

namespace webview2 {

void remove_tray_icons() {
  for (auto& icon : tray_icons()) {
    // Afterwards no icon is marked added, so tray_icon_shown answers false.
    if (!icon->added) continue;
    NOTIFYICONDATAW data = icon_data(*icon);
    Shell_NotifyIconW(NIM_DELETE, &data);
    icon->added = false;
  }
}

}  // namespace webview2

}  // namespace parvela::shell
