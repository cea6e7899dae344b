// Device identity: MivuMisc's identifiers of older session files and
// MivuProtect's device-file identifier, over a fake machine (processor serial,
// adapters, disk identity and a sysfs tree in a temporary folder).
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>

#include "core/state/MivuMisc.h"
#include "core/state/MivuProtect.h"
#include "core/state/MivuUtil.h"
#include "core/state/DeviceSources.h"
#include "support/TempHome.h"

// Gives each case its own MivuProtect object, which stands for one start of the program. The lists
// and the processor serial are already there after make(), before CreateImei is called.
struct MivuProtectTestAccess {
    static MivuProtect* make() { return new MivuProtect; }
    static void destroy(MivuProtect* p) { delete p; }
};

namespace {

using MivuDevice::NetInterface;

const QString kSerial = "0001-0203-0405-0607-0809-0A0B";
const NetInterface kLo{"lo", "00:00:00:00:00:00", true};
const NetInterface kEth0{"eth0", "AA:BB:CC:00:00:01", false};
const NetInterface kWlan0{"wlan0", "AA:BB:CC:00:00:02", false};
const NetInterface kEth1{"eth1", "AA:BB:CC:00:00:03", false};
const NetInterface kDocker{"docker0", "02:42:AC:11:00:01", false};
const NetInterface kVeth{"veth12ab", "5E:11:22:33:44:55", false};
// Eight address groups, zero up to the last. It has a device folder like the real adapters, so
// only its address sets it apart: MivuMisc accepts it, MivuProtect passes over it.
const NetInterface kOdd{"odd0", "00:00:00:00:00:00:00:E0", false};

QString md5(const QString& text) {
    return QCryptographicHash::hash(text.toLatin1(), QCryptographicHash::Md5).toHex();
}
// Text of one adapter as the device identifier hashes it, for example "eth0;AA:BB:CC:00:00:01".
QString entry(const NetInterface& i) { return i.name + ";" + i.hardwareAddress; }

class Identity : public ::testing::Test {
public: // the cases below reach the fixture through a pointer
    // The temporary home is created once and shared by the cases, so files left by an earlier case
    // must go first. The sysfs folder belongs to the fixture object and is new for each case.
    void SetUp() override {
        static const mivutest::TempHome* const home = new mivutest::TempHome;
        homeDir_ = home->mivuHome();
        QFile::remove(homeDir_ + "lastSession");
        QFile::remove(homeDir_ + "device");
        // Real adapters have a device behind them; virtual ones do not.
        for (const NetInterface& i : {kEth0, kWlan0, kEth1, kOdd})
            QDir().mkpath(sysfs_.path() + "/class/net/" + i.name + "/device");
        // docker0 gets a folder without "device" inside, while veth12ab gets no folder at all;
        // both must count as virtual.
        QDir().mkpath(sysfs_.path() + "/class/net/docker0");
        setMachine({kLo, kEth0, kWlan0}, kSerial);
    }
    // The installed sources hold a pointer to this fixture, so they must be replaced before it is
    // destroyed.
    void TearDown() override { MivuDevice::setSourcesForTests({}); }

    // Serial and adapters are copied into the sources, so changing them takes another call. The
    // disk identity is read through the fixture, so assigning disk_ is enough.
    void setMachine(QList<NetInterface> nics, QString serial, QString sysfs = QString()) {
        MivuDevice::Sources s;
        s.processorSerial = [serial] { return serial; };
        s.interfaces = [nics] { return nics; };
        s.diskIdentity = [this] {
            ++diskReads_;
            return disk_;
        };
        s.sysfsRoot = sysfs.isEmpty() ? sysfs_.path() : sysfs;
        MivuDevice::setSourcesForTests(s);
    }

    // One run of the program: a new object, CreateImei, its identifier.
    QString protectRun(QString* current = nullptr) {
        MivuProtect* p = MivuProtectTestAccess::make();
        p->CreateImei();
        const QString id = p->getImei();
        // Read before the object is destroyed. It can differ from the first listed adapter when a
        // device file is in use.
        if (current)
            *current = p->getMacNameCurrent();
        MivuProtectTestAccess::destroy(p);
        return id;
    }

    // The session save: the session file, then the device file under its key.
    void saveSession(const QString& cipher) {
        // The file holds "$$" and then the cipher text, but the key is derived from the cipher
        // text alone. Closing the file first makes sure the text is written out before the
        // MivuProtect object is made.
        QFile f(homeDir_ + "lastSession");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("$$" + cipher.toLatin1());
        f.close();
        MivuProtect* p = MivuProtectTestAccess::make();
        p->CreateFileDevice(MivuUtil::getKeyFile(cipher));
        MivuProtectTestAccess::destroy(p);
    }

    QTemporaryDir sysfs_;
    QString homeDir_;
    QString disk_;
    std::atomic<int> diskReads_{0};
};

const QString kCipher = "c2Vzc2lvbi1jaXBoZXItdGV4dC1mb3ItdGhlLWRldmljZS1rZXk=";

} // namespace

TEST_F(Identity, MiscIdentifiersAreStableAndIgnoreVirtualAdapters) {
    MivuMisc* misc = MivuMisc::instance();
    misc->CreateImei();
    EXPECT_EQ(diskReads_.load(), 2); // an empty disk identity is asked once more, at once
    EXPECT_EQ(misc->getCPUID(), kSerial);
    EXPECT_EQ(misc->getMacAddr(), kEth0.hardwareAddress);
    EXPECT_EQ(misc->getHDDSerial(), "");
    // With an empty disk identity nothing follows "MivuPC"; further down, the same hash is
    // expected with the disk text appended. The older identifier uses the first adapter's address
    // instead.
    EXPECT_EQ(misc->getImei(), md5(kSerial + "MivuPC"));
    EXPECT_EQ(misc->getOldImei(), md5(kSerial + kEth0.hardwareAddress));
    const QString imei = misc->getImei(), oldImei = misc->getOldImei();

    // Next run: a bridge and a veth pair came up in front.
    misc->Destroy();
    // Destroy ended the earlier object, so from here on the cases fetch instance() again and no
    // longer use misc. The expected values were copied beforehand.
    setMachine({kLo, kDocker, kVeth, kEth0, kWlan0}, kSerial);
    MivuMisc::instance()->CreateImei();
    EXPECT_EQ(MivuMisc::instance()->getImei(), imei);
    EXPECT_EQ(MivuMisc::instance()->getOldImei(), oldImei);

    disk_ = "WDC 01.01 SERIAL";
    MivuMisc::instance()->CreateImei();
    EXPECT_EQ(MivuMisc::instance()->getImei(), md5(kSerial + "MivuPC" + disk_));

    // The zero-address adapter is ignored by the device identifier only.
    setMachine({kOdd, kEth0}, kSerial);
    MivuMisc::instance()->CreateImei();
    EXPECT_EQ(MivuMisc::instance()->getMacAddr(), kOdd.hardwareAddress);
    QString current;
    EXPECT_EQ(protectRun(&current), md5(kSerial + entry(kEth0)));
    EXPECT_EQ(current, entry(kEth0));
}

TEST_F(Identity, NewIdentifierFromTheFirstAdapter) {
    MivuProtect* p = MivuProtectTestAccess::make();
    EXPECT_EQ(p->getListMacName(), (QStringList{"eth0", "wlan0"}));
    EXPECT_EQ(p->getListMacAddr(), (QStringList{kEth0.hardwareAddress, kWlan0.hardwareAddress}));
    EXPECT_EQ(p->getListMacCoupble(), (QStringList{entry(kEth0), entry(kWlan0)}));
    EXPECT_EQ(p->getCpuId(), kSerial);
    EXPECT_FALSE(p->hasFileDevice());
    EXPECT_FALSE(p->isOldComputer());
    // The identifier stays empty until CreateImei is called, although the adapter lists are
    // already filled.
    EXPECT_EQ(p->getImei(), "");
    p->CreateImei();
    EXPECT_EQ(p->getImei(), md5(kSerial + entry(kEth0)));
    EXPECT_EQ(p->getImei().size(), 32);
    MivuProtectTestAccess::destroy(p);
}

TEST_F(Identity, DeviceFileKeepsTheIdentifierAcrossRunsAndAdapterChanges) {
    const QString first = protectRun();
    saveSession(kCipher);
    ASSERT_TRUE(QFile::exists(homeDir_ + "device"));
    // Reading inside a lambda closes the file again before the runs below start.
    const QByteArray written = [&] {
        QFile f(homeDir_ + "device");
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    EXPECT_EQ(written.count('\n'), 3);
    EXPECT_FALSE(written.contains("eth0")); // encrypted

    // In the last run eth0 is gone, but wlan0 was present when the file was saved. One known
    // adapter is enough to keep the identifier, and the current entry is still the saved eth0 one,
    // not wlan0.
    struct Run {
        const char* what;
        QList<NetInterface> nics;
    } runs[] = {
        {"unchanged", {kLo, kEth0, kWlan0}},
        {"virtual adapters added", {kLo, kDocker, kVeth, kEth0, kWlan0}},
        {"a new adapter first", {kEth1, kEth0, kWlan0}},
        {"the first adapter gone, another still listed", {kWlan0, kEth1}},
    };
    for (const Run& r : runs) {
        setMachine(r.nics, kSerial);
        QString current;
        EXPECT_EQ(protectRun(&current), first) << r.what;
        EXPECT_EQ(current, entry(kEth0)) << r.what;
    }

    // A second save never rewrites the device file.
    saveSession(kCipher + "x");
    QFile f(homeDir_ + "device");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), written);
}

TEST_F(Identity, NewIdentifierWhenTheFileNoLongerFits) {
    // Each change spoils one condition for reusing the device file. With another processor, eth0
    // is still listed, so a known adapter does not help once the serial differs. In the last case
    // the serial fits, but eth1 was not there at the save.
    struct Case {
        const char* what;
        std::function<void(Identity*)> change;
    } cases[] = {
        {"lastSession deleted", [](Identity* t) { QFile::remove(t->homeDir_ + "lastSession"); }},
        {"another session file (other key)",
         [](Identity* t) {
             QFile f(t->homeDir_ + "lastSession");
             f.open(QIODevice::WriteOnly);
             f.write("$$ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ");
         }},
        {"session text too short for a key",
         [](Identity* t) {
             QFile f(t->homeDir_ + "lastSession");
             f.open(QIODevice::WriteOnly);
             f.write("$$short");
         }},
        {"another processor", [](Identity* t) { t->setMachine({kLo, kEth1, kEth0}, "FFFF-0000-0000-0000-0000-0000"); }},
        {"no known adapter left", [](Identity* t) { t->setMachine({kLo, kEth1}, kSerial); }},
    };
    for (const Case& c : cases) {
        // Every pass needs a newly written device file. As a save leaves an existing one alone,
        // this relies on the previous pass having ended with the file removed.
        setMachine({kLo, kEth0, kWlan0}, kSerial);
        protectRun();
        saveSession(kCipher);
        c.change(this);
        QString current;
        const QString id = protectRun(&current);
        // A second object supplies the expected parts from the changed machine. For the other
        // processor that is its serial followed by "eth1;AA:BB:CC:00:00:03", since lo is not
        // listed.
        MivuProtect* p = MivuProtectTestAccess::make();
        EXPECT_EQ(id, md5(p->getCpuId() + p->getListMacCoupble().value(0))) << c.what;
        EXPECT_EQ(current, p->getListMacCoupble().value(0)) << c.what;
        MivuProtectTestAccess::destroy(p);
        EXPECT_FALSE(QFile::exists(homeDir_ + "device")) << c.what;
    }
}

TEST_F(Identity, MachinesWithoutAdapterDevices) {
    // A container: no adapter has a device behind it, so the listed ones count.
    QTemporaryDir emptySysfs;
    // Even with the device check set aside, lo is skipped and eth0 is taken.
    setMachine({kLo, kEth0}, kSerial, emptySysfs.path());
    EXPECT_EQ(protectRun(), md5(kSerial + entry(kEth0)));

    // No adapter at all: a random entry, different on every run.
    setMachine({kLo}, kSerial);
    QString current;
    const QString a = protectRun(&current);
    EXPECT_TRUE(current.startsWith('{') && current.endsWith('}'));
    // No session is saved between the two runs, so no device file carries the random entry over.
    EXPECT_NE(protectRun(), a);
    MivuMisc::instance()->CreateImei();
    EXPECT_EQ(MivuMisc::instance()->getMacAddr(), "");
}
