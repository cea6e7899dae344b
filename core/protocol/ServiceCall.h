#pragma once
// The one way a request task talks to the service:
//
//   ServiceRequest req = ServiceRequest::api(base, ApiPath::MESSAGE_SMS, params, key);
//   const ServiceResult r = callService(req, key);
//   if (r.ok()) ... r.json ...
//
// callService borrows a request object from the pool for the call (a lease
// that always gives it back), sends with sendRequestWithRetry, reads the
// answer {error_code, error_message, data}, opens `data` under the request key
// and parses it. A task holds only "build the parameters" and "apply the
// answer"; it never pairs acquire and release or decrypts by hand.
#include <QString>

#include <rapidjson/document.h>

#include "core/MvProtocol.h"

// Borrows one request object from the pool and gives it back with the same
// shared flag when it ends, on every path.
class ProtocolLease {
public:
    explicit ProtocolLease(bool shared);
    ~ProtocolLease();
    ProtocolLease(const ProtocolLease&) = delete;
    ProtocolLease& operator=(const ProtocolLease&) = delete;

    MvProtocol* get() const { return protocol_; }
    MvProtocol* operator->() const { return protocol_; }
    bool shared() const { return shared_; }

private:
    MvProtocol* protocol_;
    bool shared_;
};

struct ServiceRequest {
    QString url;          // base URL + API path + common query
    QString path;         // the API path (signature, log line, quality record)
    int timeoutSeconds = 0;
    int maxTries = -1;    // -1: the settings' retry count
    bool measure = false;
    bool shared = false;  // the shared object (text queue users only)
    bool forceGet = false;

    // base + path + common query; `paramsJson`, when not empty, is sealed
    // under `requestKey` and travels as the encrypted parameters.
    static ServiceRequest api(const QString& base, const QString& path, const QString& paramsJson,
                              const QString& requestKey);
};

struct ServiceResult {
    // The answer had no readable {error_code, ...} object.
    static constexpr int kNoAnswer = -10000;
    // `data` was present but did not open under the request key.
    static constexpr int kUndecryptable = -10001;

    int transport = 0;            // result of sendRequestWithRetry (200 for an answer)
    int errorCode = kNoAnswer;    // the service's error_code, or one of the two above
    QString errorMessage;
    QString data;                 // the opened data; empty when the answer had none
    rapidjson::Document json;     // `data` parsed; null when empty or not JSON

    bool ok() const { return transport == 200 && errorCode == 0; }
};

// Reads an answer body: error code, message, and `data` opened under `requestKey`.
void readServiceAnswer(const QByteArray& body, const QString& requestKey, ServiceResult& result);
ServiceResult callService(const ServiceRequest& request, const QString& requestKey);
