#pragma once
// The phone sign-in request (command 1243): asks the service to push a
// sign-in prompt to the phone app of a number ("/api/login/popup"), reports
// the answer (event 1131), queues the account picture's download and, when
// the service handed out a confirmation URL, the confirmation wait on
// WaitConfirmThread. Runs on MivuMainQueue; the queue deletes it.
#include <QString>

#include "core/core_export.h"
#include "mvutils/mt.h"

class MIVU_CORE_EXPORT MivuLoginPopup : public mivu::mt::Message {
public:
    MivuLoginPopup(const QString& phoneNumber, const QString& isoCountryCode);
    ~MivuLoginPopup() override;

    // Copied from the command's payload; not used by the request.
    void setValue(int value) { value_ = value; }
    void setText(const QString& text) { text_ = text; }

    void Handle() override;
    // The request URL (base, path and query, each value percent-encoded).
    QString requestUrl() const;

private:
    QString phoneNumber_;
    QString isoCountryCode_;
    int value_ = 0;
    QString text_;
};
