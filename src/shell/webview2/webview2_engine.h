#pragma once
// The web views of the Win32 shell, on WebView2. Only this unit and webview2_page.cpp talk to
// WebView2's own interfaces; each call is one short step written to the SDK's documented
// behaviour, since no WebView2 runtime runs on the machines this is built and tested on.
#include <memory>

#include "shell/webview2/win32_shell.h"

namespace parvela::shell::webview2 {

// Loads WebView2Loader.dll from the program's own folder (never from the current folder or
// PATH). prepare() asks it for an installed runtime and, when there is none, shows the
// missing-runtime dialog and fails.
std::unique_ptr<PageEngine> make_webview2_engine(const AppContext& context);

// The task dialog of a missing runtime: "Error", error icon, one OK button, no owner; its link
// opens in the default browser. Returns when the user closes it.
void show_runtime_missing_dialog();

inline constexpr const wchar_t* runtime_download_url =
    L"https://developer.microsoft.com/microsoft-edge/webview2/";

}  // namespace parvela::shell::webview2
