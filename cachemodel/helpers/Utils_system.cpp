// Disk identity, phone numbers, the daily login log and statistics hits.
#include "cachemodel/Utils.h"

#include "cachemodel/MivuModel.h"
#include "cachemodel/MivuVersion.h"
#include "cachemodel/UtilDir.h"

#include <MivuUtils/UIExecutor.h>
#include <config/Config.h>
#include <os/Disk.h>
#include <os/Phone.h>

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <exception>

namespace {

// The budget is tested before each read, so the last read may pass this limit by up to 4095 bytes.
constexpr qint64 kMaxLoginLogBytes = 1 << 20;

// Sends one hit; runs on the application's thread. The reply is dropped
// when it ends (a page that does not load goes unnoticed), or by the model's
// clearWebView when it is still running then.
void loadStatisticsPage(const QString& url) {
    // The guarded pointer turns null when the application object deletes its child, so a later
    // call creates a new manager instead of using a dead one. Nothing locks it, which is why the
    // calls must stay on one thread.
    static QPointer<QNetworkAccessManager> manager;
    if (!manager)
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    QNetworkReply* reply = manager->get(QNetworkRequest(QUrl(url)));
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    MivuModel::instance()->keepStatisticsRequest(reply);
}

// The URL is built on the calling thread and captured by value, so the queued work doesn't depend
// on the caller's strings.
void sendHit(const QString& category, const QString& action, const QString& label) {
    const QString url = Utils::statisticsUrl(category, action, label);
    Mivu::Utility::UIExecutor::invoke([url] { loadStatisticsPage(url); });
}

} // namespace

QString Utils::getDiskInfo() {
    return QString::fromLatin1(QByteArray::fromStdString(Mivu::Os::systemDiskIdentity()));
}

// The three outputs are overwritten even when the result is false, so check the result before
// using them.
bool Utils::parsePhoneNumber(QString number, QString& countryCode, QString& nationalNumber, QString& region) {
    std::string code, national, area;
    const bool ok = Mivu::Os::parsePhoneNumber(number.toStdString(), code, national, area);
    countryCode = QString::fromStdString(code);
    nationalNumber = QString::fromStdString(national);
    region = QString::fromStdString(area);
    return ok;
}

// Reloads the model's list from the file. Each early exit and a caught exception clear that list,
// so entries of an earlier day don't linger.
QStringList Utils::getLoginLog() {
    MivuModel* model = MivuModel::instance();
    try {
        const QString path = UtilDir::getHomeDir() + QStringLiteral("/loginLog");
        const QFileInfo info(path);
        // Calendar days are compared, not hours: a file last written at 23:59 is stale a minute
        // later and gets deleted.
        if (!info.exists() || info.lastModified().date() < QDate::currentDate()) {
            model->clearLoginLogList();
            QFile::remove(path);
            return QStringList();
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            model->clearLoginLogList();
            return QStringList();
        }
        QStringList lines;
        qint64 budget = kMaxLoginLogBytes; // the keys of one day are short
        while (budget > 0 && !file.atEnd()) {
            // A line longer than the limit arrives in pieces, and each piece is then handled as a
            // line of its own.
            const QByteArray raw = file.readLine(4096);
            budget -= raw.size();
            QString line = QString::fromLocal8Bit(raw);
            // The loop takes off both characters of a "\r\n" ending.
            while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
                line.chop(1);
            if (!lines.contains(line))
                lines.append(line);
        }
        model->setLoginLogList(lines);
        return lines;
    } catch (const std::exception&) {
        model->clearLoginLogList();
        return QStringList();
    }
}

void Utils::writeLoginLog(QString entry) {
    MivuModel::instance()->appendLoginLogList(entry);
}

QString Utils::statisticsUrl(const QString& category, const QString& action, const QString& label) {
    // Encoding each value first keeps its own "&" or "=" from splitting the query: "a&b" becomes
    // "a%26b".
    const auto enc = [](const QString& v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
    QUrl url(Mivu::Config::value(QStringLiteral("services/statistics_page")).toString());
    // The three values go in with one arg call, which doesn't rescan inserted text. In chained
    // calls the "%26" of an encoded value could be taken for a place marker. Strict mode keeps the
    // existing escapes as they are.
    url.setQuery(QStringLiteral("category=%1&action=%2&label=%3").arg(enc(category), enc(action), enc(label)),
                 QUrl::StrictMode);
    return url.toString(QUrl::FullyEncoded);
}

// The key is category plus action without the label, so a second call that differs only in its
// label sends nothing while the key is listed. An empty label is replaced by the version text.
void Utils::submitToGA(QString category, QString action, QString label) {
    try {
        // The test and the append are one step: two threads with one key send one hit.
        if (!MivuModel::instance()->tryAppendLoginLogList(category + action))
            return;
        sendHit(category, action, label.isEmpty() ? Mivu::MivuVersion::getAboutVersion() : label);
    } catch (const std::exception&) {
    }
}

// Unlike submitToGA, this neither consults nor extends the login log, so repeated calls each send
// a hit.
void Utils::submitToGA_v2(QString category, QString action, QWidget* /*widget*/) {
    try {
        sendHit(category, action, Mivu::MivuVersion::getAboutVersion());
    } catch (const std::exception&) {
    }
}
