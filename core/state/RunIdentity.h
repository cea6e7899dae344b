#pragma once
// Per-run values shared by the core's state objects.
#include <QString>
#include <QtGlobal>

namespace MivuRun {
// The local key of this run: 24 Base64 characters made from 16 random letters
// and digits on first use; never stored. The session and database keys are
// kept in memory only encrypted under it.
QString localEncryptKey();

// The device id that the session names (0 until one does).
qint64 deviceId();
void setDeviceId(qint64 id);
} // namespace MivuRun
