#pragma once
// A one-shot GET of a URL for the front end over the Qt network stack
// (default time-out 5000 ms, gzip answers inflated). The listener receives
// the result code (0, an HTTP status, -602 time-out, -612 bad gzip or minus a
// Qt network error) and the body as UTF-8 text; the helper then deletes itself.
// Start it on a thread that runs an event loop.
#include <QObject>
#include <QString>

#include "core/core_export.h"

class MIVU_CORE_EXPORT IHTTPResponse {
public:
    IHTTPResponse() = default;
    IHTTPResponse(const IHTTPResponse&) {}
    IHTTPResponse& operator=(const IHTTPResponse&) { return *this; }
    virtual ~IHTTPResponse();
    virtual void OnHTTPResponse(int resultCode, const QString& body) = 0;
};

class MIVU_CORE_EXPORT HTTPRequestHelper : public QObject {
    Q_OBJECT
public:
    HTTPRequestHelper(const QString& url, IHTTPResponse* listener);
    void Start();

private slots:
    void OnHTTPCompleted();

private:
    IHTTPResponse* listener_;
    QString url_;
};
