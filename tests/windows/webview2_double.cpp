// A stand-in for WebView2Loader.dll, for tests only (never in the zip): no WebView2 runtime runs
// under wine, so this plays the runtime's part for the real parvela.exe. It is written from the
// documented interfaces in the SDK's WebView2.h, in their C form, so every method the host does
// not call answers E_NOTIMPL and is written down as "unimplemented".
//
// Driven by the test through variables of the process:
//   PARVELA_DOUBLE_LOG   a file; every call of the host and every final release, one line each
//   PARVELA_DOUBLE_PIPE  a named pipe this serves; each request (4-byte length, text) is carried
//                        out on the host's UI thread and answered the same way
//   PARVELA_DOUBLE_FAIL  a start step that fails: runtime, environment-at-once, environment,
//                        controller-at-once, controller
// Its own faults (a call of the system that failed) are recorded as lines that begin "double:".
#define CINTERFACE
#include <windows.h>
#include <objbase.h>

#include <WebView2.h>

#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

// ---- Record and texts ---------------------------------------------------------------------

std::mutex log_lock;
// Stays INVALID_HANDLE_VALUE unless DllMain opened the file named by PARVELA_DOUBLE_LOG; until
// then, and with no such variable, record writes nothing.
HANDLE log_file = INVALID_HANDLE_VALUE;

// Passing -1 as the length makes WideCharToMultiByte count the terminating NUL, so the string is
// sized one shorter: L"ab" reports 3 and gives a two-character string. A null pointer gives an
// empty string.
std::string narrow(const wchar_t* text) {
  if (!text) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

// Converts exactly text.size() bytes, so no terminator is counted; an empty input gives size 0 and
// an empty result.
std::wstring widen(const std::string& text) {
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(size, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size);
  return out;
}

// GetEnvironmentVariableA returns the length without the NUL when the value fits, 0 when the
// variable is unset, and the needed size when it does not fit. So both an unset variable and a
// value of 1023 characters or more come back empty.
std::string variable(const char* name) {
  char value[1024];
  DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

// The lock keeps each line whole when several threads record at once. The file is opened for
// appending, so every line goes to its end.
void record(const std::string& line) {
  std::lock_guard lock(log_lock);
  if (log_file == INVALID_HANDLE_VALUE) return;
  std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(log_file, text.data(), DWORD(text.size()), &written, nullptr);
}

// WebView2 getters hand out strings that the caller frees with CoTaskMemFree, so the copy is made
// with CoTaskMemAlloc. It includes the terminator.
LPWSTR task_text(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return out;
}

// Read once, at static initialization when the DLL loads, so changing the variable later has no
// effect. An empty value makes no step fail.
const std::string failing_step = variable("PARVELA_DOUBLE_FAIL");

// ---- Objects of the runtime ----------------------------------------------------------------

std::atomic<int> live_objects{0};

// The first member of every runtime object. Because vtable comes first, a pointer to the object is
// also a C-form COM interface pointer. kind names the object in the record, iids lists what it
// answers besides IUnknown, and destroy deletes the full object.
struct Object {
  const void* vtable;
  const char* kind;
  LONG references;
  std::vector<const IID*> iids;
  void (*destroy)(Object*);
};

// Every accepted IID gets the same pointer back, because each object has a single vtable. For
// example the controller accepts Controller through Controller4, since Controller4's vtable begins
// with the slots of the earlier ones. An unknown IID nulls the out pointer, as COM requires.
HRESULT STDMETHODCALLTYPE query(Object* self, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  bool known = IsEqualIID(riid, IID_IUnknown);
  for (const IID* iid : self->iids) known = known || IsEqualIID(riid, *iid);
  if (!known) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  *out = self;
  InterlockedIncrement(&self->references);
  return S_OK;
}
// Interlocked so that references taken on different threads are counted exactly.
ULONG STDMETHODCALLTYPE add_ref(Object* self) { return ULONG(InterlockedIncrement(&self->references)); }
// Destroys the object when the count reaches zero. It returns the count that is left, which
// give_back writes into the record.
ULONG STDMETHODCALLTYPE release(Object* self) {
  LONG left = InterlockedDecrement(&self->references);
  if (left == 0) self->destroy(self);
  return ULONG(left);
}

// Each slot index N is its own instantiation, so the record names the slot that was called. N is
// the index in the vtable, and slots 0 to 2 are IUnknown's.
template <std::size_t N>
HRESULT STDMETHODCALLTYPE unimplemented(Object* self) {
  record(std::string("unimplemented ") + self->kind + " slot " + std::to_string(N));
  return E_NOTIMPL;
}
// Expands the index sequence into one stub pointer for each slot, in order.
template <std::size_t... N>
std::array<void*, sizeof...(N)> stubs(std::index_sequence<N...>) {
  return {reinterpret_cast<void*>(&unimplemented<N>)...};
}

// A vtable whose every method answers E_NOTIMPL, IUnknown's three excepted.
template <class Vtbl>
Vtbl vtable() {
  // A C-form vtable is a struct that holds only function pointers, so its size divided by a
  // pointer's size is its number of slots.
  constexpr std::size_t count = sizeof(Vtbl) / sizeof(void*);
  auto slots = stubs(std::make_index_sequence<count>{});
  // Slots 0, 1 and 2 are QueryInterface, AddRef and Release in every COM vtable.
  slots[0] = reinterpret_cast<void*>(&query);
  slots[1] = reinterpret_cast<void*>(&add_ref);
  slots[2] = reinterpret_cast<void*>(&release);
  Vtbl v;
  // Copies the pointer array into the struct's layout slot by slot. The callers then replace the
  // methods they implement.
  std::memcpy(&v, slots.data(), sizeof v);
  return v;
}

// T{} value-initializes, so pointer fields start null and flags such as cancel and handled start
// FALSE. The object starts with one reference, owned by the caller. destroy casts back to T, which
// works because base is T's first member. live_objects counts objects that are not yet destroyed,
// which lets the record show what the host never released.
template <class T>
T* make(const void* table, const char* kind, std::vector<const IID*> iids) {
  T* object = new T{};
  object->base = Object{table, kind, 1, std::move(iids), [](Object* o) {
                          delete reinterpret_cast<T*>(o);
                          --live_objects;
                        }};
  ++live_objects;
  return object;
}

// Answers the count left after the release, or 0 for a null pointer.
template <class I>
ULONG release_of(I* object) {
  return object ? object->lpVtbl->Release(object) : 0;
}

// A reference of the host's that the runtime gives back: it says how many are left.
template <class I>
void give_back(I* object, const std::string& what) {
  if (object) record("released " + what + " " + std::to_string(object->lpVtbl->Release(object)));
}

// ---- The UI thread: completions and events arrive there, as the runtime delivers them ------

constexpr UINT run_message = WM_APP + 1;
// Sent synchronously by the pipe thread, with lparam pointing at a Job.
constexpr UINT job_message = WM_APP + 2;
// A message-only window created on the thread that asked for the environment. Messages posted to
// it run on that thread's message loop, which is how completions and events reach the host's UI
// thread.
HWND ui_window = nullptr;
std::mutex queue_lock;
std::deque<std::function<void()>> queue;

// One message is posted per queued item, and each message takes one item, so the two counts stay
// equal.
void later(std::function<void()> work) {
  {
    std::lock_guard lock(queue_lock);
    queue.push_back(std::move(work));
  }
  PostMessageW(ui_window, run_message, 0, 0);
}

struct Job {
  std::string request;
  std::string reply;
};
void carry_out(Job& job);

// The work is moved out and run after the lock is released. Work that itself calls later, such as
// a completion handler calling Navigate, would otherwise wait on queue_lock forever.
LRESULT CALLBACK ui_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == run_message) {
    std::function<void()> work;
    {
      std::lock_guard lock(queue_lock);
      if (queue.empty()) return 0;
      work = std::move(queue.front());
      queue.pop_front();
    }
    work();
    return 0;
  }
  // The Job lives on the serving thread's stack. It stays valid because SendMessageW does not
  // return until this handler does.
  if (message == job_message) {
    carry_out(*reinterpret_cast<Job*>(lparam));
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// ---- Event arguments -----------------------------------------------------------------------

struct Request {
  // Holds one WebResourceRequest; the URI is what get_Uri reports.
  Object base;
  std::wstring uri;
};
struct Response {
  Object base;
  IStream* content;
  int status;
  std::wstring reason, headers;
  // Releases the reference to the stream that CreateWebResourceResponse took. carry_out nulls
  // content first, so after a job nothing is released here.
  ~Response() { give_back(content, "stream"); }
};
struct ResourceArgs {
  Object base;
  Request* request;
  Response* response;
  // Owns the request from make and any response taken by put_Response. request is set right after
  // make in carry_out and is never null here.
  ~ResourceArgs() {
    release(&request->base);
    if (response) release(&response->base);
  }
};
struct MessageArgs {
  Object base;
  std::wstring source, text;
  // False for "message-object" jobs, which makes TryGetWebMessageAsString fail.
  bool is_string;
};
struct NavigationArgs {
  Object base;
  std::wstring uri;
  // The host's handler sets this; load reads it after every handler has run.
  BOOL cancel;
};
struct NewWindowArgs {
  Object base;
  std::wstring uri;
  // Set by a handler; the "new-window" job reports it as "handled" or "open".
  BOOL handled;
};
struct LoadingArgs {
  Object base;
};
struct FailedArgs {
  Object base;
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
};

// Only get_Uri is implemented; every other request method is recorded as unimplemented.
const ICoreWebView2WebResourceRequestVtbl request_vtable = [] {
  auto v = vtable<ICoreWebView2WebResourceRequestVtbl>();
  v.get_Uri = [](ICoreWebView2WebResourceRequest* self, LPWSTR* uri) -> HRESULT {
    *uri = task_text(reinterpret_cast<Request*>(self)->uri);
    return S_OK;
  };
  return v;
}();

const ICoreWebView2WebResourceResponseVtbl response_vtable = [] {
  auto v = vtable<ICoreWebView2WebResourceResponseVtbl>();
  v.get_StatusCode = [](ICoreWebView2WebResourceResponse* self, int* status) -> HRESULT {
    *status = reinterpret_cast<Response*>(self)->status;
    return S_OK;
  };
  return v;
}();

const ICoreWebView2WebResourceRequestedEventArgsVtbl resource_args_vtable = [] {
  auto v = vtable<ICoreWebView2WebResourceRequestedEventArgsVtbl>();
  // A getter hands out a new reference, so the request is AddRef'd for the caller to release.
  v.get_Request = [](ICoreWebView2WebResourceRequestedEventArgs* self,
                     ICoreWebView2WebResourceRequest** out) -> HRESULT {
    Request* request = reinterpret_cast<ResourceArgs*>(self)->request;
    add_ref(&request->base);
    *out = reinterpret_cast<ICoreWebView2WebResourceRequest*>(request);
    return S_OK;
  };
  // AddRefs the new response before releasing the old one, so putting the same response twice
  // cannot drop its count to zero. A null response clears the slot.
  v.put_Response = [](ICoreWebView2WebResourceRequestedEventArgs* self,
                      ICoreWebView2WebResourceResponse* response) -> HRESULT {
    auto* args = reinterpret_cast<ResourceArgs*>(self);
    if (response) response->lpVtbl->AddRef(response);
    if (args->response) release(&args->response->base);
    args->response = reinterpret_cast<Response*>(response);
    return S_OK;
  };
  // Always answers the document context, whatever context the filter was added with.
  v.get_ResourceContext = [](ICoreWebView2WebResourceRequestedEventArgs*,
                             COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) -> HRESULT {
    *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  };
  return v;
}();

// Both the source and the text are returned as fresh CoTaskMem copies.
const ICoreWebView2WebMessageReceivedEventArgsVtbl message_args_vtable = [] {
  auto v = vtable<ICoreWebView2WebMessageReceivedEventArgsVtbl>();
  v.get_Source = [](ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* source) -> HRESULT {
    *source = task_text(reinterpret_cast<MessageArgs*>(self)->source);
    return S_OK;
  };
  v.get_WebMessageAsJson = [](ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* json) -> HRESULT {
    *json = task_text(reinterpret_cast<MessageArgs*>(self)->text);
    return S_OK;
  };
  // Documented: fails with E_INVALIDARG when the page posted something other than a string.
  v.TryGetWebMessageAsString = [](ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* text) -> HRESULT {
    auto* args = reinterpret_cast<MessageArgs*>(self);
    if (!args->is_string) {
      *text = nullptr;
      return E_INVALIDARG;
    }
    *text = task_text(args->text);
    return S_OK;
  };
  return v;
}();

// get_Cancel reads back what put_Cancel stored, so a later handler sees an earlier handler's
// choice.
const ICoreWebView2NavigationStartingEventArgsVtbl navigation_args_vtable = [] {
  auto v = vtable<ICoreWebView2NavigationStartingEventArgsVtbl>();
  v.get_Uri = [](ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* uri) -> HRESULT {
    *uri = task_text(reinterpret_cast<NavigationArgs*>(self)->uri);
    return S_OK;
  };
  v.put_Cancel = [](ICoreWebView2NavigationStartingEventArgs* self, BOOL cancel) -> HRESULT {
    reinterpret_cast<NavigationArgs*>(self)->cancel = cancel;
    return S_OK;
  };
  v.get_Cancel = [](ICoreWebView2NavigationStartingEventArgs* self, BOOL* cancel) -> HRESULT {
    *cancel = reinterpret_cast<NavigationArgs*>(self)->cancel;
    return S_OK;
  };
  return v;
}();

// Only the URI and the handled flag are implemented.
const ICoreWebView2NewWindowRequestedEventArgsVtbl new_window_args_vtable = [] {
  auto v = vtable<ICoreWebView2NewWindowRequestedEventArgsVtbl>();
  v.get_Uri = [](ICoreWebView2NewWindowRequestedEventArgs* self, LPWSTR* uri) -> HRESULT {
    *uri = task_text(reinterpret_cast<NewWindowArgs*>(self)->uri);
    return S_OK;
  };
  v.put_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* self, BOOL handled) -> HRESULT {
    reinterpret_cast<NewWindowArgs*>(self)->handled = handled;
    return S_OK;
  };
  return v;
}();

// The host needs nothing from these arguments beyond IUnknown, so every other slot is a stub.
const ICoreWebView2ContentLoadingEventArgsVtbl loading_args_vtable =
    vtable<ICoreWebView2ContentLoadingEventArgsVtbl>();

// Reports the kind that the "process-failed" job parsed from its request.
const ICoreWebView2ProcessFailedEventArgsVtbl failed_args_vtable = [] {
  auto v = vtable<ICoreWebView2ProcessFailedEventArgsVtbl>();
  v.get_ProcessFailedKind = [](ICoreWebView2ProcessFailedEventArgs* self,
                               COREWEBVIEW2_PROCESS_FAILED_KIND* kind) -> HRESULT {
    *kind = reinterpret_cast<FailedArgs*>(self)->kind;
    return S_OK;
  };
  return v;
}();

// ---- The web view, its settings, its controller, the environment ---------------------------

struct Settings {
  // Has no state; its setters only record the value.
  Object base;
};

struct WebView {
  Object base;
  // Maps each event name to its (token, handler) pairs in the order they were added; every entry
  // holds one reference to the handler.
  std::map<std::string, std::vector<std::pair<INT64, IUnknown*>>> handlers;
  // Tokens are unique across all events of one view and start at 1.
  INT64 next_token = 1;
  std::vector<std::wstring> filters;
  // Cleared before each message job and taken as that job's reply.
  std::vector<std::string> posted;  // the host's answers while one job runs
  ~WebView() { close(); }
  // A closed web view lets go of every handler, as the runtime does.
  void close() {
    for (auto& [event, list] : std::exchange(handlers, {}))
      for (auto& entry : list) give_back(entry.second, event + " handler");
  }
  bool filtered(const std::wstring& uri) const {
    for (const auto& f : filters)
      if (f == uri || (!f.empty() && f.back() == L'*' && uri.starts_with(f.substr(0, f.size() - 1))))
        return true;
    return false;
  }
};
// Set by make_controller and cleared by Close. It holds no reference; a job takes one while it
// runs.
WebView* current_view = nullptr;  // the one web view, for the test's jobs

// Works because base, and with it the vtable, is WebView's first member.
ICoreWebView2* as_view(WebView* view) { return reinterpret_cast<ICoreWebView2*>(view); }

// Raises one event of the web view with `args`, to each handler in the order they were added;
// answers how many heard it.
template <class Handler, class Args>
std::size_t raise(WebView* view, const std::string& event, Args* args) {
  // A copy of the list, so a handler that adds or removes handlers during Invoke cannot disturb
  // the loop. The AddRef around Invoke keeps a handler alive if it removes itself. The count
  // returned is the size of that copy.
  auto list = view->handlers[event];
  for (auto& entry : list) {
    auto* handler = reinterpret_cast<Handler*>(entry.second);
    handler->lpVtbl->AddRef(handler);
    handler->lpVtbl->Invoke(handler, as_view(view), args);
    handler->lpVtbl->Release(handler);
  }
  return list.size();
}

template <const char* Event>
HRESULT STDMETHODCALLTYPE add_handler(Object* self, IUnknown* handler, EventRegistrationToken* token) {
  if (!handler || !token) return E_POINTER;
  auto* view = reinterpret_cast<WebView*>(self);
  handler->lpVtbl->AddRef(handler);
  token->value = view->next_token++;
  // operator[] creates the event's list on its first handler.
  view->handlers[Event].emplace_back(token->value, handler);
  record(std::string("add_") + Event);
  return S_OK;
}

template <const char* Event>
HRESULT STDMETHODCALLTYPE remove_handler(Object* self, EventRegistrationToken token) {
  // An unknown token is ignored and still answers S_OK. operator[] may leave an empty list behind,
  // which does no harm.
  auto& list = reinterpret_cast<WebView*>(self)->handlers[Event];
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->first == token.value) {
      IUnknown* handler = it->second;
      list.erase(it);
      give_back(handler, std::string(Event) + " handler");
      break;
    }
  return S_OK;
}

// These arrays serve as template arguments, so they need static storage; the same text is the key
// in handlers and appears in the record.
constexpr char navigation_starting[] = "NavigationStarting";
constexpr char content_loading[] = "ContentLoading";
constexpr char process_failed[] = "ProcessFailed";
constexpr char web_message_received[] = "WebMessageReceived";
constexpr char new_window_requested[] = "NewWindowRequested";
constexpr char web_resource_requested[] = "WebResourceRequested";

template <class Slot, class Fn>
void put(Slot& slot, Fn* fn) {
  slot = reinterpret_cast<Slot>(reinterpret_cast<void*>(fn));
}

// Answers whether the host let the navigation go on.
bool load(WebView* view, const std::wstring& uri) {
  auto* args = make<NavigationArgs>(&navigation_args_vtable, "NavigationStartingEventArgs",
                                    {&IID_ICoreWebView2NavigationStartingEventArgs});
  args->uri = uri;
  raise<ICoreWebView2NavigationStartingEventHandler>(view, navigation_starting,
                                                     reinterpret_cast<ICoreWebView2NavigationStartingEventArgs*>(args));
  bool cancelled = args->cancel;
  release(&args->base);
  record("navigation " + narrow(uri.c_str()) + (cancelled ? " cancelled" : " started"));
  if (cancelled) return false;
  auto* loading = make<LoadingArgs>(&loading_args_vtable, "ContentLoadingEventArgs",
                                    {&IID_ICoreWebView2ContentLoadingEventArgs});
  raise<ICoreWebView2ContentLoadingEventHandler>(view, content_loading,
                                                 reinterpret_cast<ICoreWebView2ContentLoadingEventArgs*>(loading));
  release(&loading->base);
  return true;
}

const ICoreWebView2SettingsVtbl settings_vtable = [] {
  auto v = vtable<ICoreWebView2SettingsVtbl>();
  // The settings setters only record the value, so the test can check what the host chose.
  v.put_AreDevToolsEnabled = [](ICoreWebView2Settings*, BOOL on) -> HRESULT {
    record("Settings.put_AreDevToolsEnabled " + std::to_string(on));
    return S_OK;
  };
  v.put_IsZoomControlEnabled = [](ICoreWebView2Settings*, BOOL on) -> HRESULT {
    record("Settings.put_IsZoomControlEnabled " + std::to_string(on));
    return S_OK;
  };
  v.put_IsStatusBarEnabled = [](ICoreWebView2Settings*, BOOL on) -> HRESULT {
    record("Settings.put_IsStatusBarEnabled " + std::to_string(on));
    return S_OK;
  };
  return v;
}();

const ICoreWebView2Vtbl view_vtable = [] {
  auto v = vtable<ICoreWebView2Vtbl>();
  // Every call makes a new Settings object, whose one reference goes to the caller.
  v.get_Settings = [](ICoreWebView2*, ICoreWebView2Settings** out) -> HRESULT {
    *out = reinterpret_cast<ICoreWebView2Settings*>(
        make<Settings>(&settings_vtable, "Settings", {&IID_ICoreWebView2Settings}));
    return S_OK;
  };
  // Answers at once and navigates later on the UI thread, as the runtime does. The AddRef keeps
  // the view alive until the queued work runs, even if the host releases its own reference first.
  v.Navigate = [](ICoreWebView2* self, LPCWSTR uri) -> HRESULT {
    record("WebView.Navigate " + narrow(uri));
    auto* view = reinterpret_cast<WebView*>(self);
    add_ref(&view->base);
    later([view, target = std::wstring(uri)] {
      load(view, target);
      release(&view->base);
    });
    return S_OK;
  };
  // Reloads a fixed URI, not the last one navigated to.
  v.Reload = [](ICoreWebView2* self) -> HRESULT {
    record("WebView.Reload");
    auto* view = reinterpret_cast<WebView*>(self);
    add_ref(&view->base);
    later([view] {
      load(view, L"https://parvela.invalid/index.html");
      release(&view->base);
    });
    return S_OK;
  };
  // When a handler is given, it is invoked later with S_OK and the result L"null", then its
  // reference is given back. Without a handler nothing is queued.
  v.ExecuteScript = [](ICoreWebView2*, LPCWSTR script,
                       ICoreWebView2ExecuteScriptCompletedHandler* handler) -> HRESULT {
    record("WebView.ExecuteScript " + narrow(script));
    if (handler) {
      handler->lpVtbl->AddRef(handler);
      later([handler] {
        handler->lpVtbl->Invoke(handler, S_OK, L"null");
        give_back(handler, "ExecuteScript completion");
      });
    }
    return S_OK;
  };
  // Also kept in posted, which becomes the reply of the message job that is running.
  v.PostWebMessageAsJson = [](ICoreWebView2* self, LPCWSTR json) -> HRESULT {
    std::string text = narrow(json);
    record("WebView.PostWebMessageAsJson " + text);
    reinterpret_cast<WebView*>(self)->posted.push_back(text);
    return S_OK;
  };
  // Only recorded; this text does not go into a message job's reply.
  v.PostWebMessageAsString = [](ICoreWebView2*, LPCWSTR text) -> HRESULT {
    record("WebView.PostWebMessageAsString " + narrow(text));
    return S_OK;
  };
  // Every filter is kept for request jobs; the context is only recorded.
  v.AddWebResourceRequestedFilter = [](ICoreWebView2* self, LPCWSTR uri,
                                       COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) -> HRESULT {
    record("WebView.AddWebResourceRequestedFilter " + narrow(uri) + " " + std::to_string(int(context)));
    reinterpret_cast<WebView*>(self)->filters.emplace_back(uri);
    return S_OK;
  };
  put(v.add_NavigationStarting, &add_handler<navigation_starting>);
  put(v.remove_NavigationStarting, &remove_handler<navigation_starting>);
  put(v.add_ContentLoading, &add_handler<content_loading>);
  put(v.remove_ContentLoading, &remove_handler<content_loading>);
  put(v.add_ProcessFailed, &add_handler<process_failed>);
  put(v.remove_ProcessFailed, &remove_handler<process_failed>);
  put(v.add_WebMessageReceived, &add_handler<web_message_received>);
  put(v.remove_WebMessageReceived, &remove_handler<web_message_received>);
  put(v.add_NewWindowRequested, &add_handler<new_window_requested>);
  put(v.remove_NewWindowRequested, &remove_handler<new_window_requested>);
  put(v.add_WebResourceRequested, &add_handler<web_resource_requested>);
  put(v.remove_WebResourceRequested, &remove_handler<web_resource_requested>);
  return v;
}();

// The web view's own window inside the host's, over the bounds the host gives it.
constexpr const wchar_t* view_window_class = L"ParvelaTestWebView";

// The web view's own drop target on its window. As the runtime's, it is there from the start and
// takes the files dropped on the page (the host never hears of them) until the host switches
// external drops off.
struct ViewDropTarget {
  Object base;
};

// Answers copy to every drag and drop and records each one, so the record shows the page took the
// files and the host did not.
const IDropTargetVtbl view_drop_vtable = [] {
  auto v = vtable<IDropTargetVtbl>();
  v.DragEnter = [](IDropTarget*, IDataObject*, DWORD, POINTL, DWORD* effect) -> HRESULT {
    record("WebView took a drag");
    *effect = DROPEFFECT_COPY;
    return S_OK;
  };
  v.DragOver = [](IDropTarget*, DWORD, POINTL, DWORD* effect) -> HRESULT {
    *effect = DROPEFFECT_COPY;
    return S_OK;
  };
  v.DragLeave = [](IDropTarget*) -> HRESULT { return S_OK; };
  v.Drop = [](IDropTarget*, IDataObject*, DWORD, POINTL, DWORD* effect) -> HRESULT {
    record("WebView took a drop");
    *effect = DROPEFFECT_COPY;
    return S_OK;
  };
  return v;
}();

// child is the web view's own window, which exists from creation until Close. takes_drops tells
// whether drop is registered on it.
struct Controller {
  Object base;
  HWND parent;
  HWND child;
  RECT bounds;
  WebView* view;
  ViewDropTarget* drop;
  bool takes_drops;
  // After Close, child is null and this step is skipped. The references to drop and view that
  // make_controller created are released here.
  ~Controller() {
    if (child) {
      take_drops(false);
      DestroyWindow(child);
    }
    release(&drop->base);
    release(&view->base);
  }
  // Does nothing without a window or when the state already matches. A failed RegisterDragDrop or
  // RevokeDragDrop leaves takes_drops as it was and is recorded as a "double:" line.
  void take_drops(bool take) {
    if (!child || take == takes_drops) return;
    HRESULT done = take ? RegisterDragDrop(child, reinterpret_cast<IDropTarget*>(drop)) : RevokeDragDrop(child);
    if (SUCCEEDED(done))
      takes_drops = take;
    else
      record(std::string("double: ") + (take ? "RegisterDragDrop" : "RevokeDragDrop") + " failed " +
             std::to_string(long(done)));
  }
};

const ICoreWebView2Controller4Vtbl controller_vtable = [] {
  using Self = ICoreWebView2Controller4;
  auto v = vtable<ICoreWebView2Controller4Vtbl>();
  // SW_SHOWNA shows the window without activating it.
  v.put_IsVisible = [](Self* self, BOOL visible) -> HRESULT {
    record("Controller.put_IsVisible " + std::to_string(visible));
    auto* c = reinterpret_cast<Controller*>(self);
    if (c->child) ShowWindow(c->child, visible ? SW_SHOWNA : SW_HIDE);
    return S_OK;
  };
  v.get_IsVisible = [](Self* self, BOOL* visible) -> HRESULT {
    auto* c = reinterpret_cast<Controller*>(self);
    *visible = c->child && IsWindowVisible(c->child);
    return S_OK;
  };
  // The bounds are stored even without a window, so get_Bounds returns them after Close.
  v.put_Bounds = [](Self* self, RECT r) -> HRESULT {
    record("Controller.put_Bounds " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
           std::to_string(r.right) + " " + std::to_string(r.bottom));
    auto* c = reinterpret_cast<Controller*>(self);
    c->bounds = r;
    if (c->child)
      SetWindowPos(c->child, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    return S_OK;
  };
  v.get_Bounds = [](Self* self, RECT* r) -> HRESULT {
    *r = reinterpret_cast<Controller*>(self)->bounds;
    return S_OK;
  };
  // The reason is only recorded; focus goes to the child window whatever it is.
  v.MoveFocus = [](Self* self, COREWEBVIEW2_MOVE_FOCUS_REASON reason) -> HRESULT {
    record("Controller.MoveFocus " + std::to_string(int(reason)));
    auto* c = reinterpret_cast<Controller*>(self);
    if (c->child) SetFocus(c->child);
    return S_OK;
  };
  v.NotifyParentWindowPositionChanged = [](Self*) -> HRESULT {
    record("Controller.NotifyParentWindowPositionChanged");
    return S_OK;
  };
  // The view lets go of its handlers first, and current_view is cleared so later jobs answer "no
  // web view". Drops are revoked before DestroyWindow because RevokeDragDrop needs the window. The
  // Controller object itself lasts until its last release.
  v.Close = [](Self* self) -> HRESULT {
    record("Controller.Close");
    auto* c = reinterpret_cast<Controller*>(self);
    c->view->close();
    if (current_view == c->view) current_view = nullptr;
    c->take_drops(false);
    if (c->child) DestroyWindow(std::exchange(c->child, nullptr));
    return S_OK;
  };
  // Hands out a new reference to the view, which the caller must release.
  v.get_CoreWebView2 = [](Self* self, ICoreWebView2** out) -> HRESULT {
    WebView* view = reinterpret_cast<Controller*>(self)->view;
    add_ref(&view->base);
    *out = as_view(view);
    return S_OK;
  };
  v.get_ParentWindow = [](Self* self, HWND* parent) -> HRESULT {
    *parent = reinterpret_cast<Controller*>(self)->parent;
    return S_OK;
  };
  // TRUE registers the view's own drop target, and FALSE revokes it.
  v.put_AllowExternalDrop = [](Self* self, BOOL allow) -> HRESULT {
    record("Controller.put_AllowExternalDrop " + std::to_string(allow));
    reinterpret_cast<Controller*>(self)->take_drops(allow != FALSE);
    return S_OK;
  };
  v.get_AllowExternalDrop = [](Self* self, BOOL* allow) -> HRESULT {
    *allow = reinterpret_cast<Controller*>(self)->takes_drops;
    return S_OK;
  };
  return v;
}();

struct Environment {
  Object base;
};

// The window class is registered once per process, through the static. The controller's one
// reference goes to the caller, and the controller owns the only references made for the view and
// the drop target. The child window starts at size 0 until put_Bounds.
Controller* make_controller(HWND parent) {
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.lpszClassName = view_window_class;
    return RegisterClassW(&wc) != 0;
  }();
  (void)registered;
  auto* view = make<WebView>(&view_vtable, "WebView", {&IID_ICoreWebView2});
  current_view = view;
  auto* c = make<Controller>(&controller_vtable, "Controller",
                             {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2,
                              &IID_ICoreWebView2Controller3, &IID_ICoreWebView2Controller4});
  c->parent = parent;
  c->view = view;
  c->child = CreateWindowExW(0, view_window_class, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0,
                             0, 0, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
  // Registered at once, since the runtime's drop target exists from the start.
  c->drop = make<ViewDropTarget>(&view_drop_vtable, "WebViewDropTarget", {&IID_IDropTarget});
  c->take_drops(true);
  return c;
}

// The completion handler of a step refused at once is never invoked; this runtime keeps it until
// the process ends and then gives it back, so the record tells whether the host let go of its own.
std::vector<std::pair<IUnknown*, std::string>> refused_completions;

template <class Handler>
void keep_refused(Handler* handler, const std::string& what) {
  if (!handler) return;
  handler->lpVtbl->AddRef(handler);
  refused_completions.emplace_back(reinterpret_cast<IUnknown*>(handler), what);
}

const ICoreWebView2EnvironmentVtbl environment_vtable = [] {
  auto v = vtable<ICoreWebView2EnvironmentVtbl>();
  // The at-once failure is checked before the null test, so a given handler is kept and E_FAIL
  // returned. Otherwise the handler runs later. A new controller has one reference, released right
  // after Invoke, so it survives only if the host took its own reference in the handler.
  v.CreateCoreWebView2Controller = [](ICoreWebView2Environment*, HWND parent,
                                      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) -> HRESULT {
    record("Environment.CreateCoreWebView2Controller");
    if (failing_step == "controller-at-once") {
      keep_refused(handler, "controller completion");
      return E_FAIL;
    }
    if (!handler) return E_POINTER;
    handler->lpVtbl->AddRef(handler);
    later([parent, handler] {
      if (failing_step == "controller") {
        handler->lpVtbl->Invoke(handler, E_FAIL, nullptr);
      } else {
        Controller* c = make_controller(parent);
        handler->lpVtbl->Invoke(handler, S_OK, reinterpret_cast<ICoreWebView2Controller*>(c));
        release(&c->base);
      }
      give_back(handler, "controller completion");
    });
    return S_OK;
  };
  // The response starts with one reference, owned by the caller. The stream gets its own
  // reference, and null texts become empty strings.
  v.CreateWebResourceResponse = [](ICoreWebView2Environment*, IStream* content, int status,
                                   LPCWSTR reason, LPCWSTR headers,
                                   ICoreWebView2WebResourceResponse** out) -> HRESULT {
    auto* r = make<Response>(&response_vtable, "WebResourceResponse", {&IID_ICoreWebView2WebResourceResponse});
    if (content) content->lpVtbl->AddRef(content);
    r->content = content;
    r->status = status;
    r->reason = reason ? reason : L"";
    r->headers = headers ? headers : L"";
    *out = reinterpret_cast<ICoreWebView2WebResourceResponse*>(r);
    return S_OK;
  };
  return v;
}();

// ---- The test's jobs -----------------------------------------------------------------------

std::string read_all(IStream* stream) {
  std::string out;
  if (!stream) return out;
  LARGE_INTEGER start{};
  stream->lpVtbl->Seek(stream, start, STREAM_SEEK_SET, nullptr);
  char chunk[4096];
  ULONG got = 0;
  while (SUCCEEDED(stream->lpVtbl->Read(stream, chunk, sizeof chunk, &got)) && got > 0)
    out.append(chunk, got);
  return out;
}

std::pair<std::string, std::string> split(const std::string& text, char at) {
  auto cut = text.find(at);
  if (cut == std::string::npos) return {text, {}};
  return {text.substr(0, cut), text.substr(cut + 1)};
}

// Lines are separated by "\n" with none after the last; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
  return out;
}

// request URI -> "STATUS\tREASON\tHEADERS\tSTREAM-REFERENCES-LEFT\n" and the body, or "none"
// message SOURCE\tTEXT, message-object SOURCE\tJSON -> what the host posted back, one a line
// navigate URI -> "cancelled" or "started";  new-window URI -> "handled" or "open"
// process-failed KIND -> "heard by N", N the host's handlers that it reached
// live -> the number of the runtime's objects alive
void carry_out(Job& job) {
  auto [verb, rest] = split(job.request, ' ');
  WebView* view = current_view;
  if (verb == "live") {
    job.reply = std::to_string(live_objects.load());
    return;
  }
  if (!view) {
    job.reply = "no web view";
    return;
  }
  add_ref(&view->base);
  // A URI that matches no filter answers "none" without raising the event.
  if (verb == "request") {
    std::wstring uri = widen(rest);
    if (!view->filtered(uri)) {
      job.reply = "none";
    } else {
      auto* request = make<Request>(&request_vtable, "WebResourceRequest", {&IID_ICoreWebView2WebResourceRequest});
      request->uri = uri;
      auto* args = make<ResourceArgs>(&resource_args_vtable, "WebResourceRequestedEventArgs",
                                      {&IID_ICoreWebView2WebResourceRequestedEventArgs});
      args->request = request;
      raise<ICoreWebView2WebResourceRequestedEventHandler>(
          view, web_resource_requested, reinterpret_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args));
      Response* response = args->response;
      if (!response) {
        job.reply = "none";
        release(&args->base);
      } else {
        // The response is AddRef'd before the arguments are released. The arguments' destructor
        // drops its own reference, and if the host kept none the response would be freed before it
        // is read.
        add_ref(&response->base);
        release(&args->base);
        std::string head = std::to_string(response->status) + "\t" + narrow(response->reason.c_str()) + "\t" +
                           narrow(response->headers.c_str());
        std::string body = read_all(response->content);
        // The stream is taken out before the release, so Response's destructor neither releases
        // nor records it. Our release_of then reports the host's references left: if the host made
        // the stream (1), passed it to CreateWebResourceResponse (2) and released its own (1),
        // left is 0.
        IStream* content = std::exchange(response->content, nullptr);
        release(&response->base);
        ULONG left = release_of(content);
        job.reply = head + "\t" + std::to_string(left) + "\n" + body;
      }
    }
  } else if (verb == "message" || verb == "message-object") {
    auto [source, text] = split(rest, '\t');
    auto* args = make<MessageArgs>(&message_args_vtable, "WebMessageReceivedEventArgs",
                                   {&IID_ICoreWebView2WebMessageReceivedEventArgs});
    args->source = widen(source);
    args->text = widen(text);
    args->is_string = verb == "message";
    // Only what the host posts during this raise goes into the reply.
    view->posted.clear();
    raise<ICoreWebView2WebMessageReceivedEventHandler>(
        view, web_message_received, reinterpret_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args));
    release(&args->base);
    job.reply = joined(std::exchange(view->posted, {}));
  } else if (verb == "navigate") {
    job.reply = load(view, widen(rest)) ? "started" : "cancelled";
  } else if (verb == "new-window") {
    auto* args = make<NewWindowArgs>(&new_window_args_vtable, "NewWindowRequestedEventArgs",
                                     {&IID_ICoreWebView2NewWindowRequestedEventArgs});
    args->uri = widen(rest);
    raise<ICoreWebView2NewWindowRequestedEventHandler>(
        view, new_window_requested, reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args));
    // Read before the release, while the arguments still exist.
    job.reply = args->handled ? "handled" : "open";
    release(&args->base);
  } else if (verb == "process-failed") {
    auto* args = make<FailedArgs>(&failed_args_vtable, "ProcessFailedEventArgs",
                                  {&IID_ICoreWebView2ProcessFailedEventArgs});
    // The kind is the request's text read as an integer.
    args->kind = COREWEBVIEW2_PROCESS_FAILED_KIND(std::stoi(rest));
    std::size_t heard = raise<ICoreWebView2ProcessFailedEventHandler>(
        view, process_failed, reinterpret_cast<ICoreWebView2ProcessFailedEventArgs*>(args));
    release(&args->base);
    job.reply = "heard by " + std::to_string(heard);
  } else {
    job.reply = "unknown job " + verb;
  }
  release(&view->base);
}

// A byte pipe can deliver fewer bytes than asked for, so reads repeat until size is filled. A
// failed read or a read of 0 bytes, as when the client has gone, answers false.
bool read_exactly(HANDLE pipe, void* into, DWORD size) {
  auto* at = static_cast<char*>(into);
  while (size > 0) {
    DWORD got = 0;
    if (!ReadFile(pipe, at, size, &got, nullptr) || got == 0) return false;
    at += got;
    size -= got;
  }
  return true;
}

// A single write, which counts as done only if every byte went out.
bool write_exactly(HANDLE pipe, const void* from, DWORD size) {
  DWORD put = 0;
  return WriteFile(pipe, from, size, &put, nullptr) && put == size;
}

// Serves one client at a time (one pipe instance). When a client goes, the instance is
// disconnected and a new one is made for the next. SendMessageW blocks until the UI thread has run
// the job, so the reply is ready when it returns. The length prefix is a raw UINT32 in each
// direction, and a length of 0 is a valid empty request.
DWORD WINAPI serve(void*) {
  std::wstring name = widen(variable("PARVELA_DOUBLE_PIPE"));
  while (true) {
    HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                   1 << 16, 1 << 16, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return 1;
    // ERROR_PIPE_CONNECTED means the client connected between CreateNamedPipeW and
    // ConnectNamedPipe, which also counts as connected.
    if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
      UINT32 size = 0;
      while (read_exactly(pipe, &size, sizeof size)) {
        Job job;
        job.request.resize(size);
        if (size && !read_exactly(pipe, job.request.data(), size)) break;
        SendMessageW(ui_window, job_message, 0, reinterpret_cast<LPARAM>(&job));
        UINT32 length = UINT32(job.reply.size());
        if (!write_exactly(pipe, &length, sizeof length) ||
            !write_exactly(pipe, job.reply.data(), length))
          break;
      }
    }
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
  }
}

// Made on the host's UI thread, from which the host asks for the environment.
void start_runtime() {
  // Runs only once, and binds ui_window to the calling thread, so later events and completions run
  // on that thread. The serving thread's handle is closed at once; the thread itself runs until
  // the process ends.
  if (ui_window) return;
  WNDCLASSW wc{};
  wc.lpfnWndProc = ui_procedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"ParvelaTestRuntime";
  RegisterClassW(&wc);
  ui_window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              wc.hInstance, nullptr);
  if (!variable("PARVELA_DOUBLE_PIPE").empty()) CloseHandle(CreateThread(nullptr, 0, serve, nullptr, 0, nullptr));
}

}  // namespace

extern "C" {

// A null out pointer is refused with E_POINTER. With PARVELA_DOUBLE_FAIL set to "runtime" this
// answers file-not-found with a null version. The string returned is freed by the caller with
// CoTaskMemFree.
__declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(
    PCWSTR, LPWSTR* version) {
  record("GetAvailableCoreWebView2BrowserVersionString");
  if (!version) return E_POINTER;
  if (failing_step == "runtime") {
    *version = nullptr;
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  *version = task_text(L"120.0.2210.91");
  return S_OK;
}

// start_runtime runs before the failure checks, so the UI window exists on every path. The user
// data folder is recorded. As with the controller, the environment is released right after Invoke
// and lives only if the host kept a reference.
__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  record("CreateCoreWebView2EnvironmentWithOptions " + narrow(user_data));
  start_runtime();
  if (failing_step == "environment-at-once") {
    keep_refused(handler, "environment completion");
    return E_FAIL;
  }
  if (!handler) return E_POINTER;
  handler->lpVtbl->AddRef(handler);
  later([handler] {
    if (failing_step == "environment") {
      handler->lpVtbl->Invoke(handler, E_FAIL, nullptr);
    } else {
      auto* environment = make<Environment>(&environment_vtable, "Environment", {&IID_ICoreWebView2Environment});
      handler->lpVtbl->Invoke(handler, S_OK, reinterpret_cast<ICoreWebView2Environment*>(environment));
      release(&environment->base);
    }
    give_back(handler, "environment completion");
  });
  return S_OK;
}

// The log is opened for appending with read and write sharing, and OPEN_ALWAYS creates it if
// absent. At detach the kept completions are given back first, which records their counts, and
// then "live N" records the runtime objects still alive. The file is closed last, so all of these
// lines are written.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    std::string path = variable("PARVELA_DOUBLE_LOG");
    if (!path.empty())
      log_file = CreateFileW(widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  } else if (reason == DLL_PROCESS_DETACH) {
    for (auto& [handler, what] : std::exchange(refused_completions, {})) give_back(handler, what);
    // What the host never gave back.
    record("live " + std::to_string(live_objects.load()));
    if (log_file != INVALID_HANDLE_VALUE) CloseHandle(log_file);
  }
  return TRUE;
}

}  // extern "C"
