// The profile records and the profile metadata text stored with a contact.
#include "core/contacts/ProfileRecords.h"

#include "MivuUtils/JsonUtils.h"
#include "cachemodel/StringHelper.h"
#include "core/contacts/ProfileControl.h"
#include "core/state/LoadTimeStatics.h"
#include "mvdatabase/Records.h"

namespace Mivu {
namespace Controls {

namespace {
// The language text naming a deleted account.
constexpr int kDeletedAccountText = 746;
} // namespace

// An icon alone does not make a property valid: with label and value both empty, valid_ stays
// false whatever the icon holds.
OACommonProperty::OACommonProperty(const QString& label, const QString& value, const QString& icon)
    : valid_(!label.isEmpty() || !value.isEmpty()), label_(label), value_(value), icon_(icon) {}

ProfileResponseData::ProfileResponseData(qint64 userId) : userId_(userId) {}

ProfileResponseData::ProfileResponseData(qint64 userId, const QString& displayName, const QString& avatarPath,
                                         const QString& avatarLink, const QString& coverPath,
                                         const QString& coverLink, const QString& feed, const QString& birthday,
                                         const QString& userName, int friendType, int userType, int blockType,
                                         int gender)
    : userId_(userId) {
    // Goes through update() so that the type derived from friendType and userType is set here too,
    // not only on later changes.
    update(displayName, avatarPath, avatarLink, coverPath, coverLink, feed, birthday, userName, friendType, userType,
           blockType, gender);
}

void ProfileResponseData::update(const QString& displayName, const QString& avatarPath, const QString& avatarLink,
                                 const QString& coverPath, const QString& coverLink, const QString& feed,
                                 const QString& birthday, const QString& userName, int friendType, int userType,
                                 int blockType, int gender) {
    displayName_ = displayName;
    avatarPath_ = avatarPath;
    avatarLink_ = avatarLink;
    coverPath_ = coverPath;
    coverLink_ = coverLink;
    feed_ = feed;
    birthday_ = birthday;
    userName_ = userName;
    friendType_ = friendType;
    userType_ = userType;
    blockType_ = blockType;
    gender_ = gender;
    // Has to come last, because the stored type depends on the friend and user types assigned just
    // above.
    updateDBUserType();
}

// Folds both types into the one kept in the database. Only user type 1 depends on the friendship:
// (friend 1, user 1) and (friend 2, user 1) give 1, while (friend 0, user 1) gives 0. User types 2
// and 3 keep their number whatever the friend type, and every other user type becomes 0.
int ProfileResponseData::getDBUserType(int friendType, int userType) {
    switch (userType) {
    case 1:
        return friendType == 1 || friendType == 2 ? 1 : 0;
    case 2:
        return 2;
    case 3:
        return 3;
    default:
        return 0;
    }
}

// The substitute text is used only when no name is held, so a deleted account whose name is still
// known goes on showing that name.
QString ProfileResponseData::displayName() const {
    if (displayName_.isEmpty() && isDeleted())
        return StringHelper::getAppString(kDeletedAccountText);
    return displayName_;
}

// Falls back to the raw field, not to displayName(): a deleted account without any name gives an
// empty text here, not the deleted-account text.
QString ProfileResponseData::mivuName() const {
    return mivuName_.isEmpty() ? displayName_ : mivuName_;
}

void ProfileResponseData::setFriendType(int v) {
    friendType_ = v;
    updateDBUserType();
}

void ProfileResponseData::setUserType(int v) {
    userType_ = v;
    updateDBUserType();
}

// Lifts only friend type 0 to 1; any other value, such as 2, is kept. Going through
// setFriendType() lets the derived type follow, so a user of type 1 moves from 0 to 1 there as
// well.
void ProfileResponseData::setToFriend() {
    if (friendType_ == 0)
        setFriendType(1);
}

// Unlike setToFriend() this has no condition: whatever the friend type was, it becomes 0, and the
// derived type is worked out again.
void ProfileResponseData::setToStranger() {
    setFriendType(0);
}

// The form for failures: it carries a message and is given no profile.
ProfileResponseResult::ProfileResponseResult(qint64 userId, int requestId, ProfileResultType type,
                                             const QString& failedMessage)
    : userId_(userId), requestId_(requestId), failedMessage_(failedMessage), resultType_(type) {}

// Takes ownership of the profile, which the destructor deletes. Pass a clone, never the
// directory's own record.
ProfileResponseResult::ProfileResponseResult(qint64 userId, int requestId, ProfileResultType type,
                                             ProfileResponseData* profile)
    : userId_(userId), requestId_(requestId), resultType_(type), profile_(profile) {}

ProfileResponseResult::~ProfileResponseResult() {
    delete profile_;
}

// The derived listener is already destroyed when this runs. That is fine for dropListener(), which
// uses the pointer only as a key and for comparison and never calls through it. It does wait for
// the directory's request lock.
IProfileRequestListener::~IProfileRequestListener() {
    // A listener that goes away is never called again, whether or not its
    // owner dropped it first.
    if (ProfileControl* directory = ProfileControl::existing())
        directory->dropListener(this);
}

// ---- names of the enumerations

const QMap<int, QString>& ProfileControl::_reqType2String = MivuStatics::kProfileRequestTypeNames;
const QMap<int, QString>& ProfileControl::_resultType2String = MivuStatics::kProfileResultTypeNames;
const QMap<int, QString>& ProfileControl::_propType2String = MivuStatics::kProfilePropertyNames;

// ---- profile metadata

namespace {

using Mivu::Utility::JsonUtils;

// The three keys must stay the same as those parseOAProperty() reads, or stored details are lost
// on the way back.
rapidjson::Document propertyObject(const OACommonProperty& p) {
    rapidjson::Document doc;
    JsonUtils::addMember(doc, "label", p.label());
    JsonUtils::addMember(doc, "value", p.value());
    JsonUtils::addMember(doc, "icon", p.icon());
    return doc;
}

void addTimes(rapidjson::Document& doc, qint64 lastActionTime, qint64 lastUpdateTime) {
    JsonUtils::addMember(doc, "lastActionTime", static_cast<long long>(lastActionTime));
    JsonUtils::addMember(doc, "lastUpdateTime", static_cast<long long>(lastUpdateTime));
}

// A missing member, or one that is not an object, gives a default property. The valid flag is not
// stored; the constructor derives it again from label and value.
OACommonProperty parseOAProperty(const rapidjson::Value& object, const char* key) {
    const rapidjson::Value& p = JsonUtils::tryGetJsonObject(object, key);
    if (!p.IsObject())
        return OACommonProperty();
    return OACommonProperty(JsonUtils::tryGetString(p, "label"), JsonUtils::tryGetString(p, "value"),
                            JsonUtils::tryGetString(p, "icon"));
}

// Counterpart of the oaInfo part of buildProfileMetadata(): a key renamed in one place must be
// renamed in the other, and texts already stored still carry the old key.
OAProfileInfo parseOAInfo(const rapidjson::Value& object) {
    OAProfileInfo info;
    info.setDesc(JsonUtils::tryGetString(object, "description"));
    info.setAppUrl(JsonUtils::tryGetString(object, "appUrl"));
    info.setVerified(JsonUtils::tryGetBool(object, "isVerified"));
    info.setLanguage(JsonUtils::tryGetString(object, "lang"));
    info.setHotline(parseOAProperty(object, "hotline"));
    info.setCategory(parseOAProperty(object, "category"));
    info.setWebsite(parseOAProperty(object, "website"));
    info.setAddress(parseOAProperty(object, "address"));
    info.setOpenTime(parseOAProperty(object, "openTime"));
    return info;
}

} // namespace

// Keeps only the two times and, for an official account, its details; names, pictures and types
// are not part of this text. A null profile gives a null string, which parseProfileMetadata() does
// not have to tell from broken text.
QString ProfileControl::buildProfileMetadata(const ProfileResponseData* profile) {
    if (!profile)
        return QString();
    rapidjson::Document doc;
    doc.SetObject();
    addTimes(doc, profile->lastActionTime(), profile->lastUpdateTime());
    if (profile->isOA()) {
        const OAProfileInfo& oa = profile->oaInfo();
        rapidjson::Document info;
        JsonUtils::addMember(info, "description", oa.desc());
        JsonUtils::addMember(info, "appUrl", oa.appUrl());
        JsonUtils::addMember(info, "isVerified", oa.isVerified());
        JsonUtils::addMember(info, "lang", oa.language());
        JsonUtils::addMember(info, "hotline", propertyObject(oa.hotline()));
        JsonUtils::addMember(info, "category", propertyObject(oa.category()));
        JsonUtils::addMember(info, "website", propertyObject(oa.website()));
        JsonUtils::addMember(info, "address", propertyObject(oa.address()));
        JsonUtils::addMember(info, "openTime", propertyObject(oa.openTime()));
        JsonUtils::addMember(doc, "oaInfo", info);
    }
    return JsonUtils::toString(doc);
}

// Works from the contact's record, which supplies the two times only. No oaInfo is written even if
// the contact is an official account, so parsing this text back gives no official details.
QString ProfileControl::buildProfileMetadata(const _base_contact* contact) {
    if (!contact)
        return QString();
    rapidjson::Document doc;
    doc.SetObject();
    addTimes(doc, contact->lastActionTime, contact->lastUpdateTime);
    return JsonUtils::toString(doc);
}

// Returns a new record that the caller owns, or null when the text is not a JSON object. Only the
// times and official details are filled in; the user id and names are not, so the result is meant
// to be merged into a known profile.
ProfileResponseData* ProfileControl::parseProfileMetadata(const QString& text) {
    rapidjson::Document doc;
    const rapidjson::Value& root = JsonUtils::tryParseJson(doc, text);
    if (!root.IsObject())
        return nullptr;
    auto* parsed = new ProfileResponseData();
    // The defaults differ: a missing action time becomes -1, while a missing update time becomes
    // 0, the same value getProfileInternal() sends for a user it holds no copy of.
    parsed->setLastActionTime(JsonUtils::tryGetLong(root, "lastActionTime", -1));
    parsed->setLastUpdateTime(JsonUtils::tryGetLong(root, "lastUpdateTime", 0));
    const rapidjson::Value& oa = JsonUtils::tryGetJsonObject(root, "oaInfo");
    if (oa.IsObject()) {
        parsed->setOAInfo(parseOAInfo(oa));
        // Details without their language are asked for again whole.
        if (parsed->oaInfo().language().isEmpty())
            parsed->setLastUpdateTime(0);
    }
    return parsed;
}

} // namespace Controls
} // namespace Mivu

profile_fetch_event_st::~profile_fetch_event_st() = default;
