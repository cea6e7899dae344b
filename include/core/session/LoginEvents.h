#pragma once
// Payloads of the view events that report sign-in outcomes (id -1, not a
// group). Pushed by the sign-in state holder, the application of the login
// answer and the other sign-in steps; the event owns its payload.
#include <QString>
#include <QtGlobal>

#include "cachemodel/MivuEvent.h"
#include "core/core_export.h"
#include "core/state/CoreEvents.h"

// Command 1243, a phone sign-in: the number as typed and the chosen region
// (value and text are carried along, not used by the request).
struct MIVU_CORE_EXPORT login_popup_st : base_event_st {
    login_popup_st(int value, const QString& phoneNumber, const QString& text, const QString& isoCountryCode)
        : value(value), phoneNumber(phoneNumber), text(text), isoCountryCode(isoCountryCode) {}
    ~login_popup_st() override;
    int value;
    QString phoneNumber;
    QString text;
    QString isoCountryCode;
};

// The outcome of a sign-in step (events 1132 and 1190).
struct MIVU_CORE_EXPORT login_result_st : base_event_st {
    login_result_st(bool flag, int code, qint64 value, const QString& text)
        : flag(flag), code(code), value(value), text(text) {}
    ~login_result_st() override;
    bool flag;
    int code;
    qint64 value;
    QString text;
};

// The front end shows its own language text `textId` (event 1047).
struct MIVU_CORE_EXPORT text_id_event_st : base_event_st {
    text_id_event_st(int code, int textId) : code(code), textId(textId) {}
    ~text_id_event_st() override;
    int code;
    int textId;
};

// The QR code was scanned (event 1038): the service's message and the display
// name of the account whose phone scanned it.
struct MIVU_CORE_EXPORT qr_scan_event_st : base_event_st {
    qr_scan_event_st(const QString& message, const QString& userName) : message(message), userName(userName) {}
    ~qr_scan_event_st() override;
    QString message;
    QString userName;
};

// The own profile arrived (event 1225): the signed-in user's id.
struct MIVU_CORE_EXPORT user_id_event_st : base_event_st {
    explicit user_id_event_st(qint64 userId) : userId(userId) {}
    ~user_id_event_st() override;
    qint64 userId;
};
