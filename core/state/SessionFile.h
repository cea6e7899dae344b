#pragma once
// The saved-session file "lastSession" in the per-machine home folder:
// "$$" followed by E, one ASCII line without a line end, where
//   E = AESUtils::encryptLocal(settings key, lower-case hex of X),
//   X[i] = deviceId[i mod n] XOR R[i], R = the Latin-1 session bytes reversed.
// The device id binds the file to the machine; the settings key is the one of
// the encrypted ini records (configuration "core/settings_key").
#include <QString>

namespace MivuSessionFile {

// E for `session` (no "$$"); empty when the device id is empty.
QString encode(const QString& session, const QString& deviceId, const QString& key);
// The session text back from a file's content (with or without "$$"); empty
// when it does not decode under this key and device id.
QString decode(const QString& content, const QString& deviceId, const QString& key);
// The settings key in use.
QString settingsKey();

} // namespace MivuSessionFile
