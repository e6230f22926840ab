// The calls into WebView2: the loader, the environment, one controller and web view per window,
// the page's files from the asset table, the page's message channel and its events. Everything
// else (windows, loop, routing of calls, events, drops) is the Win32 shell's.
#include "shell/webview2/webview2_engine.h"

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <wrl/client.h>

#include <WebView2.h>

#include <functional>
#include <type_traits>
#include <string>
#include <utility>

#include "platform/windows/win_util.h"
#include "shell/assets.h"
#include "shell/webview2/com_object.h"

namespace parvela::shell::webview2 {

using Microsoft::WRL::ComPtr;

namespace {

// Takes over the one reference a new COM object comes with. mingw's ComPtr::Attach adds a
// reference of its own (MSVC's does not), so a new object goes into a ComPtr here and nowhere else.
template <class Interface>
ComPtr<Interface> adopt(Interface* fresh) {
  ComPtr<Interface> owned;
  *owned.ReleaseAndGetAddressOf() = fresh;
  return owned;
}

// A completion or event handler of WebView2: one COM object around one function.
template <class Interface, class... Args>
class Handler final : public ComObject<Interface> {
 public:
  Handler(const IID& iid, std::function<HRESULT(Args...)> function)
      : ComObject<Interface>(iid), function_(std::move(function)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

 private:
  std::function<HRESULT(Args...)> function_;
};

template <class Interface, class... Args>
ComPtr<Interface> handler(const IID& iid,
                          std::type_identity_t<std::function<HRESULT(Args...)>> function) {
  return adopt<Interface>(new Handler<Interface, Args...>(iid, std::move(function)));
}

// A text that WebView2 allocated with CoTaskMemAlloc.
std::string take_text(LPWSTR text) {
  if (!text) return {};
  std::string out = win::narrow(text);
  CoTaskMemFree(text);
  return out;
}

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using AvailableVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

std::wstring program_folder() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

// The web view's profile: %LOCALAPPDATA%\<identifier>\WebView2, never the program's folder
// (which may not be writable) nor the roaming folder (a browser cache must not roam).
std::wstring user_data_folder(const AppContext& context) {
  PWSTR local = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)))
    folder = std::wstring(local) + L"\\" + win::widen(context.config.identity.identifier) + L"\\WebView2";
  CoTaskMemFree(local);
  return folder;
}

// The request's path within our origin, without query or fragment.
std::string request_path(const std::string& uri) {
  std::string rest = uri.substr(std::min(uri.size(), local_origin.size() - 1));
  if (auto cut = rest.find_first_of("?#"); cut != std::string::npos) rest.resize(cut);
  return rest;
}

class WebView2Page final : public PageHost {
 public:
  WebView2Page(Win32Shell& shell, std::string label, HWND window, const AppContext& context)
      : shell_(shell), label_(std::move(label)), window_(window), context_(context) {}
  ~WebView2Page() override {
    if (controller_) controller_->Close();
  }

  void set_bounds(const RECT& area) override {
    bounds_ = area;
    if (controller_) controller_->put_Bounds(area);
  }

  // SetFocus on the window stops there; only the controller takes the keys into the page.
  void focus() override {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  // A hidden or minimised window's web view stops drawing and slows its timers.
  void set_visible(bool visible) override {
    if (visible == visible_) return;
    visible_ = visible;
    if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
  }

  // The runtime places its own pop-ups and accessibility tree from the window's position.
  void window_moved() override {
    if (controller_) controller_->NotifyParentWindowPositionChanged();
  }

  void run_script(const std::string& script) override {
    if (view_) view_->ExecuteScript(win::widen(script).c_str(), nullptr);
  }

  HRESULT environment_ready(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || !environment) return fail_start(result, "creating the environment");
    environment_ = environment;
    HRESULT started = environment_->CreateCoreWebView2Controller(
        window_, handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                         ICoreWebView2Controller*>(
                     IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                     [this](HRESULT r, ICoreWebView2Controller* c) { return controller_ready(r, c); })
                     .Get());
    // Refused at once, the completion never comes: the start fails here.
    if (FAILED(started)) return fail_start(started, "creating the web view");
    return S_OK;
  }

 private:
  HRESULT fail_start(HRESULT result, const char* step) {
    if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) show_runtime_missing_dialog();
    shell_.page_failed(label_, std::string(step) + ": " + win::error_text(static_cast<DWORD>(result)));
    return S_OK;
  }

  HRESULT controller_ready(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || !controller) return fail_start(result, "creating the web view");
    controller_ = controller;
    controller_->get_CoreWebView2(&view_);
    if (!view_) return fail_start(E_FAIL, "creating the web view");

    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view_->get_Settings(&settings))) {
      settings->put_AreDevToolsEnabled(FALSE);
      settings->put_IsZoomControlEnabled(FALSE);
      settings->put_IsStatusBarEnabled(FALSE);
    }
    // External drops go to the window's own drop target, which reports them to the page; the
    // web view would otherwise take them itself (and open a dropped file as a page).
    ComPtr<ICoreWebView2Controller4> controller4;
    if (SUCCEEDED(controller_->QueryInterface(IID_ICoreWebView2Controller4,
                                              reinterpret_cast<void**>(controller4.GetAddressOf()))))
      controller4->put_AllowExternalDrop(FALSE);

    serve_assets();
    connect_messages();
    keep_on_own_pages();
    controller_->put_Bounds(bounds_);
    // The window may have been hidden, or have taken the focus, while the web view was made.
    if (!visible_) controller_->put_IsVisible(FALSE);
    if (visible_ && GetActiveWindow() == window_) focus();
    view_->Navigate(win::widen(std::string(local_origin) + page_of(label_)).c_str());
    return S_OK;
  }

  std::string page_of(const std::string& label) const {
    const WindowConfig* config = context_.window(label);
    return config ? config->page : "index.html";
  }

  // Every request to our origin is answered from the asset table; nothing reaches a network.
  void serve_assets() {
    std::wstring filter = win::widen(std::string(local_origin)) + L"*";
    view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    EventRegistrationToken token{};
    view_->add_WebResourceRequested(
        handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                ICoreWebView2WebResourceRequestedEventArgs*>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
              ComPtr<ICoreWebView2WebResourceRequest> request;
              LPWSTR uri = nullptr;
              if (FAILED(args->get_Request(&request)) || FAILED(request->get_Uri(&uri))) return S_OK;
              std::string address = take_text(uri);
              if (!is_local_page(address)) return S_OK;
              ComPtr<ICoreWebView2WebResourceResponse> response = respond(request_path(address));
              if (response) args->put_Response(response.Get());
              return S_OK;
            })
            .Get(),
        &token);
  }

  ComPtr<ICoreWebView2WebResourceResponse> respond(const std::string& path) {
    // lookup_asset decodes the path; decoding it here as well would serve "%252D" as "-".
    auto asset = lookup_asset(context_.assets, path);
    static const char not_found[] = "Not found";
    const BYTE* bytes = asset ? asset->bytes.data() : reinterpret_cast<const BYTE*>(not_found);
    UINT size = asset ? static_cast<UINT>(asset->bytes.size()) : UINT{sizeof not_found - 1};
    // The stream keeps its own copy; the expanded bytes go when this call ends.
    ComPtr<IStream> stream = adopt(SHCreateMemStream(bytes, size));
    std::wstring headers =
        L"Content-Type: " + win::widen(asset ? asset->content_type : std::string("text/plain"));
    ComPtr<ICoreWebView2WebResourceResponse> response;
    environment_->CreateWebResourceResponse(stream.Get(), asset ? 200 : 404,
                                            asset ? L"OK" : L"Not Found", headers.c_str(),
                                            &response);
    return response;
  }

  // Page -> host: window.chrome.webview.postMessage(text); host -> page: the answer as JSON.
  void connect_messages() {
    EventRegistrationToken token{};
    view_->add_WebMessageReceived(
        handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                ICoreWebView2WebMessageReceivedEventArgs*>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
              LPWSTR source = nullptr, message = nullptr;
              args->get_Source(&source);
              std::string origin = take_text(source);
              // A message that is not a string (postMessage of an object) is no call of ours.
              if (FAILED(args->TryGetWebMessageAsString(&message))) return S_OK;
              ComPtr<ICoreWebView2> view = view_;
              shell_.handle_page_call(label_, take_text(message), origin,
                                      [view](std::string answer) {
                                        view->PostWebMessageAsJson(win::widen(answer).c_str());
                                      });
              return S_OK;
            })
            .Get(),
        &token);
  }

  // Nothing from outside opens inside the window; a page that loads anew loses its listeners.
  void keep_on_own_pages() {
    EventRegistrationToken token{};
    view_->add_NavigationStarting(
        handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                ICoreWebView2NavigationStartingEventArgs*>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
              LPWSTR uri = nullptr;
              args->get_Uri(&uri);
              if (!is_local_page(take_text(uri))) args->put_Cancel(TRUE);
              return S_OK;
            })
            .Get(),
        &token);
    view_->add_NewWindowRequested(
        handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                ICoreWebView2NewWindowRequestedEventArgs*>(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
              args->put_Handled(TRUE);
              return S_OK;
            })
            .Get(),
        &token);
    view_->add_ContentLoading(
        handler<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*,
                ICoreWebView2ContentLoadingEventArgs*>(
            IID_ICoreWebView2ContentLoadingEventHandler,
            [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
              shell_.forget_page(label_);
              return S_OK;
            })
            .Get(),
        &token);
    view_->add_ProcessFailed(
        handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                ICoreWebView2ProcessFailedEventArgs*>(
            IID_ICoreWebView2ProcessFailedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
              COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
              args->get_ProcessFailedKind(&kind);
              if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED)
                shell_.page_failed(label_, "the browser process ended");
              else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED)
                view_->Reload();
              return S_OK;
            })
            .Get(),
        &token);
  }

  Win32Shell& shell_;
  std::string label_;
  HWND window_;
  const AppContext& context_;
  RECT bounds_{};
  bool visible_ = true;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
};

class WebView2Engine final : public PageEngine {
 public:
  explicit WebView2Engine(const AppContext& context) : context_(context) {}

  Result<void> prepare() override {
    std::wstring path = program_folder() + L"WebView2Loader.dll";
    loader_ = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!loader_) return fail("WebView2Loader.dll could not be loaded from the program's folder: " +
                              win::error_text(GetLastError()));
    auto available = reinterpret_cast<AvailableVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(loader_, "GetAvailableCoreWebView2BrowserVersionString")));
    create_ = reinterpret_cast<CreateEnvironmentFn>(
        reinterpret_cast<void*>(GetProcAddress(loader_, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!available || !create_) return fail("WebView2Loader.dll lacks its entry points");
    LPWSTR version = nullptr;
    HRESULT asked = available(nullptr, &version);
    bool found = SUCCEEDED(asked) && version && *version;
    CoTaskMemFree(version);
    if (!found) {
      show_runtime_missing_dialog();
      return fail("Could not find the WebView2 Runtime");
    }
    return {};
  }

  Result<std::unique_ptr<PageHost>> attach(Win32Shell& shell, const std::string& label,
                                           HWND window) override {
    auto page = std::make_unique<WebView2Page>(shell, label, window, context_);
    WebView2Page* raw = page.get();
    std::wstring data = user_data_folder(context_);
    HRESULT started = create_(
        nullptr, data.empty() ? nullptr : data.c_str(), nullptr,
        handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                ICoreWebView2Environment*>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [raw](HRESULT r, ICoreWebView2Environment* e) { return raw->environment_ready(r, e); })
            .Get());
    if (FAILED(started)) {
      if (started == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) show_runtime_missing_dialog();
      return fail("creating the WebView2 environment failed: " +
                  win::error_text(static_cast<DWORD>(started)));
    }
    return std::unique_ptr<PageHost>(std::move(page));
  }

 private:
  const AppContext& context_;
  HMODULE loader_ = nullptr;
  CreateEnvironmentFn create_ = nullptr;
};

}  // namespace

std::unique_ptr<PageEngine> make_webview2_engine(const AppContext& context) {
  return std::make_unique<WebView2Engine>(context);
}

}  // namespace parvela::shell::webview2

namespace parvela {

Result<std::unique_ptr<Application>> AppBuilder::build(AppContext context) {
  auto shell = std::make_unique<shell::webview2::Win32Shell>(std::move(context), std::move(setup_),
                                                             std::move(commands_),
                                                             std::move(app_handle_), nullptr);
  shell->set_engine(shell::webview2::make_webview2_engine(shell->context()));
  return std::unique_ptr<Application>(std::move(shell));
}

}  // namespace parvela
