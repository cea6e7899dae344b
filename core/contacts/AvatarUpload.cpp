#include "core/contacts/AvatarUpload.h"
#include "core/contacts/ContactsContext.h"

#include <QImage>

#include "MivuUtils/FileUtils.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MvTimeUtilities.h"
#include "cachemodel/Utils.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/contacts/ProfileControl.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/protocol/ServiceMap.h"
#include "core/protocol/ServiceCall.h"
#include "core/protocol/UploadForm.h"
#include "mvdatabase/DbUtils.h"

using Mivu::Utility::FileUtils;

namespace {

constexpr int kUploadTimeoutSeconds = 120;
constexpr int kProgressOn = 1;

enum class Upload {
    NotSent,    // nothing to send: no picture, no parameters, no form
    NoAnswer,   // no HTTP 200, or the envelope refused or could not be read
    Unopened,   // the data did not open (or there was none)
    Refused,    // the opened answer refused (or carried no code)
    Done,
};

struct UploadResult {
    Upload outcome = Upload::NotSent;
    QString url; // the picture's link, from the opened answer
};

// Sends the picture at `path`; `params` gets the picture's width and the
// client id and gives the parameters, `fileName` the client id and gives the
// part's file name.
template <class Params, class FileName>
UploadResult upload(const QString& path, const QString& apiPath, Params params, FileName fileName) {
    UploadResult out;
    const QImage image = Utils::readImage(path);
    if (image.isNull())
        return out;
    const QByteArray png = Utils::getImageData(image, QStringLiteral("png"));
    if (png.isEmpty())
        return out;
    const qint64 clientId = MvTimeUtilities::currentMSecsSinceEpoch();
    const QString key = Core::instance()->getKey();
    ServiceRequest req = ServiceRequest::api(MivuCore::Request::ServiceMapManager::getInstance()->getFileUrl(), apiPath,
                                             params(image.width(), clientId), key);
    UploadForm form("fileContent", fileName(clientId).toUtf8(), png, "image/png");
    if (req.sealFailed || key.isEmpty() || !form.get())
        return out;
    req.form = form.get();
    req.innerEnvelope = true; // the call logs a refusal inside the opened data
    req.timeoutSeconds = kUploadTimeoutSeconds;
    req.progressMode = kProgressOn;
    const ServiceResult r = callService(req, key);
    if (r.outcome == ServiceOutcome::NotSent)
        return out;
    if (r.errorCode == ServiceResult::kUndecryptable || (r.ok() && r.data.isEmpty())) {
        out.outcome = Upload::Unopened;
        return out;
    }
    if (!r.ok()) {
        out.outcome = Upload::NoAnswer;
        return out;
    }
    // The opened answer carries its own code, and the link somewhere in it.
    if (r.json.IsObject())
        walkMembers(r.json, [&](QLatin1String name, const rapidjson::Value& v) {
            if (name == QLatin1String("url"))
                out.url = jsonText(v);
        });
    if (!r.accepted()) {
        out.outcome = Upload::Refused;
        return out;
    }
    out.outcome = Upload::Done;
    return out;
}

// The copy of the picture in the user's avatar folder: `prefix` + its file
// name; empty without a user folder (nothing is written then).
QString copyPath(const QString& path, const QString& prefix) {
    const QString data = MivuMisc::instance()->getDataDir();
    if (data.isEmpty())
        return QString();
    const QString folder = data + QStringLiteral("/avatar/");
    FileUtils::createFolder(folder);
    return folder + prefix + path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

void push(qint64 id, int code) {
    contactsContext().show(id, true, code, nullptr);
}

} // namespace

void MivuChangeAvatarMe::Handle() {
    const UploadResult r = upload(
        path_, ApiPath::PROFILE_UPAVATAR,
        [](int width, qint64 clientId) {
            return QStringLiteral("{\"avatarSize\": %1, \"clientId\": %2}").arg(width).arg(clientId);
        },
        [](qint64 clientId) { return QStringLiteral("%1.png").arg(clientId); });
    switch (r.outcome) {
    case Upload::NotSent:
    case Upload::Unopened:
        return;
    case Upload::NoAnswer:
    case Upload::Refused:
        push(-1, ViewEvent::OwnAvatarUploadFailed);
        return;
    case Upload::Done:
        break;
    }
    const QString copy = copyPath(path_, QStringLiteral("temp"));
    if (!copy.isEmpty() && FileUtils::copy(path_, copy, true))
        if (auto* profiles = Mivu::Controls::ProfileControl::instance())
            profiles->setAvatarLink(MivuModel::instance()->myUserId(), QStringLiteral("file://") + copy);
    push(-1, ViewEvent::OwnAvatarUploaded);
}

void MivuChangeAvatarGroup::Handle() {
    const qint64 groupId = groupId_;
    const UploadResult r = upload(
        path_, ApiPath::GROUP_UPAVATAR,
        [groupId](int width, qint64 clientId) {
            return QStringLiteral("{\"grid\": %1, \"avatarSize\": %2, \"clientId\": %3}").arg(groupId).arg(width).arg(clientId);
        },
        [groupId](qint64 clientId) { return QStringLiteral("%1_%2.png").arg(clientId).arg(groupId); });
    switch (r.outcome) {
    case Upload::NotSent:
    case Upload::Unopened:
    case Upload::Refused: // logged
        return;
    case Upload::NoAnswer:
        MivuCache::instance()->cacheAvatarGroupRetry(groupId_, path_);
        push(groupId_, ViewEvent::GroupAvatarUploadFailed);
        return;
    case Upload::Done:
        break;
    }
    MivuModel::instance()->updateAvatarLink(groupId_, r.url);
    MivuModel::instance()->updateAvatarLocal(groupId_, path_);
    // A copy of an earlier upload is replaced, so the stored path names this picture.
    const QString copy = copyPath(path_, QString::number(groupId_) + QStringLiteral("@temp"));
    if (!copy.isEmpty() && FileUtils::copy(path_, copy, true))
        mivu::DbUtils::instance()->UpdateGroupAvatarLocal(groupId_, copy);
    MivuCache::instance()->cacheAvatarGroupRetry(groupId_, QString());
}
