#include "tests/support/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace brd_test {
namespace {

using DisplayPtr = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

DisplayPtr OpenDisplay() { return DisplayPtr(XOpenDisplay(nullptr), &XCloseDisplay); }

// The window's title: _NET_WM_NAME (UTF-8) when set, else WM_NAME.
std::string Title(Display* display, Window window) {
  std::string title;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr) {
    if (type == utf8 && format == 8) title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    if (!title.empty()) return title;
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

// Calls `visit` for each program's top-level window with the title: a child of the root
// window, or with a window manager running, a window inside the frame it put around one.
void ForEachTopLevel(Display* display, const std::string& title,
                     const std::function<void(Window)>& visit, Window under = 0, int depth = 0) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, under != 0 ? under : DefaultRootWindow(display), &root, &parent,
                  &children, &count))
    return;
  for (unsigned int i = 0; i < count; ++i) {
    const std::string name = Title(display, children[i]);
    if (name == title) visit(children[i]);
    // A frame has no title of its own; the program's window lies a level or two below it.
    else if (name.empty() && depth < 2) ForEachTopLevel(display, title, visit, children[i],
                                                        depth + 1);
  }
  if (children != nullptr) XFree(children);
}

// The title of the first titled window up to two levels below `frame` (a window manager's frame
// holds the program's window a level or two down); `*title` stays empty when there is none.
void TitleInside(Display* display, Window frame, std::string* title, int depth = 0) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, frame, &root, &parent, &children, &count)) return;
  for (unsigned int i = 0; i < count && title->empty(); ++i) {
    *title = Title(display, children[i]);
    if (title->empty() && depth < 1) TitleInside(display, children[i], title, depth + 1);
  }
  if (children != nullptr) XFree(children);
}

// Sends the window a WM_PROTOCOLS message (`protocol`, then `second` and `third`), as a window
// manager does; false when it could not be sent.
bool SendProtocol(Display* display, Window window, Atom protocol, long second, long third = 0) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(protocol);
  event.xclient.data.l[1] = second;
  event.xclient.data.l[2] = third;
  return XSendEvent(display, window, False, NoEventMask, &event) != 0;
}

// True when a window manager has put the window inside a frame of its own.
bool Framed(Display* display, Window window) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return false;
  if (children != nullptr) XFree(children);
  return parent != root;
}

// True once the window manager, when one runs, has handled every request this connection sent
// before: a resize of a window of our own, never mapped, goes to the window manager as the
// requests before it did, and it passes such a request on unchanged once it handles it, in the
// order it got them. Without a window manager the X server resizes it at once. False when the
// window manager did not answer within 5 s.
bool WindowManagerAnswered(Display* display) {
  XSetWindowAttributes attributes{};
  const Window probe =
      XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, CopyFromParent,
                    InputOnly, CopyFromParent, 0, &attributes);
  XResizeWindow(display, probe, 2, 1);
  XSync(display, False);
  bool answered = false;
  for (int waited_ms = 0; waited_ms < 5000; ++waited_ms) {
    Window root = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    if (XGetGeometry(display, probe, &root, &x, &y, &width, &height, &border, &depth) &&
        width == 2) {
      answered = true;
      break;
    }
    ::usleep(1000);
  }
  XDestroyWindow(display, probe);
  XSync(display, False);
  return answered;
}

}  // namespace

bool X11WindowShown(const std::string& title) {
  DisplayPtr display = OpenDisplay();
  if (!display) return false;
  bool shown = false;
  ForEachTopLevel(display.get(), title, [&](Window window) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display.get(), window, &attributes) &&
        attributes.map_state == IsViewable)
      shown = true;
  });
  return shown;
}

bool X11CloseWindow(const std::string& title) {
  DisplayPtr display = OpenDisplay();
  if (!display) return false;
  const Atom delete_window = XInternAtom(display.get(), "WM_DELETE_WINDOW", False);
  bool sent = false;
  ForEachTopLevel(display.get(), title, [&](Window window) {
    if (SendProtocol(display.get(), window, delete_window, CurrentTime)) sent = true;
  });
  XFlush(display.get());
  return sent;
}

bool X11FocusWindow(const std::string& title) {
  DisplayPtr display = OpenDisplay();
  if (!display) return false;
  bool focused = false;
  ForEachTopLevel(display.get(), title, [&](Window window) {
    XWindowAttributes attributes{};
    if (focused || !XGetWindowAttributes(display.get(), window, &attributes) ||
        attributes.map_state != IsViewable)
      return;
    XRaiseWindow(display.get(), window);
    XSetInputFocus(display.get(), window, RevertToParent, CurrentTime);
    focused = true;
  });
  XSync(display.get(), False);
  return focused;
}

bool X11RaiseWindow(const std::string& title) {
  DisplayPtr display = OpenDisplay();
  if (!display) return false;
  bool raised = false;
  ForEachTopLevel(display.get(), title, [&](Window window) {
    XWindowAttributes attributes{};
    if (raised || !XGetWindowAttributes(display.get(), window, &attributes) ||
        attributes.map_state != IsViewable)
      return;
    XRaiseWindow(display.get(), window);
    raised = true;
  });
  XSync(display.get(), False);
  return raised;
}

bool X11ResizeWindow(const std::string& title, int width, int height, X11Size* given) {
  if (width <= 0 || height <= 0) return false;
  DisplayPtr display = OpenDisplay();
  if (!display) return false;
  bool resized = false;
  ForEachTopLevel(display.get(), title, [&](Window window) {
    XWindowAttributes attributes{};
    if (resized || !XGetWindowAttributes(display.get(), window, &attributes) ||
        attributes.map_state != IsViewable)
      return;
    XResizeWindow(display.get(), window, static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
    resized = true;
    if (given == nullptr) return;
    // A window manager gives the window the size it decides once it has handled the request;
    // without one the X server has given the size asked for.
    if (Framed(display.get(), window)) (void)WindowManagerAnswered(display.get());
    XWindowAttributes now{};
    if (XGetWindowAttributes(display.get(), window, &now))
      *given = X11Size{window, now.width, now.height};
  });
  XSync(display.get(), False);
  return resized;
}

bool X11WindowSize(unsigned long window, X11Size* size) {
  DisplayPtr display = OpenDisplay();
  if (!display) return false;
  // A window that is gone is an error the default handler would end the process for.
  int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler([](Display*, XErrorEvent*) {
    return 0;
  });
  XWindowAttributes now{};
  const bool known = XGetWindowAttributes(display.get(), window, &now) != 0;
  XSync(display.get(), False);
  XSetErrorHandler(previous);
  if (!known) return false;
  *size = X11Size{window, now.width, now.height};
  return true;
}

bool X11RestoreWindow(const std::string& title) {
  DisplayPtr display = OpenDisplay();
  if (!display) return false;
  const Atom state = XInternAtom(display.get(), "_NET_WM_STATE", False);
  const Atom vertical = XInternAtom(display.get(), "_NET_WM_STATE_MAXIMIZED_VERT", False);
  const Atom horizontal = XInternAtom(display.get(), "_NET_WM_STATE_MAXIMIZED_HORZ", False);
  bool sent = false;
  ForEachTopLevel(display.get(), title, [&](Window window) {
    XWindowAttributes attributes{};
    if (sent || !XGetWindowAttributes(display.get(), window, &attributes) ||
        attributes.map_state != IsViewable)
      return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = state;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 0;  // _NET_WM_STATE_REMOVE
    event.xclient.data.l[1] = static_cast<long>(vertical);
    event.xclient.data.l[2] = static_cast<long>(horizontal);
    event.xclient.data.l[3] = 1;  // asked for by a user's action
    sent = XSendEvent(display.get(), DefaultRootWindow(display.get()), False,
                      SubstructureRedirectMask | SubstructureNotifyMask, &event) != 0;
  });
  XSync(display.get(), False);
  return sent;
}

std::vector<X11TopLevel> X11StackingOrder() {
  std::vector<X11TopLevel> order;
  DisplayPtr display = OpenDisplay();
  if (!display) return order;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display.get(), DefaultRootWindow(display.get()), &root, &parent, &children,
                  &count))
    return order;
  // XQueryTree gives the children in their stacking order, the lowest first.
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display.get(), children[i], &attributes) ||
        attributes.map_state != IsViewable || attributes.c_class != InputOutput)
      continue;
    std::string title = Title(display.get(), children[i]);
    // A frame has no title of its own: the program's window inside it names it.
    if (title.empty())
      TitleInside(display.get(), children[i], &title);
    if (title.empty()) continue;
    order.push_back(X11TopLevel{children[i], std::move(title), attributes.x, attributes.y,
                                attributes.width, attributes.height});
  }
  if (children != nullptr) XFree(children);
  return order;
}

bool X11RoundTrip(const std::string& title, int limit_ms) {
  DisplayPtr display = OpenDisplay();
  if (!display) return false;
  const Window root = DefaultRootWindow(display.get());
  const Atom protocols = XInternAtom(display.get(), "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(display.get(), "_NET_WM_PING", False);
  // The answer goes to the root window's listeners for its children's changes.
  XSelectInput(display.get(), root, SubstructureNotifyMask);
  static long serial = 0;
  const long mark = ++serial + 0x4000;  // told apart from a window manager's own pings
  Window target = 0;
  ForEachTopLevel(display.get(), title, [&](Window window) {
    XWindowAttributes attributes{};
    if (target == 0 && XGetWindowAttributes(display.get(), window, &attributes) &&
        attributes.map_state == IsViewable)
      target = window;
  });
  if (target == 0) return false;
  if (!SendProtocol(display.get(), target, ping, mark, static_cast<long>(target))) return false;
  XFlush(display.get());
  for (int waited_ms = 0; waited_ms < limit_ms; ++waited_ms) {
    while (XPending(display.get()) > 0) {
      XEvent answer{};
      XNextEvent(display.get(), &answer);
      if (answer.type == ClientMessage && answer.xclient.message_type == protocols &&
          static_cast<Atom>(answer.xclient.data.l[0]) == ping && answer.xclient.data.l[1] == mark)
        return true;
    }
    ::usleep(1000);
  }
  return false;
}

void X11Sync(void* display) {
  if (display != nullptr) XSync(static_cast<Display*>(display), False);
}

namespace {

// XTest's calls, from the library the toolkit links as well (no headers needed for two calls).
struct XTestCalls {
  int (*motion)(Display*, int, int, int, unsigned long) = nullptr;
  int (*button)(Display*, unsigned int, Bool, unsigned long) = nullptr;
  int (*key)(Display*, unsigned int, Bool, unsigned long) = nullptr;
  bool Ok() const { return motion != nullptr && button != nullptr && key != nullptr; }
};

const XTestCalls& XTest() {
  static const XTestCalls calls = [] {
    XTestCalls c;
    void* library = ::dlopen("libXtst.so.6", RTLD_NOW | RTLD_GLOBAL);
    if (library == nullptr) return c;
    c.motion = reinterpret_cast<decltype(c.motion)>(::dlsym(library, "XTestFakeMotionEvent"));
    c.button = reinterpret_cast<decltype(c.button)>(::dlsym(library, "XTestFakeButtonEvent"));
    c.key = reinterpret_cast<decltype(c.key)>(::dlsym(library, "XTestFakeKeyEvent"));
    return c;
  }();
  return calls;
}

}  // namespace

bool X11ClickAt(int x, int y) {
  DisplayPtr display = OpenDisplay();
  if (!display || !XTest().Ok()) return false;
  XTest().motion(display.get(), -1, x, y, CurrentTime);
  XSync(display.get(), False);
  XTest().button(display.get(), 1, True, CurrentTime);
  XTest().button(display.get(), 1, False, CurrentTime);
  XSync(display.get(), False);
  return true;
}

bool X11PressKey(const std::string& keysym) {
  DisplayPtr display = OpenDisplay();
  if (!display || !XTest().Ok()) return false;
  const KeySym sym = XStringToKeysym(keysym.c_str());
  const KeyCode code = sym != NoSymbol ? XKeysymToKeycode(display.get(), sym) : 0;
  if (code == 0) return false;
  XTest().key(display.get(), code, True, CurrentTime);
  XTest().key(display.get(), code, False, CurrentTime);
  XSync(display.get(), False);
  return true;
}

std::string X11FocusDescription() {
  DisplayPtr display = OpenDisplay();
  if (!display) return "no display";
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display.get(), &focus, &revert);
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, x = 0, y = 0;
  unsigned int mask = 0;
  XQueryPointer(display.get(), DefaultRootWindow(display.get()), &root, &child, &root_x, &root_y,
                &x, &y, &mask);
  std::string focus_text = focus == PointerRoot ? "PointerRoot"
                           : focus == None      ? "None"
                                                : "'" + Title(display.get(), focus) + "'";
  return "focus " + focus_text + ", pointer at " + std::to_string(root_x) + "," +
         std::to_string(root_y) + " over '" + (child != 0 ? Title(display.get(), child) : "") +
         "'";
}

namespace {

// The pixels of an image the X server gave, each colour channel from its mask scaled to 8 bits.
RgbPixels PixelsOf(XImage& image, int width, int height) {
  auto channel = [](unsigned long pixel, unsigned long mask) -> std::uint8_t {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    const unsigned long max = mask >> shift;
    return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
  };
  RgbPixels out;
  out.width = width;
  out.height = height;
  out.rgb.reserve(static_cast<std::size_t>(out.width) * out.height * 3);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      const unsigned long pixel = XGetPixel(&image, x, y);
      out.rgb.push_back(channel(pixel, image.red_mask));
      out.rgb.push_back(channel(pixel, image.green_mask));
      out.rgb.push_back(channel(pixel, image.blue_mask));
    }
  return out;
}

}  // namespace

std::optional<RgbPixels> X11CaptureScreen(int x, int y, int width, int height) {
  DisplayPtr display = OpenDisplay();
  if (!display || width <= 0 || height <= 0) return std::nullopt;
  XImage* image = XGetImage(display.get(), DefaultRootWindow(display.get()), x, y,
                            static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  RgbPixels pixels = PixelsOf(*image, width, height);
  XDestroyImage(image);
  return pixels;
}

std::optional<RgbPixels> X11CaptureWindow(const std::string& title, int width, int height) {
  DisplayPtr display = OpenDisplay();
  if (!display) return std::nullopt;
  // The window of the given size when there is one, else the first viewable one.
  Window chosen = 0;
  ForEachTopLevel(display.get(), title, [&](Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display.get(), window, &attributes) ||
        attributes.map_state != IsViewable || attributes.visual->c_class != TrueColor)
      return;
    const bool fits = width > 0 && attributes.width == width && attributes.height == height;
    if (chosen == 0 || fits) chosen = window;
  });
  std::optional<RgbPixels> pixels;
  ForEachTopLevel(display.get(), title, [&](Window window) {
    XWindowAttributes attributes{};
    if (pixels || window != chosen || !XGetWindowAttributes(display.get(), window, &attributes))
      return;
    XImage* image = XGetImage(display.get(), window, 0, 0, attributes.width, attributes.height,
                              AllPlanes, ZPixmap);
    if (image == nullptr) return;
    pixels = PixelsOf(*image, attributes.width, attributes.height);
    XDestroyImage(image);
  });
  return pixels;
}

}  // namespace brd_test
