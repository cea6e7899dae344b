// MivuMisc: lifecycle, folders, own identity, device identity of older
// session files, content-type tables and local paths of received files.
#include "core/protocol/ProtocolCodes.h"
#include "core/state/MivuMisc_p.h"

#include <QCryptographicHash>
#include <QDir>
#include <iterator>

#include "MivuUtils/FileUtils.h"
#include "config/Config.h"
#include "core/state/Core.h"
#include "core/state/MivuUserAgent.h"
#include "core/state/MivuUtil.h"
#include "core/state/PreviewRecords.h"
#include "core/protocol/ContentTypes.h"
#include "core/state/DeviceSources.h"
#include "core/state/RunIdentity.h"

namespace {
// The acquire load in instance() pairs with the release store there, so a thread that sees the
// pointer also sees the finished object. The mutex is needed just for creating and destroying it.
std::atomic<MivuMisc*> g_instance{nullptr};
std::mutex g_instanceLock;

// mkdir makes a single level, so the parent must exist already: callers build a path from the top
// down. An empty path is ignored.
void makeFolder(const QString& path) {
    if (!path.isEmpty() && !QDir(path).exists())
        QDir().mkdir(path);
}

QString md5Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}
} // namespace

// Records still in the maps belong to this object. Those handed out by getMapUserPreview and
// getMapGroupPreview have left the maps, so they are not deleted a second time here.
MivuMisc::Data::~Data() {
    qDeleteAll(userPreviews);
    qDeleteAll(groupPreviews);
}

MivuMisc* MivuMisc::instance() {
    MivuMisc* p = g_instance.load(std::memory_order_acquire);
    if (p)
        return p;
    std::lock_guard<std::mutex> lock(g_instanceLock);
    // Looked at again under the lock, since another thread may have created the object while this
    // one waited. The mutex already orders the two threads, so a relaxed load is enough.
    p = g_instance.load(std::memory_order_relaxed);
    if (!p) {
        p = new MivuMisc;
        g_instance.store(p, std::memory_order_release);
    }
    return p;
}

void MivuMisc::Destroy() {
    std::lock_guard<std::mutex> lock(g_instanceLock);
    // The exchange leaves null behind, so a later instance() builds a new object. Pointers
    // obtained before this call must no longer be used.
    delete g_instance.exchange(nullptr);
}

MivuMisc::MivuMisc() : d_(new Data) {
    // Holds the complete header line, name included, not the bare value.
    d_->userAgent = QStringLiteral("User-Agent: %1").arg(MivuUserAgent::getUserAgent());
}

MivuMisc::~MivuMisc() = default;

QString MivuMisc::getLocalEncryptKey() const { return MivuRun::localEncryptKey(); }

QString MivuMisc::getUserAgent() const {
    std::lock_guard<std::mutex> l(d_->textLock);
    return d_->userAgent;
}

// ---- folders

QString MivuMisc::getHomeDir() const { return Mivu::Paths::homeDir(); }

// Empty until the overload with a user id has run; the path functions below take that as "not
// signed in".
QString MivuMisc::getDataDir() const {
    std::lock_guard<std::mutex> l(d_->textLock);
    return d_->dataDir;
}

// Makes `userId` the current user: besides creating the folders it switches the paths that
// getDataDir() and getTmpDownload() return. The id is appended straight to the home folder, which
// therefore has to end with a slash. User 42 gets "42", "42/MivuDownloads" and
// "42/MivuDownloads/tmp/".
QString MivuMisc::getDataDir(qint64 userId) {
    const QString data = getHomeDir() + QString::number(userId);
    makeFolder(data);
    const QString downloads = data + QStringLiteral("/MivuDownloads");
    makeFolder(downloads);
    const QString tmp = downloads + QStringLiteral("/tmp/");
    makeFolder(tmp);
    // Taken after the disk work, so that readers of the texts do not wait for it.
    std::lock_guard<std::mutex> l(d_->textLock);
    d_->dataDir = data;
    d_->tmpDownload = tmp;
    return data;
}

QString MivuMisc::getDataTmpDir() const { return getTmpDownload(); }

QString MivuMisc::getTmpDownload() const {
    std::lock_guard<std::mutex> l(d_->textLock);
    return d_->tmpDownload;
}

// Learns the users from the folder names that getDataDir(userId) leaves in the home folder. A name
// counts when it has at least 18 characters, all digits, and gives a positive number.
QList<qint64> MivuMisc::getListUserIdLogined() const {
    QList<qint64> ids;
    const QStringList names = QDir(getHomeDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& name : names) {
        if (name.length() <= 17)
            continue;
        // Checked by hand because toLongLong would also accept a sign or surrounding spaces.
        bool digits = true;
        for (QChar c : name)
            digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        bool ok = false;
        const qint64 id = digits ? name.toLongLong(&ok) : 0;
        // `ok` is false on overflow: the largest qint64 has 19 digits, so 20 digits starting with
        // 1 are dropped. A name made of zeros gives 0 and is dropped too.
        if (ok && id > 0)
            ids.append(id);
    }
    return ids;
}

// ---- own identity

qint64 MivuMisc::getMyId() const { return d_->myId.load(); }
void MivuMisc::setMyId(qint64 id) { d_->myId.store(id); }

// Defines a getter and setter pair under textLock. The getter returns a copy made while the lock
// is held, because a QString must not be read while another thread assigns it.
#define MIVU_MISC_TEXT(getter, setter, field)                                                                \
    QString MivuMisc::getter() const {                                                                        \
        std::lock_guard<std::mutex> l(d_->textLock);                                                          \
        return d_->field;                                                                                     \
    }                                                                                                         \
    void MivuMisc::setter(const QString& v) {                                                                 \
        std::lock_guard<std::mutex> l(d_->textLock);                                                          \
        d_->field = v;                                                                                        \
    }
MIVU_MISC_TEXT(getMyName, setMyName, myName)
MIVU_MISC_TEXT(getMyAvatar, setMyAvatar, myAvatar)
MIVU_MISC_TEXT(getMsisdn, setMyMsisdn, msisdn)
MIVU_MISC_TEXT(getLastFolder, setLastFolder, lastFolder)
#undef MIVU_MISC_TEXT

qint64 MivuMisc::getDeviceId() const { return MivuRun::deviceId(); }
void MivuMisc::setDeviceId(qint64 id) { MivuRun::setDeviceId(id); }

bool MivuMisc::isScreenLocked() const { return d_->screenLocked.load(); }
void MivuMisc::setScreenLocked(bool on) { d_->screenLocked.store(on); }
bool MivuMisc::isActiveDevice() const { return d_->activeDevice.load(); }
void MivuMisc::setActiveDevice(bool on) { d_->activeDevice.store(on); }
bool MivuMisc::isNeedShowTip() const { return d_->showTip.load(); }
void MivuMisc::setNeedShowTip(bool on) { d_->showTip.store(on); }

QString MivuMisc::getPemFile() const {
    std::lock_guard<std::mutex> l(d_->textLock);
    return d_->pemFile;
}

void MivuMisc::setPemFile(const QString& path) {
    // Just the folder of `path` counts: whatever file it names, the stored name is cacert.pem.
    const QString file = MivuUtil::getFolderFromPath(path) + QStringLiteral("/cacert.pem");
    std::lock_guard<std::mutex> l(d_->textLock);
    d_->pemFile = file;
}

// ---- device identity

void MivuMisc::CreateImei() {
    // The hardware is queried before textLock is taken, so a slow answer does not block the other
    // text getters.
    const MivuDevice::Sources src = MivuDevice::sources();
    const QString cpu = src.processorSerial();
    const QList<MivuDevice::NetInterface> nics = MivuDevice::identifyingInterfaces();
    // The first adapter stands for the machine; with none the text is empty and the hash below
    // simply lacks it.
    const QString mac = nics.isEmpty() ? QString() : nics.first().hardwareAddress;
    // Without privileges the disk identity is usually empty: ask once more,
    // but never hold the calling thread for it.
    QString disk = src.diskIdentity();
    if (disk.isEmpty())
        disk = src.diskIdentity();

    // For processor "A1" and disk "D2" this hashes "A1MivuPCD2", so a changed network adapter
    // leaves it alone. The old form has the adapter's address in place of the constant and changes
    // with it.
    const QString imei = md5Hex(cpu.toLatin1() + QByteArrayLiteral("MivuPC") + disk.toLatin1());
    const QString oldImei = md5Hex(cpu.toLatin1() + mac.toLatin1() + disk.toLatin1());
    // The five texts are stored under one lock, but each getter locks for itself: two getter calls
    // around this point can return values from different runs.
    std::lock_guard<std::mutex> l(d_->textLock);
    d_->cpuId = cpu;
    d_->macAddr = mac;
    d_->hddSerial = disk;
    d_->imei = imei;
    d_->oldImei = oldImei;
}

#define MIVU_MISC_GETTER(getter, field)                                                                      \
    QString MivuMisc::getter() const {                                                                        \
        std::lock_guard<std::mutex> l(d_->textLock);                                                          \
        return d_->field;                                                                                     \
    }
MIVU_MISC_GETTER(getCPUID, cpuId)
MIVU_MISC_GETTER(getMacAddr, macAddr)
MIVU_MISC_GETTER(getHDDSerial, hddSerial)
MIVU_MISC_GETTER(getImei, imei)
MIVU_MISC_GETTER(getOldImei, oldImei)
#undef MIVU_MISC_GETTER

// ---- tables

// The service's type names and numbers are known in one place (core/protocol/ContentTypes).
int MivuMisc::getContentType(const QString& name) const {
    // The GIF switch is read at each call, so the answer follows its current value.
    return contentTypeOf(name, Core::instance()->isEnableGif());
}

int MivuMisc::getContentType(int serviceType) const { return contentTypeOfQuoteType(serviceType); }

int MivuMisc::getContentTypeServerFromTypePC(int type) const { return quoteTypeOfContentType(type); }

int MivuMisc::getChatStatus(int status) const {
    switch (status) {
    case 2: return SendStatus::Delivered;
    case 3: return SendStatus::Seen;
    // An unlisted number, zero and negatives included, counts as sent, so it is not shown as
    // delivered or seen.
    default: return SendStatus::Sent;
    }
}

namespace {
// Spelled as the service stores them.
const char* const kRecommendNames[] = {"recommened.vip",        "recommened.user",     "recommened.link",
                                       "recommened.stickerset", "recommened.misscall", "recommened.sticker",
                                       "recommened.group",      "recommend.gif"};
// The type number is the position in the table plus one, and this is the number of the last entry.
// Inserting or reordering names would renumber the types and break this constant.
constexpr int kRecommendGif = 8;
} // namespace

// Returns the 1-based position of an exact, case-sensitive match: "recommened.link" gives 3. 0
// means an unknown name, or the GIF name while GIFs are switched off.
int MivuMisc::getRecommendActionType(const QString& name) const {
    for (int i = 0; i < int(std::size(kRecommendNames)); ++i)
        if (name == QLatin1String(kRecommendNames[i]))
            return (i + 1 != kRecommendGif || Core::instance()->isEnableGif()) ? i + 1 : 0;
    return 0;
}

QString MivuMisc::getStringRecommendActionType(int type) const {
    // Types run from 1 to 8; the check must come before the lookup, which indexes with type - 1.
    if (type < 1 || type > int(std::size(kRecommendNames)))
        return QString();
    if (type == kRecommendGif && !Core::instance()->isEnableGif())
        return QString();
    return QLatin1String(kRecommendNames[type - 1]);
}

// ---- local paths

QString MivuMisc::GetLocalPathFromUrl(const QString& url, int contentType) {
    const QString data = getDataDir();
    if (data.isEmpty())
        return QString(); // before sign-in: never a path rooted at "/"
    const QString name = MivuUtil::getFileNameFromURL(url);
    const QString base = data + QStringLiteral("/MivuDownloads");
    // Made before the subfolder below, because makeFolder cannot create both levels at once.
    makeFolder(base);
    // Tells a video's thumbnail from the video itself. The match is case-sensitive and on the end
    // of the whole link, so a link with a query after ".jpg" counts as the video.
    const bool jpg = url.endsWith(QLatin1String(".jpg"));
    QString sub;
    switch (contentType) {
    case ContentType::Photo:
    case ContentType::Doodle: sub = QStringLiteral("/picture/"); break;
    case ContentType::Voice: sub = QStringLiteral("/voice/"); break;
    case ContentType::Video: sub = jpg ? QStringLiteral("/thumb/") : QStringLiteral("/video/"); break;
    default: sub = QStringLiteral("/thumb/"); break;
    }
    // A voice clip, a video and a video's thumbnail are named after their
    // whole link: two links never share a file, whatever their last part says.
    const bool byLink = contentType == ContentType::Voice || contentType == ContentType::Video;
    // The first 40 of the hash's 64 hex digits go in front of the name: a voice link with the name
    // "a.amr" gives "/voice/", 40 digits, then "_a.amr". Other types use the name alone.
    QString path = base + sub +
                   (byLink ? QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256)
                                                     .toHex()
                                                     .left(40)) +
                                 QLatin1Char('_') + name
                           : name);
    // Tested on the finished path, so a name ending in ".mov" becomes ".mov.mp4". Thumbnails keep
    // their ".jpg".
    if (contentType == ContentType::Video && !jpg && !path.endsWith(QLatin1String(".mp4")))
        path += QStringLiteral(".mp4");
    // Just the folder is created; the file itself may not exist when the path is returned.
    makeFolder(base + sub);
    return path;
}

QString MivuMisc::GetLocalFolderForCacheFile() {
    const QString data = getDataDir();
    if (data.isEmpty())
        return QString();
    const QString folder = data + QStringLiteral("/MivuDownloads/tmpFile/");
    Mivu::Utility::FileUtils::createFolder(folder);
    return folder;
}

QString MivuMisc::GetLocalPathForCacheFile(const QString& url) {
    const QString folder = instance()->GetLocalFolderForCacheFile();
    // The name is the 32 hex digits of the link's MD5 without an extension, so the same link leads
    // to the same file again while the user stays the same.
    return folder.isEmpty() ? QString() : folder + md5Hex(url.toLatin1());
}
