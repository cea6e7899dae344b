#include "cachemodel/UtilDir.h"
#include "cachemodel/Utils.h"

#include "cachemodel/MivuModel.h"
#include "config/Config.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <mutex>

namespace {

struct Folders {
    std::mutex lock;
    qint64 myUserId = -1;
    QString homeDir, userDir, stickerHomeDir;
};

Folders& folders() {
    static Folders f;
    return f;
}

using Lock = std::lock_guard<std::mutex>;

QString homeDirLocked(Folders& f) {
    if (f.homeDir.isEmpty()) {
        QString dir = Mivu::Paths::homeDir(); // created with its parents, owner-only
        if (!QDir(dir).exists())
            QDir().mkdir(dir);
        f.homeDir = QDir::fromNativeSeparators(dir);
    }
    return f.homeDir;
}

QString userDirLocked(Folders& f) {
    if (f.myUserId == -1)
        return QString();
    if (f.userDir.isEmpty()) {
        QString home = homeDirLocked(f);
        if (home.endsWith(QLatin1Char('/')))
            home.chop(1);
        f.userDir = home + QLatin1Char('/') + QString::number(f.myUserId);
    }
    return f.userDir;
}

QString stickerHomeDirLocked(Folders& f) {
    if (f.myUserId == -1)
        return QString();
    if (f.stickerHomeDir.isEmpty())
        f.stickerHomeDir = userDirLocked(f) + QLatin1String("/sticker");
    return f.stickerHomeDir;
}

} // namespace

void UtilDir::setMyUserId(qint64 id) {
    Folders& f = folders();
    Lock lock(f.lock);
    if (f.myUserId != id) {
        // Another user's folders must not be reused.
        f.userDir.clear();
        f.stickerHomeDir.clear();
    }
    f.myUserId = id;
}

qint64 UtilDir::getMyUserId() {
    Folders& f = folders();
    Lock lock(f.lock);
    return f.myUserId;
}

QString UtilDir::getHomeDir() {
    Folders& f = folders();
    Lock lock(f.lock);
    return homeDirLocked(f);
}

QString UtilDir::getUserDir() {
    Folders& f = folders();
    Lock lock(f.lock);
    return userDirLocked(f);
}

QString UtilDir::getStickerHomeDir() {
    Folders& f = folders();
    Lock lock(f.lock);
    return stickerHomeDirLocked(f);
}

QString UtilDir::getStickerFilePath(int stickerId, int categoryId) {
    if (categoryId < 0 || stickerId < 1)
        return QString();
    Folders& f = folders();
    Lock lock(f.lock);
    if (f.myUserId == -1)
        return QString();
    if (categoryId == 0)
        return QStringLiteral(":/Stickers/Sticker/%1.gif").arg(stickerId);
    return stickerHomeDirLocked(f) + QLatin1Char('/') + QString::number(categoryId) + QLatin1Char('/') +
           QString::number(stickerId);
}

void Utils::CheckAndCreateFolder(QString path) {
    if (!QDir(path).exists())
        QDir().mkdir(path);
}

bool Utils::isPathExist(QString path) { return QFileInfo(path).isDir(); }

bool Utils::fileExist(const QString& path) { return !path.isEmpty() && QFileInfo::exists(path); }

QString Utils::getHomeDirWithoutCreate() {
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir::fromNativeSeparators(data) + QLatin1String("/MivuPC/");
}

QString Utils::getPathFromMivuDownLoadDirectory(const QString& name) {
    const QString download = MivuModel::instance()->getUrlFolderDownload();
    if (download.isEmpty())
        return QString(); // no folder yet: never fall back to the root of the file system
    if (!isPathExist(download))
        QDir().mkpath(download);
    const QString path = download + QLatin1Char('/') + name;
    if (!isPathExist(path))
        QDir().mkpath(path);
    return path;
}

QString Utils::genarateFileNameMd5(const QString& link) {
    const QString tail = link.mid(link.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = tail.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : tail.mid(dot);
    const QByteArray md5 = QCryptographicHash::hash(link.toLatin1(), QCryptographicHash::Md5).toHex();
    return QString::fromLatin1(md5) + ext;
}

QString Utils::genarateLocalPathFromLink(const QString& link) {
    const QString folder = getPathFromMivuDownLoadDirectory(QStringLiteral("Cache/"));
    if (folder.isEmpty())
        return QString();
    return folder + genarateFileNameMd5(link);
}

QString Utils::genaratePrefix(QString text) {
    if (text.isEmpty())
        return QString();
    return QLatin1String("mv") + text;
}

QString Utils::GetDirectoryFromPath(QString path) {
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.left(slash);
}

QString Utils::GetGiphyIdFromPath(const QString& path) {
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const int slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    const QString name = p.mid(slash + 1);
    const int thumb = name.lastIndexOf(QLatin1String("_thumb"));
    if (thumb < 0)
        return QString();
    return name.left(thumb);
}

bool Utils::digitsNumber(const QString& text, int* value) {
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    bool ok = false;
    const int read = text.toInt(&ok, 10);
    if (ok && value)
        *value = read;
    return ok;
}

namespace {
// A package's category or sticker number: above 0, without a leading zero.
bool packageNumber(const QString& text, int* value) {
    return !text.startsWith(QLatin1Char('0')) && Utils::digitsNumber(text, value) && *value > 0;
}
} // namespace

bool Utils::GetStickerDetailFromPath(QString path, int* stickerId, int* categoryId) {
    static const QString marker = QStringLiteral("/sticker/");
    // Read in its one spelling: "<package>/../601/2.png" and "<package>//2.png"
    // name sticker 2 of category 601, as they do on disk.
    path = QDir::cleanPath(path);
    const int at = path.lastIndexOf(marker);
    if (at < 0)
        return false;
    // "<category>/<sticker>[.ext]", or a frame in an animated sticker's folder
    // "<category>/<sticker>/<frame>".
    const QStringList parts = path.mid(at + marker.size()).split(QLatin1Char('/'));
    if (parts.size() < 2 || parts.size() > 3)
        return false;
    const QString& name = parts.at(1);
    const int dot = name.indexOf(QLatin1Char('.'));
    if (parts.size() == 3 && dot >= 0)
        return false;
    int category = 0;
    int sticker = 0;
    if (!packageNumber(parts.at(0), &category) || !packageNumber(dot < 0 ? name : name.left(dot), &sticker))
        return false;
    if (categoryId)
        *categoryId = category;
    if (stickerId)
        *stickerId = sticker;
    return true;
}

int Utils::getIdTabStickerFromUrl(const QString& url) {
    QString folder = url;
    const int last = folder.lastIndexOf(QLatin1Char('/'));
    if (last >= 0)
        folder.truncate(last);
    folder = folder.mid(folder.lastIndexOf(QLatin1Char('/')) + 1);
    if (folder.isEmpty())
        return -1;
    if (folder == QLatin1String("0"))
        return 0;
    bool ok = false;
    const int value = folder.toInt(&ok, 10);
    if (ok && value > 0)
        return value;
    return folder.compare(QLatin1String("Sticker"), Qt::CaseInsensitive) == 0 ? 0 : -1;
}
