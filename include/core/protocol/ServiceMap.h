#pragma once
// Base URLs of the service: the production and development API bases
// (configuration) and the eight service URLs that a login answer assigns; the
// session-key holder of the request framework; version forwards.
#include <QMutex>
#include <QSet>
#include <QString>

#include "core/core_export.h"

namespace MivuCore {
namespace Request {

class MIVU_CORE_EXPORT ServiceMapManager {
public:
    static ServiceMapManager* getInstance();

    QString getBaseUrl() const;
    // Development base for indices added with AddToDevUrl, else production.
    QString getBaseUrlV2(int requestIndex) const;
    void AddToDevUrl(int requestIndex);

    QString getFriendUrl() const;
    QString getProfileUrl() const;
    QString getFileUrl() const;
    QString getChatTextUrl() const;
    QString getChatGroupUrl() const;
    QString getChatStickerUrl() const;
    QString getVoipCallUrl() const;
    QString getMediaStoreUrl() const;
    void setFriendUrl(const QString& url);
    void setProfileUrl(const QString& url);
    void setFileUrl(const QString& url);
    void setChatTextUrl(const QString& url);
    void setChatGroupUrl(const QString& url);
    void setChatStickerUrl(const QString& url);
    void setVoipCallUrl(const QString& url);
    void setMediaStoreUrl(const QString& url);
    // True when the link's scheme, host and port are those of one of the
    // service's own hosts: the two API bases and the service URLs the login
    // answer named. Only such a link may carry the session.
    bool isServiceLink(const QString& link) const;

private:
    ServiceMapManager() = default;
    enum Service { Friend, Profile, File, ChatText, ChatGroup, ChatSticker, VoipCall, MediaStore, Count };
    QString get(Service s) const;
    void set(Service s, const QString& url);

    // A new sign-in may overlap requests in flight: texts and set are guarded.
    mutable QMutex mutex_;
    QString urls_[Count];
    QSet<int> dev_;
};

class MIVU_CORE_EXPORT ApiRequestDefine {
public:
    static QString getAboutVersion();
    static QString getBetaVersion();
    static int getClientType();
    static int getClientVersion();
    static const wchar_t* getCrashVersion();
};

} // namespace Request

namespace Session {

class MIVU_CORE_EXPORT SessionManager {
public:
    static const QString SESSION_INVALID; // "$session_invalid$"
    static SessionManager* getInstance();

    // The session text of Core (not the holder's own stored key).
    QString getSessionKey() const;
    QString getSessionKeyDirect() const;
    // A non-empty text is stored and clears the invalid flag; empty changes nothing.
    void setSessionKey(const QString& key);
    void resetSession();
    void invalidSession();
    bool isInvalid() const;
    void onSessionExpired(int code);

private:
    SessionManager() = default;
    mutable QMutex mutex_;
    QString key_;
    int invalid_ = 1;
};

} // namespace Session
} // namespace MivuCore
