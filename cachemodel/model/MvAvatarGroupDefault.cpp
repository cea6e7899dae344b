/*
 * Keeps the catalogue of default group avatars and works out which pictures still have to be
 * downloaded. The server's categories and those rebuilt from local rows are held in two lists;
 * requestDownload() compares them, makes the server's list current and sends the missing URLs as
 * an event. updateAvatarLocal() then takes in the finished downloads, and once none is pending it
 * sends the whole catalogue off to be stored. The object owns the category records, which both
 * lists may point to at once, and lock_ guards all of this state.
 */
#include "cachemodel/MvAvatarGroupDefault.h"

#include "cachemodel/MvTimeUtilities.h"
#include "cachemodel/model/SmallFile_p.h"
#include "cachemodel/UtilDir.h"
#include "cachemodel/Utils.h"
#include "core/protocol/ProtocolCodes.h"

#include <QDataStream>
#include <QFile>
#include <QMutexLocker>

// Guards only the creation of the single object; its contents are guarded by the object's own
// lock_.
QMutex MvAvatarGroupDefault::mLock;

namespace {
const QString kTag = QStringLiteral("20160703@10h24");
constexpr qint8 kFormatVersion = 1;

void pushControl(int code, base_event_st* payload) {
    MivuControlEvent::instance()->PushEvent(new MivuEvent(-1, false, code, payload));
}
} // namespace

MvAvatarGroupDefault* MvAvatarGroupDefault::instance() {
    QMutexLocker guard(&mLock);
    // Lives until the process ends.
    static MvAvatarGroupDefault* catalogue = new MvAvatarGroupDefault;
    return catalogue;
}

MvAvatarGroupDefault::~MvAvatarGroupDefault() {
    resetForTests();
}

// Deletes those candidates that neither list points to any longer. The caller must hold lock_ and
// must already have put the new lists in place, or records about to be dropped would still count
// as held. A record that occurs twice among the candidates is deleted once.
void MvAvatarGroupDefault::deleteUnheld(const QList<_category_avatar_default_*>& candidates) {
    QList<_category_avatar_default_*> gone;
    for (_category_avatar_default_* record : candidates) {
        if (record && !server_.contains(record) && !current_.contains(record) && !gone.contains(record))
            gone.append(record);
    }
    qDeleteAll(gone);
}

// Takes over ownership of the records passed in. Earlier server records go unless the new list or
// current_ still uses them.
void MvAvatarGroupDefault::setListGetFromServer(QList<_category_avatar_default_*> categories) {
    QMutexLocker guard(&lock_);
    // Later loops use the pointers without a check, so nulls must not get into the list.
    categories.removeAll(nullptr);
    const QList<_category_avatar_default_*> old = server_;
    server_ = categories;
    deleteUnheld(old);
}

void MvAvatarGroupDefault::setListGetFromServer(QStringList texts) {
    QMutexLocker guard(&lock_);
    serverTexts_ = texts;
}

// Rebuilds categories from four parallel lists, one row per picture, and adds them to current_.
// Neighbouring rows with the same English title form one category: the titles A, A, B, A give
// three, with 2, 1 and 1 pictures. Lists that are empty or differ in length are ignored as a
// whole.
void MvAvatarGroupDefault::setListFromLocal(QStringList urls, QStringList paths, QStringList titlesVn,
                                            QStringList titlesEn) {
    const int n = urls.size();
    if (n == 0 || paths.size() != n || titlesVn.size() != n || titlesEn.size() != n)
        return;
    QMutexLocker guard(&lock_);
    // The two lists grow together, so one index finds both a URL and its path in
    // requestDownload().
    knownUrls_.append(urls);
    knownPaths_.append(paths);
    _category_avatar_default_* run = nullptr;
    for (int i = 0; i < n; ++i) {
        if (!run || run->titleEn.compare(titlesEn[i], Qt::CaseInsensitive) != 0) {
            run = new _category_avatar_default_;
            run->titleEn = titlesEn[i];
            run->titleVn = titlesVn[i];
            current_.append(run);
        }
        run->urls.append(urls[i]);
        run->localPaths.append(paths[i]);
    }
}

void MvAvatarGroupDefault::requestDownload() {
    QMutexLocker guard(&lock_);
    // With nothing local to compare, every URL is queued. Each also gets an empty path, so that
    // urls and localPaths can be used with the same index.
    if (current_.isEmpty()) {
        for (_category_avatar_default_* category : server_) {
            pending_.append(category->urls);
            for (int i = 0; i < category->urls.size(); ++i)
                category->localPaths.append(QString());
        }
    } else {
        for (_category_avatar_default_* category : server_) {
            QStringList paths;
            for (const QString& url : category->urls) {
                const int known = knownUrls_.indexOf(url);
                // A remembered path counts only while its file is still on disk; otherwise the
                // picture is queued again and its path stays empty until updateAvatarLocal() fills
                // it in.
                if (known >= 0 && known < knownPaths_.size() && Utils::fileExist(knownPaths_[known])) {
                    paths.append(knownPaths_[known]);
                } else {
                    pending_.append(url);
                    paths.append(QString());
                }
            }
            category->localPaths = paths;
        }
    }
    // An empty server list does not wipe the local catalogue. Otherwise both lists now point to
    // the same records, so paths filled in through current_ show up in server_ too.
    if (!server_.isEmpty()) {
        const QList<_category_avatar_default_*> old = current_;
        current_ = server_;
        deleteUnheld(old);
    }
    if (!pending_.isEmpty()) {
        auto* payload = new avatar_download_event_st;
        payload->urls = pending_;
        pushControl(Command::DownloadGroupAvatars, payload);
    }
}

// Stores the path in the first category that has the URL and takes the URL off the pending list,
// whatever the path is. While others are pending, nothing is sent.
void MvAvatarGroupDefault::updateAvatarLocal(const QString& url, const QString& path) {
    QMutexLocker guard(&lock_);
    for (_category_avatar_default_* category : current_) {
        const int at = category->urls.indexOf(url);
        if (at >= 0 && at < category->localPaths.size()) {
            category->localPaths[at] = path;
            break;
        }
    }
    pending_.removeOne(url);
    if (!pending_.isEmpty())
        return;
    // Flattens the catalogue into the row form that setListFromLocal() takes: a category with 3
    // pictures gives 3 rows that repeat its titles.
    auto* payload = new avatar_catalogue_event_st;
    for (const _category_avatar_default_* category : current_) {
        for (int i = 0; i < category->urls.size(); ++i) {
            payload->urls.append(category->urls[i]);
            // value() gives an empty text where a path is missing, which keeps the four lists
            // equally long.
            payload->localPaths.append(category->localPaths.value(i));
            payload->titlesEn.append(category->titleEn);
            payload->titlesVn.append(category->titleVn);
        }
    }
    pushControl(Command::StoreDefaultGroupAvatars, payload);
}

// The list is a copy but its records still belong to this object. Callers must not delete them,
// and a later change of the lists may.
QList<_category_avatar_default_*> MvAvatarGroupDefault::getListAvatarDefault() {
    QMutexLocker guard(&lock_);
    return current_;
}

QString MvAvatarGroupDefault::filePath() {
    const QString folder = UtilDir::getUserDir();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/avatar_group_default.dat");
}

// Reads a tag, a version and a time, then pairs of texts up to the end of the file. Field order
// and stream version must match writeFile(); a different tag leaves stored_ untouched.
void MvAvatarGroupDefault::readFile() {
    QMutexLocker guard(&lock_);
    const QString path = filePath();
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return;
    QDataStream in(&file);
    in.setVersion(QDataStream::Qt_5_0);
    QString tag;
    qint8 version = 0;
    qint64 writtenAt = 0;
    in >> tag >> version >> writtenAt;
    if (in.status() != QDataStream::Ok || tag.compare(kTag, Qt::CaseInsensitive) != 0)
        return;
    while (!in.atEnd()) {
        QString first, second;
        in >> first >> second;
        if (in.status() != QDataStream::Ok)
            break; // a pair cut short by the end of the file or a bad length
        stored_.append(qMakePair(first, second));
    }
}

void MvAvatarGroupDefault::writeFile() {
    QMutexLocker guard(&lock_);
    const QString path = filePath();
    if (path.isEmpty())
        return;
    // The bytes are put together in memory first, so the file is written in a single call; the
    // inner block ends the stream before they are used.
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_5_0);
        out << kTag << kFormatVersion << MvTimeUtilities::currentMSecsSinceEpoch();
        for (const auto& pair : stored_)
            out << pair.first << pair.second;
    }
    mivu_small_file::writeWhole(path, bytes);
}

void MvAvatarGroupDefault::resetForTests() {
    QMutexLocker guard(&lock_);
    // After requestDownload() the same records sit in both lists. Both are emptied before the
    // deletion so that no record counts as held, and deleteUnheld() filters out the doubles.
    QList<_category_avatar_default_*> all = server_;
    all.append(current_);
    server_.clear();
    current_.clear();
    deleteUnheld(all);
    stored_.clear();
    serverTexts_.clear();
    pending_.clear();
    knownUrls_.clear();
    knownPaths_.clear();
}
