#pragma once
// Applies the login-information answer: the one place where a sign-in becomes
// a configured session. Called by the confirmation wait after it fetched the
// answer, and by the front end with the answer of its own password or
// one-time-code sign-in. Runs on the caller's thread.
#include <QString>

#include "core/core_export.h"

struct ServiceResult;

class MIVU_CORE_EXPORT MivuDoLoginAfterGetInfo {
public:
    // Sign-in types of DoLogin; every other value (QR, saved session) reports
    // a refusal as a general sign-in failure.
    static constexpr int kPhoneSignIn = 1;
    static constexpr int kFrontEndSignIn = 4;

    MivuDoLoginAfterGetInfo() = default;
    ~MivuDoLoginAfterGetInfo() = default;

    // Reads `answer` (the service call read it whole and decided its code);
    // on code 0 applies every value to the core, the service URLs, the
    // transport, the model and the caches, queues the own profile, marks the
    // sign-in applied and ends the sign-in waits, and returns 0. Otherwise pushes the refusal's view event (and, for a refused saved
    // session, forgets the session and its files) and returns -1; nothing of
    // the answer is applied. `text1` to `text3` are saved with the answer's
    // certificates; the last argument is not read.
    static int DoLogin(const ServiceResult& answer, int type, const QString& text1, const QString& text2,
                       const QString& text3, bool unused);
    // The same for an answer handed over as text, read as the call reads it.
    static int DoLogin(const QString& answer, int type, const QString& text1, const QString& text2,
                       const QString& text3, bool unused);
};
