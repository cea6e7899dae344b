/*
 * Holds two per-run values: a random key built by a static initialiser, which runs once even when
 * threads make the first call together, and an atomic device id.
 */
#include "core/state/RunIdentity.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <atomic>

namespace MivuRun {

QString localEncryptKey() {
    static const QString key = [] {
        static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        QByteArray raw(16, '\0');
        QRandomGenerator* rng = QRandomGenerator::system();
        // The minus 1 leaves out the closing NUL, so indexes run from 0 to 61.
        for (char& c : raw)
            c = kAlphabet[rng->bounded(int(sizeof(kAlphabet) - 1))];
        return QString::fromLatin1(raw.toBase64());
    }();
    return key;
}

namespace {
std::atomic<qint64> g_deviceId{0};
}

qint64 deviceId() { return g_deviceId.load(); }
void setDeviceId(qint64 id) { g_deviceId.store(id); }

} // namespace MivuRun
