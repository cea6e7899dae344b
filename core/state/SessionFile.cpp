/*
 * Turns session text into an encrypted string and back. encode reverses the bytes, XORs them with
 * the device id, writes hex and encrypts; decode undoes these steps in the opposite order, so the
 * two must change together.
 */
#include "core/state/SessionFile.h"

#include <QByteArray>
#include <algorithm>

#include "MivuUtils/AESUtils.h"
#include "config/Config.h"
#include "core/state/MivuUtil.h"

using Mivu::Utility::AESUtils;

namespace MivuSessionFile {

namespace {
// XOR of the reversed bytes with the device id; its own inverse once reversed again.
QByteArray mask(QByteArray bytes, const QByteArray& device) {
    QByteArray out(bytes.size(), '\0');
    MivuUtil::xorencrypt(bytes.constData(), bytes.size(), device.constData(), device.size(), out.data());
    return out;
}
} // namespace

QString settingsKey() { return Mivu::Config::text(QStringLiteral("core/settings_key")); }

QString encode(const QString& session, const QString& deviceId, const QString& key) {
    const QByteArray device = deviceId.toUtf8();
    // xorencrypt writes nothing for an empty key, so mask would return zero bytes in place of the
    // session.
    if (device.isEmpty())
        return QString();
    QByteArray reversed = session.toLatin1();
    std::reverse(reversed.begin(), reversed.end());
    // Session "AB" with device id "7": reversed bytes 42 41, XOR 37, give 75 76, so "7576" is
    // encrypted.
    const QByteArray hex = mask(reversed, device).toHex();
    return AESUtils::encryptLocal(key, QString::fromLatin1(hex));
}

QString decode(const QString& content, const QString& deviceId, const QString& key) {
    const QByteArray device = deviceId.toUtf8();
    if (device.isEmpty())
        return QString();
    QString cipher = content;
    if (cipher.startsWith(QLatin1String("$$")))
        cipher.remove(0, 2);
    const QString hex = AESUtils::decryptLocal(key, cipher);
    QByteArray bytes = mask(QByteArray::fromHex(hex.toLatin1()), device);
    std::reverse(bytes.begin(), bytes.end());
    return QString::fromLatin1(bytes);
}

} // namespace MivuSessionFile
