/*
 * Derives a device identifier from the processor serial and one network adapter, and keeps it when
 * adapters change. The constructor reads the hardware once. CreateImei then compares it with the
 * encrypted "device" file, whose key comes from the content of "lastSession", and either reuses
 * the file's first entry or starts afresh. CreateFileDevice writes that file once a key is known,
 * in the line order CreateImei reads. lock_ guards the results, which the getters copy out.
 */
#include "core/state/MivuProtect.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>
#include <QUuid>

#include "MivuUtils/AESUtils.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuUtil.h"
#include "core/state/DeviceSources.h"

using Mivu::Utility::AESUtils;

namespace {

// An adapter that reports this address is not a real one.
const QString kIgnoredAddress = QStringLiteral("00:00:00:00:00:00:00:E0");
// These bound what is taken from the device file: characters of the serial, characters of one
// entry, and number of entries.
constexpr int kMaxSerialLength = 511;
constexpr int kMaxEntryLength = 1023;
constexpr int kMaxFileEntries = 256;

QString homeFile(const char* name) { return MivuMisc::instance()->getHomeDir() + QLatin1String(name); }

// The printable characters (0x20..0x7E) of a decrypted line, at most `limit`.
QString printable(const QString& text, int limit) {
    QString out;
    for (char c : text.toLatin1()) {
        if (out.size() >= limit)
            break;
        // Bytes above 0x7E drop out whether char is signed or not, and dropped characters do not
        // count towards the limit.
        if (c >= 0x20 && c <= 0x7E)
            out.append(QLatin1Char(c));
    }
    return out;
}

QString decryptLine(const QString& key, QByteArray line, int limit) {
    // The line break separates the encrypted texts and is not part of them, so it must go before
    // decrypting.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return printable(AESUtils::decryptLocal(key, QString::fromLatin1(line)), limit);
}

} // namespace

MivuProtect* MivuProtect::instance() {
    static MivuProtect* const p = new MivuProtect; // thread-safe, kept until exit
    return p;
}

MivuProtect::MivuProtect() {
    for (const MivuDevice::NetInterface& nic : MivuDevice::identifyingInterfaces()) {
        if (nic.hardwareAddress == kIgnoredAddress)
            continue;
        // The three lists run in parallel: the same index means the same adapter, so a skipped
        // adapter is left out of all of them.
        macNames_.append(nic.name);
        macAddrs_.append(nic.hardwareAddress);
        macCouples_.append(nic.name + QLatin1Char(';') + nic.hardwareAddress);
    }
    cpuId_ = MivuDevice::sources().processorSerial();
    // The state at construction; removing or writing the file later does not change it.
    hasFileDevice_ = QFile::exists(homeFile("device"));
}

QString MivuProtect::hashWith(const QString& entry) const {
    return QString::fromLatin1(
        QCryptographicHash::hash(cpuId_.toLatin1() + entry.toLatin1(), QCryptographicHash::Md5).toHex());
}

// The caller holds lock_. The old file is removed because CreateFileDevice does not replace an
// existing one and would leave the outdated adapters in place.
void MivuProtect::doCreateNewImei() {
    const QString device = homeFile("device");
    if (QFile::exists(device))
        QFile::remove(device);
    fileEntries_.clear();
    // Without an adapter a random UUID takes its place, so the identifier then differs at each
    // call.
    currentEntry_ = macCouples_.isEmpty() ? QUuid::createUuid().toString() : macCouples_.first();
    imei_ = hashWith(currentEntry_);
}

void MivuProtect::getOldImeiFromFile() {
    // The first entry, not the one that matched: if the file lists A and B and the machine now has
    // B and C, the identifier still comes from A. The list must not be empty, which the match in
    // CreateImei ensures.
    currentEntry_ = fileEntries_.first();
    imei_ = hashWith(currentEntry_);
}

void MivuProtect::CreateImei() {
    // Held to the end, so the helpers called below must not lock again: a std::mutex is not
    // re-entrant.
    std::lock_guard<std::mutex> lock(lock_);
    QFile session(homeFile("lastSession"));
    if (!session.open(QIODevice::ReadOnly))
        return doCreateNewImei();
    QString text = QString::fromLatin1(session.readAll());
    session.close();
    if (text.startsWith(QLatin1String("$$")))
        text.remove(0, 2);
    const QString key = MivuUtil::getKeyFile(text);
    if (key.isEmpty())
        return doCreateNewImei();

    QFile device(homeFile("device"));
    if (!device.open(QIODevice::ReadOnly))
        return doCreateNewImei();
    const QString serial = decryptLine(key, device.readLine(), kMaxSerialLength);
    QStringList entries;
    for (int i = 0; i < kMaxFileEntries; ++i) {
        const QByteArray line = device.readLine();
        // readLine returns nothing at the end of the file; a blank line still holds its line break
        // and does not end the loop.
        if (line.isEmpty())
            break;
        entries.append(decryptLine(key, line, kMaxEntryLength));
    }
    device.close();

    bool match = false;
    for (const QString& e : entries)
        match = match || macCouples_.contains(e);
    // The same processor and at least one shared adapter are required; a file copied to a machine
    // with another serial leads to a new identifier.
    if (serial == cpuId_ && match) {
        fileEntries_ = entries;
        getOldImeiFromFile();
    } else {
        doCreateNewImei();
    }
}

void MivuProtect::CreateFileDevice(const QString& key) {
    const QString path = homeFile("device");
    // The key must be the one CreateImei will get from "lastSession", or the decrypted lines will
    // not match.
    if (key.isEmpty() || QFile::exists(path))
        return;
    std::lock_guard<std::mutex> lock(lock_);
    QByteArray content = AESUtils::encryptLocal(key, cpuId_).toLatin1() + '\n';
    for (const QString& entry : macCouples_)
        content += AESUtils::encryptLocal(key, entry).toLatin1() + '\n';
    // Whole or nothing, readable by the owner only.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return;
    // Set before the content is written, so the data does not sit in a file that others can read.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(content);
    // Until this call the data is in a temporary file; commit moves it to its final name, and
    // after a failed write it discards it instead.
    f.commit();
}

// A getter called while CreateImei runs waits for it, so it does not see a half-made result.
#define MIVU_PROTECT_GETTER(type, getter, field)                                                             \
    type MivuProtect::getter() const {                                                                        \
        std::lock_guard<std::mutex> lock(lock_);                                                              \
        return field;                                                                                         \
    }
MIVU_PROTECT_GETTER(QString, getImei, imei_)
MIVU_PROTECT_GETTER(QString, getCpuId, cpuId_)
MIVU_PROTECT_GETTER(QStringList, getListMacAddr, macAddrs_)
MIVU_PROTECT_GETTER(QStringList, getListMacName, macNames_)
MIVU_PROTECT_GETTER(QStringList, getListMacCoupble, macCouples_)
MIVU_PROTECT_GETTER(QString, getMacNameCurrent, currentEntry_)
MIVU_PROTECT_GETTER(bool, hasFileDevice, hasFileDevice_)
MIVU_PROTECT_GETTER(bool, isOldComputer, oldComputer_)
#undef MIVU_PROTECT_GETTER
