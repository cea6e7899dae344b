/*
 * Turns the download settings into limits and checks that fetchers apply to a transfer. Links are
 * tested with fetchable, sizes and times come from capBytes and totalMs, and a RateWatch fed with
 * the running byte count tells when a transfer is too slow. Settings are read at each call, except
 * that a RateWatch keeps the values it found when it was made.
 */
#include "core/protocol/DownloadPolicy.h"

#include <algorithm>

#include <curl/curl.h>

#include "config/Config.h"

namespace DownloadPolicy {
namespace {
const char* capKey(Kind kind) {
    switch (kind) {
    case Kind::Voice: return "download/cap_voice_mb";
    case Kind::Picture: return "download/cap_picture_mb";
    case Kind::Video: return "download/cap_video_mb";
    case Kind::File: return "download/cap_file_mb";
    case Kind::Update: return "download/cap_update_mb";
    case Kind::Probe: return "download/cap_probe_mb";
    }
    // Reached only by a value outside the enumeration.
    return "download/cap_file_mb";
}
} // namespace

bool fetchable(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// Strict parsing makes a malformed link invalid where Qt's tolerant mode would try to repair it.
bool fetchable(const QString& link) { return fetchable(QUrl(link, QUrl::StrictMode)); }

qint64 capBytes(Kind kind, qint64 announced) {
    // Megabytes to bytes, widened to 64 bits before the shift so that 2048 MB and more do not
    // overflow. A setting of 0 or below counts as 1 MB, 1048576 bytes.
    const qint64 cap = qint64(std::max(1, Mivu::Config::number(QString::fromLatin1(capKey(kind)), 1))) << 20;
    return announced > 0 ? std::min(cap, announced) : cap;
}

qint64 stallMs() { return qint64(std::max(1, Mivu::Config::number(QStringLiteral("download/stall_seconds"), 40))) * 1000; }

qint64 minWindowBytes() {
    const qint64 rate = std::max(1, Mivu::Config::number(QStringLiteral("download/min_bytes_per_second"), 1024));
    // With the defaults, 1024 bytes per second over 40000 ms make 40960 bytes.
    return rate * stallMs() / 1000;
}

qint64 totalMs(Kind kind) {
    const char* key = nullptr;
    int seconds = 0;
    switch (kind) {
    case Kind::Voice: key = "download/time_voice_seconds"; seconds = 120; break;
    case Kind::Picture: key = "download/time_picture_seconds"; seconds = 120; break;
    case Kind::Video: key = "download/time_video_seconds"; seconds = 600; break;
    case Kind::File: key = "download/time_file_seconds"; seconds = 600; break;
    default: return 0;
    }
    return qint64(std::max(1, Mivu::Config::number(QString::fromLatin1(key), seconds))) * 1000;
}

RateWatch::RateWatch() : windowMs_(stallMs()), minBytes_(minWindowBytes()) {}

// Windows follow one another rather than slide, and time is judged only when this is called, so it
// has to be called even while no bytes arrive. With a 40000 ms window and a 40960 byte minimum,
// 40959 new bytes at its end give true, and 40960 open the next window.
bool RateWatch::tooSlow(qint64 nowMs, qint64 received) {
    // The first call, or a count that fell because the transfer began anew, only opens a window.
    if (windowStart_ < 0 || received < startBytes_) {
        windowStart_ = nowMs;
        startBytes_ = received;
        return false;
    }
    if (nowMs - windowStart_ < windowMs_)
        return false;
    if (received - startBytes_ < minBytes_)
        return true;
    windowStart_ = nowMs;
    startBytes_ = received;
    return false;
}

bool unencoded(const QByteArray& contentEncoding) {
    const QByteArray e = contentEncoding.trimmed().toLower();
    return e.isEmpty() || e == "identity";
}

void applyToCurl(void* handle, qint64 cap) {
    CURL* h = static_cast<CURL*>(handle);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, kCurlProtocols);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, kCurlProtocols);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, long(kMaxRedirects));
    // Without a positive cap the option is left alone, and libcurl's default is no size limit.
    if (cap > 0)
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(cap));
}

} // namespace DownloadPolicy
