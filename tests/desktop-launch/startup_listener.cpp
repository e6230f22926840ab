// Prints each startup-notification message broadcast on the display (the "new:", "change:" and
// "remove:" lines that task bars read), one a line, as soon as it is complete. Runs until ended.
#include <X11/Xlib.h>

#include <cstdio>
#include <map>
#include <string>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "startup-listener: no display\n");
    return 1;
  }
  const Atom begin = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
  const Atom more = XInternAtom(display, "_NET_STARTUP_INFO", False);
  // Senders address the root window with this mask.
  XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
  XSync(display, False);
  std::printf("listening\n");
  std::fflush(stdout);
  // A message comes in pieces of 20 bytes, each from the sender's own window, up to a NUL.
  std::map<Window, std::string> partial;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != ClientMessage) continue;
    const XClientMessageEvent& piece = event.xclient;
    if (piece.message_type != begin && piece.message_type != more) continue;
    if (piece.message_type == begin) partial[piece.window].clear();
    std::string& text = partial[piece.window];
    for (int i = 0; i < 20; ++i) {
      if (piece.data.b[i] == '\0') {
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
        partial.erase(piece.window);
        break;
      }
      text += piece.data.b[i];
    }
  }
}
