#pragma once
// What every download from the network obeys, whoever makes it (the libcurl
// download, the download service, the update download, link probes, pictures
// and avatars): http and https only, redirects included and bounded in
// number; a body asked for unencoded and cut at its kind's cap; a transfer
// given up when it brings too little in a window (a stall or a trickle); a
// picture refused before decoding when it has too many pixels
// (cachemodel/PictureCaps.h, which every decoder checks).
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QtGlobal>

namespace DownloadPolicy {

// What a body is, for its cap.
enum class Kind { Voice, Picture, Video, File, Update, Probe };

// Redirects followed at most, on any fetcher.
constexpr int kMaxRedirects = 5;
// The schemes libcurl is allowed, for the first request and every redirect.
constexpr char kCurlProtocols[] = "http,https";

// An http or https link with a host.
bool fetchable(const QUrl& url);
bool fetchable(const QString& link);

// The largest body of `kind` in bytes ("download/cap_<kind>_mb"). A message
// that announces a size above 0 narrows it to that size.
qint64 capBytes(Kind kind, qint64 announced = 0);

// The window of the rate rule ("download/stall_seconds"): a transfer that
// brings fewer than minWindowBytes() in one window is given up, so a server
// that stops sending and one that trickles end alike.
qint64 stallMs();
// The bytes a window must bring ("download/min_bytes_per_second", 1024 by
// default, times the window).
qint64 minWindowBytes();

// The longest one transfer of `kind` may take from its start, in ms
// ("download/time_<kind>_seconds": voice clips and pictures 120, videos and
// files 600; 0 for the other kinds, which have none): a host that sends just
// above the rate rule's minimum still ends within it. Every queue that
// fetches from a host a message names is bounded by it: the received media,
// the download service's jobs and the plain picture downloads (pictures), and
// the silent download of received files (files, the whole file).
qint64 totalMs(Kind kind);

// The rate rule over one transfer, fed with the bytes received so far.
class RateWatch {
public:
    RateWatch();
    // True once a whole window passed with too few new bytes.
    bool tooSlow(qint64 nowMs, qint64 received);

private:
    qint64 windowMs_;
    qint64 minBytes_;
    qint64 windowStart_ = -1;
    qint64 startBytes_ = 0;
};

// The Accept-Encoding of every download: the body as it is. An encoded body
// would be inflated whole by the network stack before any cap could count it.
constexpr char kAcceptEncoding[] = "identity";
// Whether an answer's Content-Encoding is one that was asked for (none or
// identity); any other is refused.
bool unencoded(const QByteArray& contentEncoding);

// Sets the schemes, the redirect bound and the announced-size cap on a
// libcurl handle (a CURL*).
void applyToCurl(void* handle, qint64 cap);

} // namespace DownloadPolicy
