#pragma once
// What every download from the network obeys, whoever makes it (the libcurl
// download, the download service, the update download, link probes, pictures
// and avatars): http and https only, redirects included and bounded in
// number; a body cut at its kind's cap; a transfer given up after a stall
// without new data; a picture refused before decoding when it has too many
// pixels (cachemodel/PictureCaps.h, which every decoder checks).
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

// Time without new data before a transfer is given up ("download/stall_seconds").
qint64 stallMs();

// Sets the schemes, the redirect bound and the announced-size cap on a
// libcurl handle (a CURL*).
void applyToCurl(void* handle, qint64 cap);

} // namespace DownloadPolicy
