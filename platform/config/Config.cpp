#include "config/Config.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <memory>

namespace Mivu {
namespace {

// Built-in defaults of configuration keys. A key appears here once; code reads it
// through Config::value and never repeats the literal.
const QHash<QString, QVariant>& defaults() {
    static const QHash<QString, QVariant> table = {
        // TLS: an extra CA bundle trusted beside the system's (tests put the fake service's authority here).
        {"tls/ca_file", QString()},
        // Values that stood in the Windows registry (platform/os registryValue).
        {"registry/CurrentVersion", QStringLiteral("5.1")},
        // Core: map link base for locations, keyword translation key (the
        // sign-in answer replaces both), and an operating-system token that
        // overrides the Windows-version one.
        {"services/map_link", QStringLiteral("http://maps.google.com/?q")},
        {"services/translate_key", QStringLiteral("Kq7vT2nWx9bR4mLp8sZc3HdJ6fYg1uEa5oNi0tQ")},
        {"client/os_token", QString()},
        // The outside GIF search service (its key travels in the URL; no
        // search is made without one) and the keyword translation service.
        {"services/gif_search_base", QStringLiteral("https://gif-search.example")},
        {"services/gif_search_key", QString()},
        {"services/translate_base", QStringLiteral("https://translation.example")},
        // The statistics page that Utils::submitToGA hits (the query is added).
        {"services/statistics_page", QStringLiteral("http://mivu.example/pc/thongke.html")},
        // Service protocol: API base URLs (their presence in a URL turns the
        // request signature on), the signing constant, the query key texts,
        // and the photo and file download hosts of the quality records.
        {"service/api_base", QStringLiteral("https://api.mivu.example")},
        {"service/api_base_dev", QStringLiteral("http://dev-api.mivu.example")},
        {"service/sign_constant", QStringLiteral("mV7#k2p")},
        {"service/client_type_key", QStringLiteral("mvpw_type")},
        {"service/client_version_key", QStringLiteral("mvpw_ver")},
        {"service/photo_host", QStringLiteral("photo.mivu.example")},
        {"service/file_host", QStringLiteral("file.mivu.example")},
        // File download: seconds without new data before a transfer is given up.
        {"download/stall_seconds", 40},
        // Downloads: the largest body of each kind in MiB (a size the message
        // announces narrows it), and the most pixels of a picture, in millions.
        {"download/cap_voice_mb", 20},
        {"download/cap_picture_mb", 50},
        {"download/cap_video_mb", 1024},
        {"download/cap_file_mb", 2048},
        {"download/cap_update_mb", 512},
        {"download/cap_probe_mb", 8},
        {"download/max_megapixels", 40},
        // The User-Agent of the download service's requests (pictures, link probes).
        {"download/user_agent", QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, "
                                               "like Gecko) Chrome/56.0.2924.87 Safari/537.36")},
        // Core: the 24-character key of the encrypted ini records, the proxy
        // password and the saved-session file.
        {"core/settings_key", QStringLiteral("Mv4qZ8tLw2Rn7YcK9pJx3HsB")},
        // The network probe: a widely reachable plain-http site that tells a
        // blocked service apart from a dead network.
        {"network/probe_site", QStringLiteral("http://www.example.com/")},
        // Calls: the local RTP port base (RTP on it, RTCP on the next port) and
        // the echo test's local port; 0 binds any free port.
        {"calls/rtp_port_base", 20000},
        {"calls/echo_port", 30000},
        // The shell for encrypted databases that rebuilds a damaged one.
        {"tools/sqlcipher", QStringLiteral("/usr/bin/sqlcipher")},
        // The GIF shrinker; empty: "gifsicle" on PATH.
        {"tools/gifsicle", QString()},
    };
    return table;
}

QString envFolder(const char* var, const char* homeRelative) {
    QString v = qEnvironmentVariable(var);
    if (!v.isEmpty())
        return v;
    return qEnvironmentVariable("HOME") + QLatin1String(homeRelative);
}

struct State {
    QMutex mutex;
    std::unique_ptr<QSettings> settings;
    QHash<QString, QVariant> overrides;
};

State& state() {
    static State s;
    return s;
}

} // namespace

namespace Paths {
QString homeDir() {
    QString dir = envFolder("XDG_DATA_HOME", "/.local/share") + "/MivuPC/";
    if (!QDir(dir).exists()) {
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return dir;
}

QString configDir() { return envFolder("XDG_CONFIG_HOME", "/.config") + "/MivuPC/"; }
} // namespace Paths

namespace Config {

QString filePath() {
    QString explicitPath = qEnvironmentVariable("MIVU_CONFIG");
    if (!explicitPath.isEmpty())
        return explicitPath;
    return Paths::configDir() + "mivu.ini";
}

QVariant value(const QString& key, const QVariant& fallback) {
    State& s = state();
    QMutexLocker lock(&s.mutex);
    auto o = s.overrides.constFind(key);
    if (o != s.overrides.constEnd())
        return *o;
    if (!s.settings)
        s.settings = std::make_unique<QSettings>(filePath(), QSettings::IniFormat);
    QVariant v = s.settings->value(key);
    if (v.isValid())
        return v;
    auto d = defaults().constFind(key);
    return d != defaults().constEnd() ? *d : fallback;
}

QString text(const QString& key, const QString& fallback) { return value(key, fallback).toString(); }

bool isSet(const QString& key) {
    State& s = state();
    QMutexLocker lock(&s.mutex);
    if (s.overrides.contains(key))
        return true;
    if (!s.settings)
        s.settings = std::make_unique<QSettings>(filePath(), QSettings::IniFormat);
    return s.settings->contains(key);
}

int number(const QString& key, int fallback) {
    bool ok = false;
    int n = value(key, fallback).toInt(&ok);
    return ok ? n : fallback;
}

bool flag(const QString& key, bool fallback) {
    QVariant v = value(key, fallback);
    if (v.type() == QVariant::String) {
        QString t = v.toString().trimmed().toLower();
        return t == "1" || t == "true" || t == "yes" || t == "on";
    }
    return v.toBool();
}

void reload() {
    State& s = state();
    QMutexLocker lock(&s.mutex);
    s.settings.reset();
}

void setOverride(const QString& key, const QVariant& v) {
    State& s = state();
    QMutexLocker lock(&s.mutex);
    if (v.isValid())
        s.overrides.insert(key, v);
    else
        s.overrides.remove(key);
}

} // namespace Config
} // namespace Mivu
