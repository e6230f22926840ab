// Exits 0 while a compositing manager runs on the display's screen (it owns the screen's
// _NET_WM_CM_Sn selection, which is what GTK asks too), 1 while none does, 2 without a display.
#include <X11/Xlib.h>

#include <string>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 2;
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  const bool composited =
      XGetSelectionOwner(display, XInternAtom(display, name.c_str(), False)) != None;
  XCloseDisplay(display);
  return composited ? 0 : 1;
}
