/*
 * Asks each question in a forked child that builds its own QApplication, while the parent blocks
 * until the child ends. The answer comes back as the child's exit status. Without a display, the
 * calls go to HeadlessPrompts.
 */
#include "WidgetPrompts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

namespace Mivu {
namespace Maintain {

WidgetPrompts::WidgetPrompts(UpdateLog& log, std::string downloadPage)
    : HeadlessPrompts(log), downloadPage_(std::move(downloadPage)), display_(displayAvailable()) {}

WidgetPrompts::Answer WidgetPrompts::showBox(bool retry) {
    const pid_t pid = ::fork();
    if (pid < 0)
        return kNoAnswer;
    // The child has to end in _exit: returning would run the caller's code a second time, and
    // exit() would flush stdio buffers copied from the parent.
    if (pid == 0) {
        int argc = 1;
        char name[] = "MivuMaintain";
        char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        QMessageBox box(QMessageBox::Warning, QString::fromUtf8(kPromptTitle),
                        QString::fromUtf8(retry ? kRetryText : kReloadText),
                        retry ? QMessageBox::Retry | QMessageBox::Cancel : QMessageBox::Ok);
        box.setDefaultButton(retry ? QMessageBox::Cancel : QMessageBox::Ok);
        const int pressed = box.exec();
        const bool accepted = pressed == (retry ? QMessageBox::Retry : QMessageBox::Ok);
        if (!retry && accepted && !downloadPage_.empty())
            QDesktopServices::openUrl(QUrl(QString::fromStdString(downloadPage_)));
        ::_exit(accepted ? kAccepted : kDeclined);
    }
    int status = 0;
    // A signal may interrupt the wait while the box is still open, so EINTR waits again.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return kNoAnswer;
    return WIFEXITED(status) && WEXITSTATUS(status) == kAccepted ? kAccepted : kDeclined;
}

bool WidgetPrompts::askRetry() {
    if (!display_)
        return HeadlessPrompts::askRetry();
    return showBox(true) == kAccepted;
}

void WidgetPrompts::askReload() {
    // A child that crashed counts as kDeclined, so only a failed fork or wait falls back here.
    if (!display_ || showBox(false) == kNoAnswer)
        HeadlessPrompts::askReload();
}

} // namespace Maintain
} // namespace Mivu
