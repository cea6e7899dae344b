/*
 * Takes one diagnostic file from disk to the service in a single run of Handle(): pack it, read
 * the archive into memory, wrap the bytes in a form, send them, clean up. A small table keyed by
 * kind supplies both the fallback file name and the sub-path of the URL. The steps are chained by
 * early returns, and once packing has begun each of them removes the archive made in this run, so
 * the source file is what remains for a later attempt.
 */
#include "core/session/MivuPushQOS.h"

#include <QDateTime>
#include <QFile>

#include <curl/curl.h>
#include <quazip5/JlCompress.h>

#include "cachemodel/MivuVersion.h"
#include "cachemodel/Utils.h"
#include "core/state/Core.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/ServiceCall.h"
#include "core/protocol/TransportConfigKeys.h"
#include "core/protocol/UploadForm.h"

namespace {

constexpr int kUploadTimeout = 60;
const QString kArchiveSuffix = QStringLiteral(".gz");

struct KindTexts {
    int kind;
    const char* fileName;
    const char* path;
};
constexpr KindTexts kKinds[] = {
    {MivuPushQOS::QualityLog, "MivuQOS.txt", ""},
    {MivuPushQOS::ActionLog, "ActionLog.txt", "/actionlog"},
    {MivuPushQOS::CrashReport, "crashlog.xml", "/crashlog"},
    {MivuPushQOS::CallLog, "call.txt", "/calllog"},
};
constexpr KindTexts kOtherKind = {0, "MivuLog.txt", ""};

// The lookup cannot fail: a kind missing from the table, such as 0 or 9, gets kOtherKind, so
// callers need no check of their own. The reference points into static data and stays valid.
const KindTexts& textsFor(int kind) {
    for (const KindTexts& k : kKinds)
        if (k.kind == kind)
            return k;
    return kOtherKind;
}


} // namespace

QString MivuPushQOS::defaultFileName(int kind) { return QLatin1String(textsFor(kind).fileName); }
QString MivuPushQOS::kindPath(int kind) { return QLatin1String(textsFor(kind).path); }

QString MivuPushQOS::uploadUrl() const {
    QString url = Core::instance()->getQOSUrl() + kindPath(kind_) + QLatin1Char('?') + Transport::sessionQueryKey() +
                  QLatin1Char('=') + Core::instance()->getSession() + QLatin1Char('&') + Transport::clientTypeKey() +
                  QLatin1Char('=') + QString::number(Mivu::MivuVersion::getClientType()) + QLatin1Char('&') +
                  Transport::clientVersionKey() + QLatin1Char('=') +
                  QString::number(Mivu::MivuVersion::getClientVersion());
    // Call logs alone carry these fields. For partner 5 and call 9 the URL gains
    // "&partner_id=5&call_id=9&time=" and the present Unix time in seconds. Both ids are 0 unless
    // setCallInfo() was called before the URL is built.
    if (kind_ == CallLog)
        url += QStringLiteral("&partner_id=%1&call_id=%2&time=%3")
                   .arg(partnerId_)
                   .arg(callId_)
                   .arg(QDateTime::currentSecsSinceEpoch());
    return url;
}

void MivuPushQOS::Handle() {
    if (!Utils::fileExist(path_))
        return;
    // For "/home/a/x.txt" the last slash is at 7 and "x.txt" is sent; for a bare "x.txt" the
    // result is -1 and the default name of the kind is sent instead.
    const int slash = path_.lastIndexOf(QLatin1Char('/'));
    const QString fileName = slash < 0 ? defaultFileName(kind_) : path_.mid(slash + 1);

    // A ".gz" source is the archive itself; anything else is packed beside it
    // into an archive that is removed on every path.
    const bool madeHere = !path_.endsWith(kArchiveSuffix);
    const QString archive = madeHere ? path_ + kArchiveSuffix : path_;
    // A failed packing may leave a partial archive, so it is removed here as well.
    if (madeHere && !JlCompress::compressFile(archive, path_)) {
        QFile::remove(archive);
        return;
    }
    QFile in(archive);
    if (!in.open(QIODevice::ReadOnly)) {
        if (madeHere)
            QFile::remove(archive);
        return;
    }
    const QByteArray bytes = in.readAll();
    // Closed before the removals below, because Windows does not delete a file that is still open.
    in.close();
    UploadForm form("fileContent", fileName.toUtf8(), bytes, "application/gzip");
    if (!form.get()) {
        if (madeHere)
            QFile::remove(archive);
        return;
    }

    ServiceRequest req;
    req.url = uploadUrl();
    req.label = ApiPath::SUBMIT_QOS;
    req.timeoutSeconds = kUploadTimeout;
    req.form = form.get();
    // Only HTTP 200 counts; the body is kept as it came.
    req.answer = AnswerForm::Ignored;
    const ServiceResult r = callService(req, QString());
    answer_ = QString::fromUtf8(r.body);
    if (madeHere)
        QFile::remove(archive);
    // When the source was itself a ".gz", archive and path_ name the same file, and this is the
    // one place that deletes it.
    if (r.ok())
        QFile::remove(path_);
}
