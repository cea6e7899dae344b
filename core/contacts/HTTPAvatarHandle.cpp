/*
 * Fetches avatar and cover pictures and records where they ended up. Handle() first settles on a
 * local path, which is a stored file, a new download or the fallback picture. A linked friend's
 * path then goes straight to its database entry, while any other path goes to record(), which
 * spreads it to memory, storage and the front end as the flags ask. The group default task shares
 * only the folder and download helpers.
 */
#include "core/contacts/HTTPAvatarHandle.h"
#include "core/contacts/ContactsContext.h"

#include <QFile>

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MvAvatarGroupDefault.h"
#include "cachemodel/Utils.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/protocol/MivuDownloadFile.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuUtil.h"
#include "core/contacts/ProfileControl.h"
#include "core/protocol/DownloadPolicy.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDbUtils.h"

namespace {

// "<user folder>/<sub>/", empty before a user folder exists (never rooted at "/").
QString userFolder(const char* sub) {
    const QString data = MivuMisc::instance()->getDataDir();
    return data.isEmpty() ? QString() : data + QLatin1Char('/') + QLatin1String(sub) + QLatin1Char('/');
}

// Downloads `link` into `folder` under the link's cleaned last segment; the
// path, or empty when the download failed.
QString download(const QString& folder, const QString& name, const QString& link) {
    Utils::CheckAndCreateFolder(folder);
    const QString path = folder + name;
    // Zero is the only success code; the size limit is the one for pictures.
    return downloadFileWithRetry(path, link, QString(), DownloadPolicy::capBytes(DownloadPolicy::Kind::Picture)) == 0
               ? path
               : QString();
}
} // namespace

// Picks the path without reporting anything. A "default" file name, a missing folder and a failed
// download all lead to the same fallback, so the caller gets a path to record in each case.
QString HTTPAvatarHandle::settlePath(const QString& fallback) const {
    const QString name = MivuUtil::getFileNameFromURL(link_);
    if (name == QLatin1String("default"))
        return fallback;
    QString folder;
    // Only a sign-in avatar uses the temp folder. The home path is joined without a slash, so it
    // has to end in one, whereas userFolder() adds its own.
    if (avatar_ && login_) {
        const QString home = MivuMisc::instance()->getHomeDir();
        if (!home.isEmpty())
            folder = home + QStringLiteral("temp/");
    } else {
        folder = userFolder(avatar_ ? "avatar" : "cover");
    }
    if (folder.isEmpty())
        return fallback;
    const QString path = folder + name;
    // The file name alone is not enough: two links can end in the same segment, so the file is
    // reused only if the recorded link equals this one.
    const QString known = Mivu::Controls::ProfileControl::instance()->getAvatarLink(ownerId_, QString());
    if (!known.isEmpty() && known == link_ && Utils::fileExist(path))
        return path; // the stored file is the picture of this link
    const QString fetched = download(folder, name, link_);
    return fetched.isEmpty() ? fallback : fetched;
}

void HTTPAvatarHandle::Handle() {
    const QString fallback = avatar_ ? QString::fromLatin1(kDefaultAvatar) : Utils::getCoverDefault();
    const QString path = settlePath(fallback);
    fullPath_ = path;
    // Linked friends stop here: no old file is removed, and neither the directory nor the front
    // end hears of the change.
    if (faceFriend_) {
        MivuDbUtils::UpdateFaceFriendParam(ownerId_, path, QStringLiteral("AvatarPath"));
        return;
    }
    if (!oldFile_.isEmpty())
        QFile::remove(oldFile_);
    record(path);
}

// The order matters: outside a sign-in the path is put in memory before the event goes out, so a
// receiver that looks it up finds the new one.
void HTTPAvatarHandle::record(const QString& path) const {
    Mivu::Controls::ProfileControl* directory = Mivu::Controls::ProfileControl::instance();
    mivu::DbUtils* db = mivu::DbUtils::instance();
    // A cover fetched with login_ set does not count as a sign-in and takes the normal cover path.
    const bool signIn = avatar_ && login_;
    // The link.
    if (!avatar_)
        db->UpdateCoverLink(ownerId_, link_);
    else if (!signIn && !ownerIsGroup_)
        directory->saveAvatarLinkAsync(ownerId_, link_);
    // With apply_ off, the link saved above is the only thing that changes.
    if (!apply_)
        return;
    // The path in memory.
    if (!avatar_) {
        directory->setCoverPath(ownerId_, path);
        contactsContext().show(ownerId_, false, ViewEvent::CoverChanged, nullptr);
    } else if (!signIn) {
        if (ownerIsGroup_)
            MivuModel::instance()->updateAvatarLocal(ownerId_, path);
        else
            directory->setAvatarPath(ownerId_, path);
    }
    // The path stored.
    if (isMe_) {
        // The user's own pictures are kept as settings under "avatar" and "cover", not in a
        // contact's entry. A sign-in avatar is not stored here.
        if (!signIn)
            db->InsertNewSetting(avatar_ ? "avatar" : "cover", "string", path);
    } else if (avatar_) {
        if (ownerIsGroup_)
            db->UpdateGroupAvatarLocal(ownerId_, path);
        else if (!signIn)
            directory->saveAvatarPathAsync(ownerId_, path);
    } else {
        db->UpdateCoverPath(ownerId_, path);
    }
    // Avatars are reported once.
    if (!avatar_)
        return;
    // The sign-in event carries the path itself, as memory was not updated for it; the other two
    // send no payload.
    if (signIn)
        contactsContext().show(ownerId_, false, ViewEvent::SignInPicture, new text_event_st(route_, path));
    else if (ownerIsGroup_)
        contactsContext().show(ownerId_, true, ViewEvent::GroupAvatarChanged, nullptr);
    else
        contactsContext().show(ownerId_, false, ViewEvent::AvatarChanged, nullptr);
}

void HTTPAvatarGroupHandle::Handle() {
    const QString folder = userFolder("avatar");
    if (folder.isEmpty())
        return;
    // There is no fallback here: after a failed download the present group picture stays as it is.
    const QString path = download(folder, MivuUtil::getFileNameFromURL(link_), link_);
    if (!path.isEmpty())
        MvAvatarGroupDefault::instance()->updateAvatarLocal(link_, path);
}
