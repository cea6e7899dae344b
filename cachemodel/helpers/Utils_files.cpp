#include "cachemodel/Utils.h"

#include "cachemodel/MivuSetting.h"
#include "cachemodel/MivuVersion.h"

#include "Logger/Logger.h"
#include "MivuUtils/FileUtils.h"
#include "os/Os.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QtDebug>

#include <array>
#include <exception>
#include <mutex>

namespace {

struct IconRule {
    const char* ext;
    const char* icon;
};

const char* const kIconDefault = ":/image/res/icon_default.svg";

// Five-character endings are tried first so that ".jpeg" is not read as "jpeg" without a dot.
const IconRule kIconsByFive[] = {
    {".mpeg", ":/image/res/icon_video.svg"}, {".jpeg", ":/image/res/icon_image.svg"},
    {".html", ":/image/res/icon_html.svg"},  {".docx", ":/image/res/icon_word.svg"},
    {".xlsx", ":/image/res/icon_excel.svg"}, {".pptx", ":/image/res/icon_powerpoint.svg"},
};

const IconRule kIconsByFour[] = {
    {".flv", ":/image/res/icon_video.svg"}, {".ogg", ":/image/res/icon_video.svg"},
    {".mov", ":/image/res/icon_video.svg"}, {".mpg", ":/image/res/icon_video.svg"},
    {".mkv", ":/image/res/icon_video.svg"}, {".avi", ":/image/res/icon_video.svg"},
    {".asf", ":/image/res/icon_video.svg"}, {".wmv", ":/image/res/icon_video.svg"},
    {".mp4", ":/image/res/icon_video.svg"}, {".3gp", ":/image/res/icon_video.svg"},
    {".gif", ":/image/res/icon_image.svg"}, {".bmp", ":/image/res/icon_image.svg"},
    {".png", ":/image/res/icon_image.svg"}, {".jpg", ":/image/res/icon_image.svg"},
    {".svg", ":/image/res/icon_image.svg"}, {".htm", ":/image/res/icon_html.svg"},
    {".doc", ":/image/res/icon_word.svg"},  {".xls", ":/image/res/icon_excel.svg"},
    {".ppt", ":/image/res/icon_powerpoint.svg"}, {".pdf", ":/image/res/icon_pdf.svg"},
    {".txt", ":/image/res/icon_txt.svg"},   {".mp3", ":/image/res/icon_mp3.svg"},
    {".wav", ":/image/res/icon_mp3.svg"},   {".zip", ":/image/res/icon_zip.svg"},
    {".rar", ":/image/res/icon_zip.svg"},   {".xml", ":/image/res/icon_html.svg"},
    {".dmg", ":/image/res/icon_dmg.svg"},   {".pkg", ":/image/res/icon_dmg.svg"},
};

template <std::size_t N>
const char* findIcon(const IconRule (&rules)[N], const QString& ending) {
    for (const IconRule& rule : rules) {
        if (ending.compare(QLatin1String(rule.ext), Qt::CaseInsensitive) == 0)
            return rule.icon;
    }
    return nullptr;
}

const std::array<quint32, 256>& crcTable() {
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1; // reflected 0x04C11DB7
            t[i] = c;
        }
        return t;
    }();
    return table;
}

struct InstallState {
    std::mutex lock;
    bool newInstall = false;
    bool newInstallChecked = false;
    bool newData = false;
    bool newDataChecked = false;
};

InstallState& installState() {
    static InstallState s;
    return s;
}

using Lock = std::lock_guard<std::mutex>;

void logOpenFailure(int code) {
    if (!Mivu::Log::Logger::LOG_FILE.load(std::memory_order_relaxed))
        return;
    Mivu::Log::Logger_p* logger = Mivu::Log::Logger_p::getInstance();
    logger->initLogFile();
    logger->log(1, "open file error {}", code);
}

} // namespace

QString Utils::getFileExt(const QString& path) {
    const QString tail = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = tail.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || tail.size() - dot - 1 < 2)
        return QString();
    return tail.mid(dot + 1);
}

QString Utils::getFileTitle(const QString& path) {
    if (path.isEmpty() || path.endsWith(QLatin1Char('\\')) || path.endsWith(QLatin1Char('/')))
        return QString();
    const int sep = qMax(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    return path.mid(sep + 1);
}

QString Utils::getFileThumb(const QString& name) {
    if (name.size() >= 6) {
        if (const char* icon = findIcon(kIconsByFive, name.right(5)))
            return QLatin1String(icon);
    }
    if (name.size() < 5)
        return QLatin1String(kIconDefault);
    const char* icon = findIcon(kIconsByFour, name.right(4));
    return QLatin1String(icon ? icon : kIconDefault);
}

QString Utils::getFileThumbPreview(const QString& name) { return getFileThumb(name); }

bool Utils::checkinFile(const QString& name, bool check, bool allowGif) {
    if (!check)
        return true;
    if (name.size() > 5 && name.endsWith(QLatin1String(".jpeg"), Qt::CaseInsensitive))
        return true;
    if (name.size() < 5)
        return false;
    if (name.endsWith(QLatin1String(".png"), Qt::CaseInsensitive) ||
        name.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive))
        return true;
    return allowGif && name.endsWith(QLatin1String(".gif"), Qt::CaseInsensitive);
}

int Utils::checkinFileLocal(const QString& text) {
    if (text.left(8).compare(QLatin1String("file:///"), Qt::CaseInsensitive) == 0)
        return 0;
    if (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://")))
        return 1;
    return -1;
}

int Utils::checkinFileInBlackList(const QString& path, bool evenIfNotFile) {
    const QFileInfo info(path);
    if (!info.isFile() && !evenIfNotFile)
        return 2;
    const QStringList entries = MivuBlackList::instance()->getBlackList().split(QLatin1Char(','), Qt::KeepEmptyParts);
    const QString ext = QLatin1Char('.') + info.suffix();
    if (ext.compare(QLatin1String(".lnk"), Qt::CaseInsensitive) == 0)
        return 2;
    for (const QString& entry : entries) {
        if (entry.compare(ext, Qt::CaseInsensitive) == 0)
            return 1;
    }
    return 0;
}

QString Utils::getMD5(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash md5(QCryptographicHash::Md5);
    char block[4096];
    qint64 n;
    while ((n = file.read(block, sizeof block)) > 0)
        md5.addData(block, int(n));
    return QString::fromLatin1(md5.result().toHex());
}

int Utils::hashCrc32(const void* data, unsigned len) {
    const auto& table = crcTable();
    const auto* bytes = static_cast<const unsigned char*>(data);
    quint32 crc = 0xFFFFFFFFu;
    for (unsigned i = 0; i < len; ++i)
        crc = table[(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8);
    return static_cast<int>(~crc);
}

namespace {
// Windows-style separators are turned into "/" unless the name as given exists
// (a backslash is an ordinary character in a Linux file name).
QString localPath(QString path) {
    if (!QFileInfo::exists(path))
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}
} // namespace

int Utils::openLocalFile(QString path) {
    path = localPath(path);
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        logOpenFailure(2);
        return 2;
    }
    // Built from the local path, so "#", "?" and "%" in a name stay part of it.
    if (Mivu::Os::openUrl(QUrl::fromLocalFile(path)))
        return 0;
    logOpenFailure(-1);
    return -1;
}

bool Utils::showFolder(QString path) {
    path = localPath(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    file.close();
    Mivu::Os::showItemInFolder(QFileInfo(path).absoluteFilePath());
    return true;
}

int Utils::getMessageStatusFromShareFileProgress(int code) {
    switch (code) {
    case -16:
    case -15:
    case -14:
    case -5:
        return -5;
    case -13:
        return -4;
    case -11:
        return -2;
    case -10:
    case -6:
        return -3;
    case -9:
        return -9;
    default:
        return -8;
    }
}

void Utils::checkNewInstall() {
    InstallState& s = installState();
    Lock lock(s.lock);
    if (s.newInstallChecked)
        return;
    try {
        QString marker = QCoreApplication::applicationDirPath() + QLatin1String("/pc_") +
                         Mivu::MivuVersion::getAboutVersion();
        const QString beta = Mivu::MivuVersion::getBetaVersion();
        if (!beta.isEmpty())
            marker += QLatin1Char('_') + beta;
        marker += QLatin1String(".txt");
        s.newInstall = QFileInfo::exists(marker);
        if (s.newInstall)
            Mivu::Utility::FileUtils::removeFile(marker);
        s.newInstallChecked = true;
        Mivu::Log::Logger_p::getInstance()->logText(0, s.newInstall ? "Have pc_x.txt => NEW" : "Don't have pc_x.txt => OLD");
    } catch (const std::exception&) {
    }
}

bool Utils::isNewInstall() {
    checkNewInstall();
    InstallState& s = installState();
    Lock lock(s.lock);
    return s.newInstall;
}

void Utils::checkNewUser() {
    InstallState& s = installState();
    Lock lock(s.lock);
    if (s.newDataChecked)
        return;
    try {
        const QString home = getHomeDirWithoutCreate();
        if (!home.isEmpty())
            s.newData = !isPathExist(home);
        s.newDataChecked = true;
        Mivu::Log::Logger_p::getInstance()->logText(0, s.newData ? "Don't have data folder => NEW" : "Have data folder => OLD");
    } catch (const std::exception&) {
    }
}

bool Utils::isDataEmpty() {
    checkNewUser();
    InstallState& s = installState();
    Lock lock(s.lock);
    return s.newData;
}
