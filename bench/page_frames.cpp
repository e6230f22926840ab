// The built page in WebKitGTK, timed from an input to the next frame: selecting a card, one
// search keystroke and a category switch. The page runs whole on its test transport, whose
// commands go to a real parvela-ipc child; its timings come back through
// frontend/bench/frames.js, evaluated in the page. Two kinds of input: events dispatched inside
// the page, and real X input sent with XTest (the sender's clock against the page's).
//
//   parvela-bench-page-frames DIST_DIR PARVELA_IPC FRAMES_JS ROUNDS
//
// Run it on a display with a window manager (bench/page_frames.sh starts Xvfb and openbox), with
// HOME and XDG_CONFIG_HOME pointing at a scratch folder that holds the document to load.
// Prints one Markdown row per operation and input kind.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dist_scheme.h"

namespace {

using nlohmann::json;

// The page's transport: plugin commands answered here the way the shell answers them, every
// other command sent to parvela-ipc as one line, its answer line handed back unread.
const char* transport_script = R"(
(() => {
  let nextEventId = 1;
  let pending = 0;
  const ipc = window.webkit.messageHandlers.ipc;
  window.__benchPending = () => pending;
  window.__PARVELA_TEST_TRANSPORT__ = {
    platform: "linux",
    async invoke(cmd, args) {
      if (cmd === "plugin:event|listen") return nextEventId++;
      if (cmd === "plugin:event|unlisten" || cmd.startsWith("plugin:window|")) return null;
      if (cmd.startsWith("plugin:")) throw `Command ${cmd} not allowed by ACL`;
      pending++;
      try {
        const answer = JSON.parse(await ipc.postMessage(JSON.stringify({ cmd, args })));
        if (Object.prototype.hasOwnProperty.call(answer, "error")) throw answer.error;
        return answer.ok ?? null;
      } finally {
        pending--;
      }
    },
  };
})();
)";

struct Bench {
  std::string dist;
  GSubprocess* ipc = nullptr;
  GOutputStream* ipc_in = nullptr;
  struct Waiting {
    WebKitScriptMessageReply* reply;
    JSCContext* context;  // the answer is made in the context of the message
  };
  std::deque<Waiting> waiting;  // parvela-ipc answers in request order
  WebKitWebView* view = nullptr;
  GtkWidget* window = nullptr;
  Display* display = nullptr;
  bool ipc_ended = false;
};

Bench bench;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "page_frames: %s\n", what.c_str());
  std::exit(1);
}

// One answer line of parvela-ipc, handed over from the reader thread.
gboolean deliver_answer(gpointer data) {
  auto* line = static_cast<std::string*>(data);
  if (bench.waiting.empty()) fail("parvela-ipc answered a call nobody made: " + *line);
  Bench::Waiting next = bench.waiting.front();
  bench.waiting.pop_front();
  JSCValue* value = jsc_value_new_string(next.context, line->c_str());
  webkit_script_message_reply_return_value(next.reply, value);
  g_object_unref(value);
  g_object_unref(next.context);
  webkit_script_message_reply_unref(next.reply);
  delete line;
  return G_SOURCE_REMOVE;
}

gboolean ipc_gone(gpointer) {
  bench.ipc_ended = true;
  return G_SOURCE_REMOVE;
}

// The answers are read on a thread of their own, so a long request line and a long answer line
// can never block each other on full pipes.
gpointer read_answers(gpointer data) {
  GDataInputStream* in = g_data_input_stream_new(G_INPUT_STREAM(data));
  for (;;) {
    gsize length = 0;
    char* line = g_data_input_stream_read_line_utf8(in, &length, nullptr, nullptr);
    if (!line) break;
    g_idle_add(deliver_answer, new std::string(line, length));
    g_free(line);
  }
  g_object_unref(in);
  g_idle_add(ipc_gone, nullptr);
  return nullptr;
}

gboolean on_ipc_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_to_string(value);
  std::string line = std::string(text) + "\n";
  g_free(text);
  if (bench.ipc_ended) {
    webkit_script_message_reply_return_error_message(reply, "parvela-ipc has ended");
    return TRUE;
  }
  bench.waiting.push_back({webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
  GError* error = nullptr;
  if (!g_output_stream_write_all(bench.ipc_in, line.data(), line.size(), nullptr, nullptr, &error) ||
      !g_output_stream_flush(bench.ipc_in, nullptr, &error)) {
    fail(std::string("writing to parvela-ipc: ") + error->message);
  }
  return TRUE;
}

// Runs the main loop until the condition holds.
template <typename Done>
void spin_until(Done done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

void sleep_ms(unsigned ms) {
  bool over = false;
  g_timeout_add(ms, +[](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &over);
  spin_until([&] { return over; });
}

// Calls an async function body in the page and waits for its value, as JSON.
json page_call(const std::string& body, int retries = 2) {
  struct Wait {
    bool done = false;
    std::string text;
    std::string error;
  } wait;
  std::string wrapped = "return JSON.stringify(await (async () => { " + body + " })() ?? null);";
  webkit_web_view_call_async_javascript_function(
      bench.view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* wait = static_cast<Wait*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          wait->error = error->message;
          g_error_free(error);
        } else {
          char* text = jsc_value_to_string(value);
          wait->text = text;
          g_free(text);
          g_object_unref(value);
        }
        wait->done = true;
      },
      &wait);
  spin_until([&] { return wait.done; });
  if (!wait.error.empty()) {
    // Now and then (loaded machine) WebKit drops a call's result with this text; the page goes
    // on unharmed, so the call is made once more.
    if (wait.error == "Unsupported result type" && retries > 0) {
      std::fprintf(stderr, "page_frames: call retried after \"%s\": %s\n", wait.error.c_str(), body.c_str());
      return page_call(body, retries - 1);
    }
    fail("in the page: " + wait.error + "\n  while running: " + body);
  }
  return json::parse(wait.text);
}

// Waits until the page has drawn and no command is in flight for a few turns of its loop.
void settle() {
  for (int quiet = 0; quiet < 3;) {
    bool idle = page_call(
        "await new Promise((r) => setTimeout(r, 0));"
        "return !!document.getElementById('dropZone') && window.__benchPending() === 0;");
    quiet = idle ? quiet + 1 : 0;
    if (!idle) sleep_ms(10);
  }
}

double wall_ms() { return static_cast<double>(g_get_real_time()) / 1000.0; }

// The view's top-left corner on the screen (physical pixels; the bench runs at scale 1).
void view_origin(int* x, int* y) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(bench.view));
  gdk_window_get_origin(gdk_window, x, y);
  GtkAllocation allocation;
  gtk_widget_get_allocation(GTK_WIDGET(bench.view), &allocation);
  if (gtk_widget_get_has_window(GTK_WIDGET(bench.view)) == FALSE) {
    *x += allocation.x;
    *y += allocation.y;
  }
}

void x_click(int x, int y) {
  XTestFakeMotionEvent(bench.display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(bench.display, 1, True, CurrentTime);
  XTestFakeButtonEvent(bench.display, 1, False, CurrentTime);
  XFlush(bench.display);
}

void x_key(const std::string& name) {
  KeyCode code = XKeysymToKeycode(bench.display, XStringToKeysym(name.c_str()));
  if (code == 0) fail("no key code for " + name);
  XTestFakeKeyEvent(bench.display, code, True, CurrentTime);
  XTestFakeKeyEvent(bench.display, code, False, CurrentTime);
  XFlush(bench.display);
}

struct Figures {
  std::vector<double> samples;
  std::vector<double> to_event;  // real input: from sending it to the page's first handler
};

std::string row(const std::string& name, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    size_t index = std::min(samples.size() - 1, static_cast<size_t>(q * static_cast<double>(samples.size())));
    return samples[index];
  };
  char text[256];
  std::snprintf(text, sizeof text, "| %s | %.1f | %.1f | %.1f |", name.c_str(), at(0.5), at(0.95), samples.back());
  return text;
}

// Gap between rounds: longer than the double-click time, so two card clicks stay two clicks.
constexpr unsigned round_gap_ms = 600;

Figures run_dispatched(const std::string& op, int rounds) {
  Figures figures;
  for (int round = -1; round < rounds; ++round) {  // round -1 warms up, not counted
    double ms = page_call("return await __parvelaFrames.dispatched('" + op + "', " + std::to_string(round + 1) + ");");
    if (round >= 0) figures.samples.push_back(ms);
    settle();
    sleep_ms(round_gap_ms);
  }
  return figures;
}

Figures run_x_input(const std::string& op, int rounds) {
  Figures figures;
  int origin_x = 0;
  int origin_y = 0;
  view_origin(&origin_x, &origin_y);
  if (op == "keystroke") {  // an empty box, then a real click puts the caret into it
    page_call(
        "const box = document.getElementById('searchBox'); box.value = '';"
        "box.dispatchEvent(new Event('input', { bubbles: true }));");
    settle();
    json box = page_call("return __parvelaFrames.centre('keystroke', 0);");
    x_click(origin_x + box["x"].get<int>(), origin_y + box["y"].get<int>());
    sleep_ms(round_gap_ms);
    if (!page_call("return document.activeElement?.id === 'searchBox';").get<bool>())
      fail("the search box did not take the focus from a real click");
  }
  for (int round = -1; round < rounds; ++round) {
    std::string n = std::to_string(round + 1);
    json where = page_call("return __parvelaFrames.centre('" + op + "', " + n + ");");
    std::string key = op == "keystroke" ? page_call("return __parvelaFrames.key(" + n + ");").get<std::string>() : "";
    page_call("__parvelaFrames.arm('" + op + "');");
    double sent = wall_ms();
    if (op == "keystroke") {
      x_key(key);
    } else {
      XTestFakeMotionEvent(bench.display, -1, origin_x + where["x"].get<int>(), origin_y + where["y"].get<int>(),
                           CurrentTime);
      XFlush(bench.display);
      sleep_ms(50);  // the pointer arrives first, as a user's does
      sent = wall_ms();
      x_click(origin_x + where["x"].get<int>(), origin_y + where["y"].get<int>());
    }
    json result = page_call("return await __parvelaFrames.settled();");
    if (round >= 0) {
      figures.samples.push_back(result["frame"].get<double>() - sent);
      if (!result["event"].is_null()) figures.to_event.push_back(result["event"].get<double>() - sent);
    }
    settle();
    sleep_ms(round_gap_ms);
  }
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s DIST_DIR PARVELA_IPC FRAMES_JS ROUNDS\n", argv[0]);
    return 2;
  }
  bench.dist = argv[1];
  const char* ipc_path = argv[2];
  gchar* frames_script = nullptr;
  if (!g_file_get_contents(argv[3], &frames_script, nullptr, nullptr)) fail(std::string("cannot read ") + argv[3]);
  int rounds = std::atoi(argv[4]);
  if (rounds < 1) fail("ROUNDS must be at least 1");

  gtk_init(nullptr, nullptr);
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) fail("needs an X11 display (real input goes through XTest)");
  bench.display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(bench.display, &event_base, &error_base, &major, &minor)) fail("the display has no XTEST");

  std::string record = std::string(g_get_home_dir()) + "/bench-record.jsonl";
  GError* error = nullptr;
  bench.ipc = g_subprocess_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE),
                               &error, ipc_path, "--record", record.c_str(), nullptr);
  if (!bench.ipc) fail(std::string("starting parvela-ipc: ") + error->message);
  bench.ipc_in = g_subprocess_get_stdin_pipe(bench.ipc);
  g_thread_new("ipc-answers", read_answers, g_subprocess_get_stdout_pipe(bench.ipc));

  register_dist_scheme(bench.dist.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_ipc_message), nullptr);
  for (const char* source : {transport_script, static_cast<const char*>(frames_script)}) {
    WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  // The program's own window: 990 × 598, frameless.
  bench.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(bench.window), "Parvela page frames");
  gtk_window_set_default_size(GTK_WINDOW(bench.window), 990, 598);
  gtk_window_set_decorated(GTK_WINDOW(bench.window), FALSE);
  gtk_window_set_position(GTK_WINDOW(bench.window), GTK_WIN_POS_CENTER);
  bench.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(bench.window), GTK_WIDGET(bench.view));
  gtk_widget_show_all(bench.window);
  gtk_window_present(GTK_WINDOW(bench.window));
  webkit_web_view_load_uri(bench.view, "bench://localhost/index.html");

  bool loaded = false;
  g_signal_connect(bench.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                   }),
                   &loaded);
  spin_until([&] { return loaded; });
  // A later load or a lost web process would leave every figure after it meaningless.
  g_signal_connect(bench.view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_STARTED) fail(std::string("the page navigated to ") + webkit_web_view_get_uri(view));
                   }),
                   nullptr);
  g_signal_connect(bench.view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
                     fail(reason == WEBKIT_WEB_PROCESS_CRASHED ? "the web process crashed" : "the web process ran out of memory");
                   }),
                   nullptr);
  settle();
  int cards = page_call("return __parvelaFrames.cards();").get<int>();
  if (cards == 0) fail("the page shows no card: was the document written to XDG_CONFIG_HOME?");
  sleep_ms(1000);

  std::printf("WebKitGTK %u.%u.%u, %d cards, %d rounds\n", webkit_get_major_version(), webkit_get_minor_version(),
              webkit_get_micro_version(), cards, rounds);
  std::printf("| operation | median ms | p95 ms | max ms |\n|---|---|---|---|\n");
  std::fflush(stdout);
  // Search rounds come after the card rounds and before the switches, so every round finds the
  // same category and the same cards.
  for (const char* op : {"select", "keystroke", "switch"}) {
    Figures in_page = run_dispatched(op, rounds);
    std::printf("%s\n", row(std::string(op) + ", dispatched in the page", in_page.samples).c_str());
    std::fflush(stdout);
    Figures real = run_x_input(op, rounds);
    std::printf("%s\n", row(std::string(op) + ", X input", real.samples).c_str());
    if (!real.to_event.empty())
      std::printf("%s\n", row(std::string(op) + ", X input to the page's handler", real.to_event).c_str());
    std::fflush(stdout);
  }

  g_output_stream_close(bench.ipc_in, nullptr, nullptr);
  g_subprocess_wait(bench.ipc, nullptr, nullptr);
  return 0;
}
