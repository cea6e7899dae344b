#pragma once
// The desktop's top-level windows (X11, EWMH) as the window helpers see them.
// Without a display every answer is empty. Tests install a fake desktop.
#include <QRect>
#include <QSize>
#include <QString>
#include <QVector>
#include <QtGlobal>

namespace Mivu {
namespace Os {

struct DesktopWindow {
    quintptr id = 0;
    bool visible = false;
    QRect outer; // the frame's rectangle on the screen
};

class Desktop {
public:
    virtual ~Desktop();
    // Top-level windows in window order, the topmost first.
    virtual QVector<DesktopWindow> windows() = 0;
    virtual QSize primaryScreen() = 0;
    // The panel (dock) window's rectangle; a null rectangle when there is none.
    virtual QRect panelRect() = 0;
    virtual QString title(quintptr window) = 0;
};

Desktop& desktop();
// Installs a desktop for tests (not owned); null restores the system's.
void setDesktopForTests(Desktop* fake);

} // namespace Os
} // namespace Mivu
