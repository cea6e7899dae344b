/*
 * Keeps the Facebook link values of the signed-in user in memory and stores them encrypted, next
 * to a separate encrypted file of drafts. The accessors and both setting-file methods call
 * followUser() first, which clears the values when the user folder has changed. Settings saved
 * without a user go to the home folder, and the next successful sign-in's read moves that file
 * into the user's folder. Reader and writer share the tag, record numbers and stream version
 * below, so these must change together.
 */
#include "cachemodel/MvUserSetting.h"

#include "cachemodel/model/SmallFile_p.h"
#include "cachemodel/UtilDir.h"

#include <MivuUtils/AESUtils.h>

#include <QDataStream>
#include <QFile>

namespace {

const QString kSettingTag = QStringLiteral("user-setting");
const QString kSettingFile = QStringLiteral("/user_setting.dat");
const QString kDraftFile = QStringLiteral("/draftInfo.dat");
constexpr qint8 kFormatVersion = 1;
constexpr int kStreamVersion = QDataStream::Qt_5_0; // 13

// The flag tells a file that cannot be opened from one that is merely empty; both give empty
// bytes.
QByteArray readAll(const QString& path, bool* opened) {
    QFile file(path);
    *opened = file.open(QIODevice::ReadOnly);
    return *opened ? file.readAll() : QByteArray();
}

} // namespace

MvUserSetting* MvUserSetting::instance() {
    static MvUserSetting setting;
    return &setting;
}

// Compares the current user folder with the one the values belong to. Going from no folder to a
// first one keeps the values; going from one user to another, or to none, clears them and lets the
// settings be read again. It is const because the getters call it too.
void MvUserSetting::followUser() const {
    const QString user = UtilDir::getUserDir();
    if (user == owner_)
        return;
    if (!owner_.isEmpty()) {
        // The user signed out or another signed in within this process: the
        // values must not reach the home-folder file or the next user's.
        facebookLinked_ = false;
        facebookId_ = QString();
        facebookName_ = QString();
        facebookToken_ = QString();
        readDone_ = false;
    }
    // Values set before sign-in go with the home-folder file to the first user.
    owner_ = user;
}

bool MvUserSetting::getFacebookLinked() const { followUser(); return facebookLinked_; }
QString MvUserSetting::getFacebookId() const { followUser(); return facebookId_; }
QString MvUserSetting::getFacebookName() const { followUser(); return facebookName_; }
QString MvUserSetting::getFacebookToken() const { followUser(); return facebookToken_; }
void MvUserSetting::setFacebookLinked(bool linked) { followUser(); facebookLinked_ = linked; }
void MvUserSetting::setFacebookId(const QString& id) { followUser(); facebookId_ = id; }
void MvUserSetting::setFacebookName(const QString& name) { followUser(); facebookName_ = name; }
void MvUserSetting::setFacebookToken(const QString& token) { followUser(); facebookToken_ = token; }

void MvUserSetting::readSettingFile(const QString& key) {
    followUser();
    const QString userDir = UtilDir::getUserDir();
    // Reads once per user, so a later call does not overwrite values set since. Without a user
    // folder nothing is read or marked as done.
    if (readDone_ || userDir.isEmpty())
        return;
    const QString oldPath = UtilDir::getHomeDir() + kSettingFile;
    const QString newPath = userDir + kSettingFile;
    if (QFile::exists(oldPath)) {
        // QFile::rename does not replace an existing file, so the user's file has to go first. If
        // it cannot be removed, the home-folder file stays where it is.
        const bool cleared = !QFile::exists(newPath) || QFile::remove(newPath);
        if (cleared)
            QFile::rename(oldPath, newPath);
    }
    bool opened = false;
    const QByteArray content = readAll(newPath, &opened);
    // Returns before readDone_ is set, so a later call tries again.
    if (!opened)
        return;
    const QByteArray plain = Mivu::Utility::AESUtils::decryptBytes(key, content);
    QDataStream in(plain);
    in.setVersion(kStreamVersion);
    QString tag;
    qint8 version = 0;
    in >> tag >> version;
    if (in.status() == QDataStream::Ok && tag.compare(kSettingTag, Qt::CaseInsensitive) == 0) {
        // Starts from the present values, so a setting without a record in the file keeps what it
        // had.
        bool linked = facebookLinked_;
        QString id = facebookId_, name = facebookName_, token = facebookToken_;
        while (!in.atEnd() && in.status() == QDataStream::Ok) {
            // Each record starts with two bytes; only the first selects the field, but the second
            // must be read too, to reach the value.
            qint8 number = 0, code = 0;
            in >> number >> code;
            switch (number) {
            case 0: in >> linked; break;
            case 1: in >> id; break;
            case 2: in >> name; break;
            case 3: in >> token; break;
            default: break;
            }
            // A record cut short by the end of the data is not applied.
            if (in.status() != QDataStream::Ok)
                break;
            // Reached only after a whole record, so those before a damaged one still count.
            facebookLinked_ = linked;
            facebookId_ = id;
            facebookName_ = name;
            facebookToken_ = token;
        }
    }
    readDone_ = true;
}

// Writes the four values as numbered records, where 0 to 3 must match the cases in
// readSettingFile().
void MvUserSetting::saveSettingFile(const QString& key) {
    followUser();
    QString folder = UtilDir::getUserDir();
    if (folder.isEmpty())
        folder = UtilDir::getHomeDir();
    QByteArray plain;
    {
        QDataStream out(&plain, QIODevice::WriteOnly);
        out.setVersion(kStreamVersion);
        out << kSettingTag << kFormatVersion;
        out << qint8(0) << qint8(0) << facebookLinked_;
        out << qint8(1) << qint8(1) << facebookId_;
        out << qint8(2) << qint8(2) << facebookName_;
        out << qint8(3) << qint8(3) << facebookToken_;
    }
    const QByteArray sealed = Mivu::Utility::AESUtils::encryptBytes(key, plain);
    // Empty output from the encryption is not written, which leaves an existing file as it was.
    if (!sealed.isEmpty())
        mivu_small_file::writeWhole(folder + kSettingFile, sealed);
}

// Stores the number of drafts and then each text, the order readDraftInfo() expects. The file lies
// in the home folder whether or not a user is signed in.
void MvUserSetting::writeDraftInfo(QStringList drafts, const QString& key) {
    QByteArray plain;
    {
        QDataStream out(&plain, QIODevice::WriteOnly);
        out.setVersion(kStreamVersion);
        out << qint32(drafts.size());
        for (const QString& draft : drafts)
            out << draft;
    }
    const QByteArray sealed = Mivu::Utility::AESUtils::encryptBytes(key, plain);
    if (!sealed.isEmpty())
        mivu_small_file::writeWhole(UtilDir::getHomeDir() + kDraftFile, sealed);
}

// Returns the drafts that can be read whole: a count of 3 followed by bytes for only two texts
// gives two. A missing file or a count of zero or less gives an empty list.
QStringList MvUserSetting::readDraftInfo(const QString& key) {
    bool opened = false;
    const QByteArray content = readAll(UtilDir::getHomeDir() + kDraftFile, &opened);
    QStringList drafts;
    if (!opened)
        return drafts;
    const QByteArray plain = Mivu::Utility::AESUtils::decryptBytes(key, content);
    QDataStream in(plain);
    in.setVersion(kStreamVersion);
    qint32 count = 0;
    in >> count;
    // The count is never trusted for an allocation: each text must come whole
    // out of the bytes that are left.
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok && !in.atEnd(); ++i) {
        QString draft;
        in >> draft;
        if (in.status() != QDataStream::Ok)
            break;
        drafts.append(draft);
    }
    return drafts;
}

// When there is no file the call has no effect, since the result of the removal is ignored.
void MvUserSetting::clearDraftInfo() {
    QFile::remove(UtilDir::getHomeDir() + kDraftFile);
}

// Resets only the memory and leaves the files alone. With owner_ empty, the next followUser()
// treats values set from here on as set before sign-in.
void MvUserSetting::resetForTests() {
    readDone_ = false;
    facebookLinked_ = false;
    facebookId_ = QString();
    facebookName_ = QString();
    facebookToken_ = QString();
    owner_.clear();
}
