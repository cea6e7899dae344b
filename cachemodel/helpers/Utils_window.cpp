// The desktop's panel rectangle, window titles and the full-screen test.
#include "cachemodel/Utils.h"

#include <os/Desktop.h>

namespace {
// The counts of the last full-screen test; isFullscreen runs on one thread.
int g_visibleWindows = 0;
int g_examinedWindows = 0;
} // namespace

QRect Utils::GetTastbarRect() {
    return Mivu::Os::desktop().panelRect();
}

QString Utils::GetWindowName(quintptr window) {
    if (!window)
        return QString();
    return Mivu::Os::desktop().title(window);
}

bool Utils::isFullscreenWindows(const QRect& outer, int width, int height) {
    return outer.width() == width && outer.height() == height;
}

bool Utils::isFullscreen() {
    g_visibleWindows = 0;
    g_examinedWindows = 0;
    Mivu::Os::Desktop& desktop = Mivu::Os::desktop();
    const QVector<Mivu::Os::DesktopWindow> windows = desktop.windows();
    for (const auto& w : windows)
        g_visibleWindows += w.visible ? 1 : 0;
    const QSize screen = desktop.primaryScreen();
    for (const auto& w : windows) {
        if (!w.visible)
            continue;
        ++g_examinedWindows;
        if (isFullscreenWindows(w.outer, screen.width(), screen.height()))
            break;
    }
    return g_examinedWindows <= 3 && g_examinedWindows != g_visibleWindows;
}
