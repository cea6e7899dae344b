#include "MivuUtils/UIExecutor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QtDebug>

#include <exception>

namespace Mivu {
namespace Utility {

void UIExecutor::invoke(const std::function<void()>& task)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!task || app == nullptr)
        return;
    // The event loop must never see an exception: it would end the process.
    QMetaObject::invokeMethod(
        app,
        [task]() {
            try {
                task();
            } catch (const std::exception& e) {
                qWarning("UIExecutor: task failed: %s", e.what());
            } catch (...) {
                qWarning("UIExecutor: task failed");
            }
        },
        Qt::QueuedConnection);
}

} // namespace Utility
} // namespace Mivu
