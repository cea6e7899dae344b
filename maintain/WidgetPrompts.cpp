#include "WidgetPrompts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

namespace Mivu {
namespace Maintain {

namespace {
int appArgc = 1;
char appName[] = "MivuMaintain";
char* appArgv[] = {appName, nullptr};
QApplication* application = nullptr;
} // namespace

WidgetPrompts::WidgetPrompts(UpdateLog& log, std::string downloadPage)
    : HeadlessPrompts(log), downloadPage_(std::move(downloadPage)), display_(displayAvailable()) {}

WidgetPrompts::~WidgetPrompts() {
    delete application;
    application = nullptr;
}

// The application object is made only when a prompt is shown.
bool WidgetPrompts::ensureApplication() {
    if (!display_)
        return false;
    if (!QApplication::instance())
        application = new QApplication(appArgc, appArgv);
    return true;
}

bool WidgetPrompts::askRetry() {
    if (!ensureApplication())
        return HeadlessPrompts::askRetry();
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(kPromptTitle), QString::fromUtf8(kRetryText),
                    QMessageBox::Retry | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Retry;
}

void WidgetPrompts::askReload() {
    if (!ensureApplication()) {
        HeadlessPrompts::askReload();
        return;
    }
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(kPromptTitle), QString::fromUtf8(kReloadText),
                    QMessageBox::Ok);
    if (box.exec() == QMessageBox::Ok && !downloadPage_.empty())
        QDesktopServices::openUrl(QUrl(QString::fromStdString(downloadPage_)));
}

} // namespace Maintain
} // namespace Mivu
