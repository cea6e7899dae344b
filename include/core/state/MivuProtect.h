#pragma once
// The device identifier that the sign-in requests send and that binds the
// saved session to this machine. It stays the same across runs, and across
// adapters that come and go, through the device file "device" in the
// per-machine home folder: the processor serial and one "name;address" entry
// per identifying adapter, each encrypted under a key sliced from the saved
// session's cipher text, so the file reads only beside the session file it
// was written with.
//
// One object, created thread-safely on first use and kept until exit. Its
// adapter lists and serial are fixed when it is created; CreateImei runs once
// per run at start-up, before any request reads the identifier.
#include <QString>
#include <QStringList>
#include <mutex>

#include "core/core_export.h"

class MIVU_CORE_EXPORT MivuProtect {
public:
    static MivuProtect* instance();

    // Recovers the identifier from the device file, or makes a new one (and
    // deletes the device file) when the file is missing, unreadable, or
    // matches neither this processor nor any current adapter.
    void CreateImei();
    // Writes the device file under `key` unless one exists already.
    void CreateFileDevice(const QString& key);

    QString getImei() const;
    QString getCpuId() const;
    QStringList getListMacAddr() const;
    QStringList getListMacName() const;
    QStringList getListMacCoupble() const;
    QString getMacNameCurrent() const;
    bool hasFileDevice() const;
    bool isOldComputer() const;

private:
    friend struct MivuProtectTestAccess;
    MivuProtect();
    ~MivuProtect() = default;
    MivuProtect(const MivuProtect&) = delete;
    MivuProtect& operator=(const MivuProtect&) = delete;

    void doCreateNewImei();
    void getOldImeiFromFile();
    QString hashWith(const QString& entry) const;

    mutable std::mutex lock_; // CreateImei may race a late first caller
    QString imei_;
    QStringList macNames_;
    QStringList fileEntries_;
    QStringList macAddrs_;
    QString cpuId_;
    bool oldComputer_ = false;
    bool hasFileDevice_ = false;
    QString currentEntry_;
    QStringList macCouples_;
};
