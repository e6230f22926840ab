#pragma once
// The tray of shell/tray.h on Shell_NotifyIconW, and what the Windows shell needs besides: the
// icons taken out of the notification area at exit.
#include "shell/tray.h"

namespace parvela::shell::webview2 {

// Takes every icon out of the notification area (the shell's clean-up before exit; also run at
// process exit, so an exit that bypasses the shell leaves no dead icon behind).
void remove_tray_icons();

// The class of each icon's hidden window, which receives the icon's mouse messages.
inline constexpr const wchar_t* tray_window_class = L"ParvelaTrayWindow";
// The icon's callback message and its id within that window.
inline constexpr unsigned tray_callback_message = 0x8000 + 1;  // WM_APP + 1
inline constexpr unsigned tray_icon_uid = 1;

}  // namespace parvela::shell::webview2
