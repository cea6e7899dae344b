/*
 * Answers questions about the X11 desktop: the stacked windows, the screen size, the panel's place
 * and a window's title. Each query opens its own connection, reads properties or attributes and
 * closes it again; without a display it returns an empty value. Callers go through `desktop()`,
 * which installs an X error handler on first use and returns either the fake set for tests or the
 * one system object.
 */
#include "os/Desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace Mivu {
namespace Os {

Desktop::~Desktop() = default;

namespace {

// An X connection per call: the helpers are rare and may run on any thread.
class Connection {
public:
    // Without `DISPLAY` no connection is tried, and `get()` is null then as it is after a failed
    // open, so each query checks it first.
    Connection() : display_(std::getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr) {}
    ~Connection() {
        if (display_)
            XCloseDisplay(display_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Display* get() const { return display_; }

private:
    Display* display_;
};

// A window-list property of the root window (at most 4096 entries).
QVector<Window> windowList(Display* d, const char* property) {
    QVector<Window> list;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // `True` asks for an existing atom only: if no client has ever named the property, the list is
    // empty and no atom is created.
    const Atom atom = XInternAtom(d, property, True);
    if (atom == None || XGetWindowProperty(d, DefaultRootWindow(d), atom, 0, 4096, False, XA_WINDOW, &type, &format,
                                           &count, &after, &data) != Success)
        return list;
    // Xlib hands 32-bit items over as an array of `long`, also where `long` has 64 bits, hence the
    // cast to `unsigned long`. A property of another type gives an empty list.
    if (data && type == XA_WINDOW && format == 32) {
        const auto* ids = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i)
            list.append(Window(ids[i]));
    }
    if (data)
        XFree(data);
    return list;
}

// The translated point is the corner inside the border, so the border is added on every side. A
// 640x480 window at (100, 50) with a border of 2 gives (98, 48) and 644x484.
QRect outerRect(Display* d, Window w, bool* visible) {
    XWindowAttributes a{};
    // The window may have gone since it was listed; it then counts as invisible, with an empty
    // rectangle.
    if (!XGetWindowAttributes(d, w, &a)) {
        *visible = false;
        return QRect();
    }
    *visible = a.map_state == IsViewable;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return QRect(x - a.border_width, y - a.border_width, a.width + 2 * a.border_width, a.height + 2 * a.border_width);
}

// The type property is a list of atoms, so the dock type may stand at any of the first 16 places.
bool isDock(Display* d, Window w) {
    const Atom typeAtom = XInternAtom(d, "_NET_WM_WINDOW_TYPE", True);
    const Atom dock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", True);
    if (typeAtom == None || dock == None)
        return false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(d, w, typeAtom, 0, 16, False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data && format == 32) {
        const auto* atoms = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count && !found; ++i)
            found = Atom(atoms[i]) == dock;
    }
    if (data)
        XFree(data);
    return found;
}

class SystemDesktop : public Desktop {
public:
    QVector<DesktopWindow> windows() override {
        Connection c;
        QVector<DesktopWindow> out;
        if (!c.get())
            return out;
        const QVector<Window> stacking = windowList(c.get(), "_NET_CLIENT_LIST_STACKING"); // bottom first
        // Turns the order round so that the topmost window comes first. A window that has vanished
        // keeps its place in the result.
        for (int i = stacking.size() - 1; i >= 0; --i) {
            DesktopWindow w;
            w.id = stacking[i];
            w.outer = outerRect(c.get(), stacking[i], &w.visible);
            out.append(w);
        }
        return out;
    }
    QSize primaryScreen() override {
        Connection c;
        if (!c.get())
            return QSize();
        return QSize(DisplayWidth(c.get(), DefaultScreen(c.get())), DisplayHeight(c.get(), DefaultScreen(c.get())));
    }
    QRect panelRect() override {
        Connection c;
        if (!c.get())
            return QRect();
        // The first dock in the list wins, whether it is visible or not.
        for (Window w : windowList(c.get(), "_NET_CLIENT_LIST")) {
            bool visible = false;
            if (isDock(c.get(), w))
                return outerRect(c.get(), w, &visible);
        }
        return QRect();
    }
    QString title(quintptr window) override {
        Connection c;
        if (!c.get() || !window)
            return QString();
        XTextProperty text{};
        QString result;
        if (XGetWMName(c.get(), Window(window), &text) && text.value) {
            result = QString::fromLocal8Bit(reinterpret_cast<const char*>(text.value), int(qMin<unsigned long>(text.nitems, 1024)));
            XFree(text.value);
        }
        return result;
    }
};

// Not owned: the fake must live until it has been replaced and no caller still uses the reference
// from `desktop()`.
std::atomic<Desktop*> g_fake{nullptr};

int ignoreErrors(Display*, XErrorEvent*) { return 0; } // a window may vanish while it is asked

} // namespace

Desktop& desktop() {
    static SystemDesktop system;
    static std::once_flag once;
    // Xlib's default handler ends the process on an X error, such as a query for a destroyed
    // window. The handler set here applies to the whole process, not just to these connections.
    std::call_once(once, [] { XSetErrorHandler(ignoreErrors); });
    Desktop* fake = g_fake.load();
    return fake ? *fake : system;
}

void setDesktopForTests(Desktop* fake) {
    g_fake.store(fake);
}

} // namespace Os
} // namespace Mivu
