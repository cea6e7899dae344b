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

bool Utils::GetStickerDetailFromPath(QString path, int* stickerId, int* categoryId) {
    static const QString marker = QStringLiteral("/sticker/");
    const int at = path.lastIndexOf(marker);
    if (at < 0)
        return false;
    const int categoryStart = at + marker.size();
    const int categoryEnd = path.indexOf(QLatin1Char('/'), categoryStart);
    if (categoryEnd < 0 || categoryEnd == categoryStart)
        return false;
    const int idStart = categoryEnd + 1;
    int idEnd = idStart;
    while (idEnd < path.size() && path.at(idEnd) != QLatin1Char('/') && path.at(idEnd) != QLatin1Char('.'))
        ++idEnd;
    if (idEnd == idStart)
        return false;
    if (categoryId)
        *categoryId = path.mid(categoryStart, categoryEnd - categoryStart).toInt(nullptr, 10);
    if (stickerId)
        *stickerId = path.mid(idStart, idEnd - idStart).toInt(nullptr, 10);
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
