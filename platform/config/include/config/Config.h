#pragma once
#include <QString>
#include <QVariant>

namespace Mivu {
namespace Config {

// Values that are configuration rather than code (service base URLs, the
// request-signing constant, outside services' keys, TLS settings, values that
// stood in the registry) come from one ini file read on first use:
//   $MIVU_CONFIG when set, else <XDG config home>/MivuPC/mivu.ini.
// Keys are "group/name". A key missing from the file answers its built-in
// default from the table in Config.cpp, or `fallback` when it has none there.
QVariant value(const QString& key, const QVariant& fallback = QVariant());
QString text(const QString& key, const QString& fallback = QString());
int number(const QString& key, int fallback = 0);
bool flag(const QString& key, bool fallback = false);

// Whether the key has a value of its own (an override or a line of the
// file), not only its built-in default.
bool isSet(const QString& key);

// Path of the ini file in use.
QString filePath();
// Forgets the cached file so that the next read sees a changed environment (tests).
void reload();
// Overrides one value in memory for this process (tests, command-line switches).
void setOverride(const QString& key, const QVariant& value);

} // namespace Config

namespace Paths {
// The per-machine data folder: <XDG data home>/MivuPC/ (with the trailing slash),
// created with mode 0700 when missing. XDG data home is $XDG_DATA_HOME or
// $HOME/.local/share; it is read on every call, so tests redirect it through
// the environment.
QString homeDir();
// The configuration folder: <XDG config home>/MivuPC/.
QString configDir();
} // namespace Paths
} // namespace Mivu
