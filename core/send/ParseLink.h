#pragma once
// Link previews from the service: the parse-link request ("/api/message/parselink"
// on the file service), the reader of its answer into a RichContent record, and
// the preview cache rules both preview tasks follow.
//
// The answer is read in two passes: the whole outer answer, then, when its
// error code is 0, the opened "data" part, which must carry its own
// "error_code" 0 to count as a success. A record is cached per link for
// 1,000,000 ms on the corrected clock, a failed answer as well (so the link
// is not asked again before then); an empty answer caches nothing.
#include <QString>
#include <memory>

#include "cachemodel/CacheRecords.h"
#include "core/protocol/ServiceCall.h"

class ParseLinkRequest {
public:
    explicit ParseLinkRequest(const QString& link) : link_(link) {}

    // {"link": ...} written by the JSON writer, so any link stays one string.
    static QString body(const QString& link);
    // The call's result (a request object is borrowed for the call only).
    ServiceResult send();

private:
    QString link_;
};

class ParseLinkAnswer {
public:
    // An answer body held as text, read by the service call's own reader and
    // opened under the session key. The preview fetch hands the call's result.
    explicit ParseLinkAnswer(const QString& answer);
    // An answer the service call already read.
    explicit ParseLinkAnswer(ServiceResult&& result) : result_(std::move(result)) {}

    // Fills `out` from the answer; afterwards errorCode() is 0 on success.
    void parse(RichContent* out);

    int errorCode() const { return errorCode_; }
    const QString& errorMessage() const { return errorMessage_; }

private:
    ServiceResult result_;
    QString errorMessage_;
    int errorCode_ = -1;
};

namespace richlink {

constexpr qint64 kPreviewLifetimeMs = 1'000'000;

// A record fetched more than kPreviewLifetimeMs ago (not one from the future).
bool expired(const RichContent& record, qint64 nowMs);

// The cached record of `link`, dropping an expired one; null when absent.
std::shared_ptr<const RichContent> cached(const QString& link);

// The outcome of a fetch: the stored record (null when the answer was empty)
// and whether the answer was a success.
struct Fetched {
    std::shared_ptr<const RichContent> record;
    bool ok = false;
};
// Asks the service for `link` and caches any non-empty answer.
Fetched fetch(const QString& link);

} // namespace richlink
