#pragma once
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>

namespace Mivu {
namespace Os {

// A value that stood in the Windows registry, read from the configuration file
// under the key "registry/<name>" (for instance "registry/InstallLanguage").
// Answers `fallback` when the file has no such value and no built-in default.
QVariant registryValue(const QString& name, const QVariant& fallback = QVariant());

// Opens a URL with the desktop's handler: QDesktopServices first, then
// xdg-open started with an argument list (never through a shell).
// True when either accepted the request.
bool openUrl(const QUrl& url);

// Asks the file manager to show the folder of a file with the file selected
// (org.freedesktop.FileManager1.ShowItems on the session bus); when no file
// manager answers, opens the containing folder instead. True when one of the
// two requests was accepted.
bool showItemInFolder(const QString& localPath);

// Test seams: replace the opener (URL) and the folder shower (local path) for
// this process; an empty function restores the desktop's.
void setOpenerForTests(std::function<bool(const QUrl&)> opener);
void setShowItemForTests(std::function<bool(const QString&)> shower);

} // namespace Os
} // namespace Mivu
