#pragma once
// The QR scan wait: long-polls the scan URL of a shown QR code until the
// phone app has scanned it (then the sign-in state holder gets state 1001 and
// queues the confirmation wait), or the rounds are used up. At most rounds + 1
// polls; transport errors are polled again at once. Runs on WaitScanThread;
// the queue deletes it.
#include <QString>

#include "core/core_export.h"
#include "mvutils/mt.h"

struct ServiceResult;

class MvProtocol;

class MIVU_CORE_EXPORT MivuWaitScan : public mivu::mt::Message {
public:
    // What a wait ends with besides an answer's own code.
    static constexpr int kNotPolled = -10; // no poll was made
    static constexpr int kUnreadable = -1; // the last answer could not be read

    MivuWaitScan(const QString& url, int timeoutSeconds, int rounds);
    ~MivuWaitScan() override;

    void Handle() override;
    int getErrorCode() const { return result_; }

private:
    void parseResponse(const ServiceResult& answer);
    void scanned();

    QString url_;
    int timeout_;
    MvProtocol* protocol_;
    int result_ = kNotPolled;
    QString message_;
    int rounds_;
    QString pictureLink_;
    QString displayName_;
};
