#include "QrSignIn.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

#include "core/state/Core.h"
#include "core/session/MivuWaitScan.h"
#include "core/protocol/MvProtocol.h"
#include "core/session/SignInWaits.h"

namespace {
constexpr int kQrRequestSeconds = 10;
} // namespace

bool queueQrSignIn(const QString& qrUrl) {
    MvProtocol request(-1, 0);
    request.setUrl(qrUrl);
    const int status = request.perform(kQrRequestSeconds);
    const QJsonObject data =
        QJsonDocument::fromJson(request.body()).object().value(QStringLiteral("data")).toObject();
    const QString scanUrl = data.value(QStringLiteral("scan_url")).toString();
    const QString confirmUrl = data.value(QStringLiteral("confirm_url")).toString();
    if (status != 200 || scanUrl.isEmpty() || confirmUrl.isEmpty()) {
        std::fprintf(stderr, "QR code request: status %d, %d bytes\n", status, int(request.body().size()));
        return false;
    }
    // What the window stores before it queues the scan wait.
    Core* core = Core::instance();
    core->setHttpWaitConfirm(confirmUrl);
    core->setTimeoutQrCode(data.value(QStringLiteral("confirm_timeout")).toInt(5));
    core->setRetryQrCode(data.value(QStringLiteral("confirm_rounds")).toInt(12));
    // The wait changes its address in place: it gets one of its own, whose
    // only other share (the copy it was made from) is dropped before the task
    // is queued, so that the thread checker sees the drop ordered before the
    // change (a later drop here would be unordered with it).
    auto* scan = new MivuWaitScan(QString(scanUrl.constData(), scanUrl.size()),
                                  data.value(QStringLiteral("scan_timeout")).toInt(5),
                                  data.value(QStringLiteral("scan_rounds")).toInt(12));
    WaitScanThread::instance()->PushMessage(scan);
    return true;
}
