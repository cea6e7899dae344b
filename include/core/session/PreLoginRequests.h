#pragma once
// Requests made before there is a session: the server information (server
// clock, password sign-in switch, password rules), the country list of the
// sign-in window and the captcha picture of the password sign-in. Each object
// serves one request; each failure is logged as "[Error-<id>] [<API index>]
// Error <status or error code>".
#include <QList>
#include <QMap>
#include <QString>
#include <memory>

#include <rapidjson/fwd.h>

#include "cachemodel/MivuModel.h"
#include "core/core_export.h"
#include "mvutils/mt.h"

struct ServiceResult;


// Server information: on success the server-corrected clock is re-based on
// the answer's "server_time" (not when the answer carries none, or 0).
class MivuGetServerInfo : public mivu::mt::Message {
public:
    MivuGetServerInfo();
    ~MivuGetServerInfo() override;
    void Handle() override;

    // Pattern to message of every {"regex", "msg"} pair of the answer.
    QMap<QString, QString> getPasswordRules() const { return rules_; }
    int getResult() const { return result_; }
    int getServerTime() const { return serverTime_; }
    int getPasswordSignIn() const { return passwordSignIn_; }
    QString getErrorMessage() const { return message_; }
    QString requestUrl() const;

private:
    void parseResponse(const ServiceResult& answer);

    int serverTime_ = 0;
    int result_ = -1;
    int passwordSignIn_ = 0;
    QString message_;
    QMap<QString, QString> rules_;
    QString pendingPattern_, pendingMessage_;
};

// The supported countries: on success the model gets the popular ones (in
// the service's order) and every other one (by name).
class MivuGetSupportCountry {
public:
    MivuGetSupportCountry();
    ~MivuGetSupportCountry();
    void Handle();

    int getResult() const { return result_; }
    QString getErrorMessage() const { return message_; }
    QString requestUrl() const;

private:
    void parseResponse(const ServiceResult& answer);
    void readList(const rapidjson::Value& array, bool popular);
    void readEntry(const rapidjson::Value& object);
    // The calling code, iso code or name of the entry being read.
    bool readCountryField(QLatin1String name, const rapidjson::Value& value);

    int result_ = -1;
    QMap<QString, CountryCodeRef> all_;
    QList<CountryCodeRef> popular_;
    QString pendingCallingCode_, pendingName_, pendingIso_;
    QString message_;
};

// The captcha picture (left or right): written to "capcha_l.jpg" or
// "capcha_r.jpg" in the home folder, its token kept in Core.
class MIVU_CORE_EXPORT MivuGetCapcha : public mivu::mt::Message {
public:
    explicit MivuGetCapcha(bool left);
    ~MivuGetCapcha() override;
    void Handle() override;

    QString get_capcha_img_path() const { return path_; }
    int get_error_code() const { return result_; }
    QString get_error_msg() const { return message_; }
    QString get_token() const { return token_; }
    QString requestUrl() const;

private:
    void parseResponse(const ServiceResult& answer);
    void savePicture(int requestId);

    QString picture_;
    QString token_;
    QString message_;
    QString path_;
    int result_ = -1;
    bool left_;
};
