#include "core/send/GifUpload.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "cachemodel/MvTimeUtilities.h"
#include "config/Config.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/state/Core.h"
#include "core/protocol/ServiceMap.h"
#include "core/protocol/ServiceCall.h"
#include "core/protocol/UploadForm.h"
#include "core/protocol/SendResponse.h"
#include "core/send/SendSteps.h"

using MivuCore::Request::ServiceMapManager;

namespace {
constexpr int kResizeStep = 10;
constexpr int kShrinkerTimeoutMs = 120000;

// The request of an upload: the sealed parameters in the query, the form as body.
ServiceRequest uploadRequest(const QString& path, const QString& params, const QString& key, curl_httppost* form) {
    ServiceRequest request = ServiceRequest::api(ServiceMapManager::getInstance()->getFileUrl(), path, params, key);
    request.timeoutSeconds = kGifUploadTimeoutSeconds;
    request.progressMode = 1; // abortable at exit
    request.form = form;
    // The call logs the opened answer's refusal: -1 when it is JSON without a code.
    request.innerEnvelope = true;
    request.innerMissing = InnerMissing::Document;
    return request;
}

// The opened answer of an upload, which must itself say error_code 0. Fills
// `out` and returns the failure text of an answer that could not be read
// (empty otherwise; a service code is in out->error_code).
QString readUploadAnswer(const ServiceResult& result, send_response_st* out) {
    out->error_code = -1;
    if (result.outcome == ServiceOutcome::NotSent)
        return QStringLiteral("Encrypt data fail");
    if (result.transport != 200)
        return QStringLiteral("send form data fail");
    if (result.errorCode == ServiceResult::kNoAnswer)
        return QStringLiteral("parse json fail");
    if (result.errorCode == ServiceResult::kUndecryptable)
        return QStringLiteral("Decrypt response fail");
    if (result.errorCode != 0) {
        out->error_code = result.errorCode;
        out->error_message = result.errorMessage;
        return QString();
    }
    if (result.json.IsNull())
        return result.data.isEmpty() ? QStringLiteral("Decrypt response fail") : QStringLiteral("parse json fail");
    readSendResponse(result, out);
    return QString();
}
} // namespace

int gifChunkCount(qint64 size) {
    if (size <= 0)
        return 0;
    return int(size / kGifChunkBytes + (size % kGifChunkBytes ? 1 : 0));
}

void GifJobBoard::finished() {
    {
        std::lock_guard<std::mutex> g(lock_);
        ++finished_;
    }
    changed_.notify_all();
}

void GifJobBoard::waitFor(int count) {
    std::unique_lock<std::mutex> g(lock_);
    changed_.wait(g, [&] { return finished_ >= count; });
}

MivuSendGifChunk::MivuSendGifChunk(const QByteArray& data, int chunkId, int totalChunk, qint64 totalSize,
                                   const QString& checksum, qint64 toId, bool isGroup, qint64 clientId,
                                   const QString& text, const QString& fileName)
    : data_(data), chunkId_(chunkId), totalChunk_(totalChunk), totalSize_(totalSize), toId_(toId),
      clientId_(clientId), checksum_(checksum), text_(text), fileName_(fileName), isGroup_(isGroup) {}

void MivuSendGifChunk::setThumbInfo(int width, int height, const QString& thumbUrl) {
    width_ = width;
    height_ = height;
    thumbUrl_ = thumbUrl;
}

bool MivuSendGifChunk::prepare(const QString& key) {
    const QString params = jsonStringObject({{isGroup_ ? "grid" : "toid", QString::number(toId_)},
                                                    {"clientId", QString::number(clientId_)},
                                                    {"msg", text_},
                                                    {"type", "1"},
                                                    {"fileName", fileName_},
                                                    {"totalSize", QString::number(totalSize_)},
                                                    {"checksum", checksum_},
                                                    {"totalChunk", QString::number(totalChunk_)},
                                                    {"chunkId", QString::number(chunkId_)},
                                                    {"width", QString::number(width_)},
                                                    {"height", QString::number(height_)},
                                                    {"thumb", thumbUrl_}},
                                                   true);
    form_ = std::make_unique<UploadForm>("chunkContent", fileName_.toUtf8(), data_, "application/gzip");
    if (!form_->get()) {
        errorMessage_ = QStringLiteral("create form data fail");
        return false;
    }
    request_ = uploadRequest(isGroup_ ? ApiPath::GROUP_GIF : ApiPath::MESSAGE_GIF, params, key, form_->get());
    if (key.isEmpty() || request_.sealFailed) {
        errorMessage_ = QStringLiteral("Encrypt data fail");
        return false;
    }
    return true;
}

void MivuSendGifChunk::takeResult(const ServiceResult& result) {
    send_response_st answer;
    const QString failure = readUploadAnswer(result, &answer);
    errorCode_ = answer.error_code;
    errorMessage_ = failure.isEmpty() ? answer.error_message : failure;
    msgId_ = answer.msgId;
    href_ = answer.href;
}

GifChunkResult MivuSendGifChunk::result() const {
    GifChunkResult r;
    r.chunkId = chunkId_;
    r.started = true;
    r.errorCode = errorCode_;
    r.errorMessage = errorMessage_;
    r.href = href_;
    r.msgId = msgId_;
    return r;
}

QList<GifChunkResult> sendGifChunks(const std::vector<std::unique_ptr<MivuSendGifChunk>>& chunks) {
    const QString key = Core::instance()->getKey();
    std::vector<ServiceRequest> requests;
    std::vector<MivuSendGifChunk*> sent;
    for (const auto& chunk : chunks)
        if (chunk->prepare(key)) {
            requests.push_back(chunk->request());
            sent.push_back(chunk.get());
        }
    const std::vector<ServiceResult> results = callServiceTogether(requests, key);
    for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i]->takeResult(results[i]);
    QList<GifChunkResult> out;
    for (const auto& chunk : chunks)
        out << chunk->result();
    return out;
}

QString GifThumbUploader::upload() {
    const QString params = QStringLiteral("{\"clientId\": %1}").arg(MvTimeUtilities::currentMSecsSinceEpoch());
    const QString key = Core::instance()->getKey();
    const UploadForm form("fileContent", fileName_.toUtf8(), data_, "image/png");
    if (!form.get() || key.isEmpty())
        return QString();
    const ServiceRequest request = uploadRequest(ApiPath::MESSAGE_UPTHUMB, params, key, form.get());
    if (request.sealFailed)
        return QString();
    const ServiceResult result = callService(request, key);
    send_response_st answer;
    if (!readUploadAnswer(result, &answer).isEmpty() || answer.error_code != 0)
        return QString();
    return answer.url;
}

GifChunkOutcome collectGifChunks(const QList<GifChunkResult>& results, int totalChunk) {
    GifChunkOutcome out;
    QList<const GifChunkResult*> byId;
    for (int i = 0; i < totalChunk; ++i)
        byId << nullptr;
    for (const GifChunkResult& r : results)
        if (r.chunkId >= 1 && r.chunkId <= totalChunk && !byId[r.chunkId - 1])
            byId[r.chunkId - 1] = &r;
    for (const GifChunkResult* r : byId) {
        if (!r || !r->started) {
            out.errorCode = -1;
            out.errorMessage = QStringLiteral("chunk not sent");
            return out;
        }
        if (r->errorCode != 0) {
            out.errorCode = r->errorCode;
            out.errorMessage = r->errorMessage;
            return out;
        }
        if (r->msgId > 0)
            out.msgId = r->msgId;
        if (!r->href.isEmpty())
            out.href = r->href;
    }
    out.errorCode = totalChunk > 0 && out.msgId > 0 ? 0 : -1;
    return out;
}

QSize gifResizeSize(int width, int height, int maxWidth, int maxHeight) {
    if (width <= 0 || height <= 0 || maxWidth <= 0 || maxHeight <= 0)
        return QSize();
    const float ratio = float(width) / float(height);
    // Each step takes 10 pixels off the width; the width reaches 1 after at
    // most width / 10 steps, and by then the height has fallen at least as far.
    for (qint64 k = 0;; ++k) {
        const int w = int(qMax<qint64>(1, width - kResizeStep * k));
        const int h = qMax(1, int(float(height) - float(kResizeStep * k) / ratio));
        if (w <= maxWidth && h <= maxHeight)
            return QSize(w, h);
    }
}

QString gifShrinkerProgram() {
    const QString configured = Mivu::Config::text(QStringLiteral("tools/gifsicle"));
    if (!configured.isEmpty()) {
        const QFileInfo info(configured);
        return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
    }
    return QStandardPaths::findExecutable(QStringLiteral("gifsicle"));
}

bool runGifShrinker(const QString& source, const QString& target, QSize size) {
    const QString program = gifShrinkerProgram();
    if (program.isEmpty() || !size.isValid())
        return false;
    QProcess shrinker;
    shrinker.setStandardOutputFile(QProcess::nullDevice());
    shrinker.setStandardErrorFile(QProcess::nullDevice());
    shrinker.start(program, {QStringLiteral("-O2"), QStringLiteral("--resize-method"), QStringLiteral("fast"),
                             QStringLiteral("--resize"),
                             QStringLiteral("%1x%2").arg(size.width()).arg(size.height()), QStringLiteral("-o"),
                             // Absolute paths: a file name cannot pass for an option.
                             QFileInfo(target).absoluteFilePath(), QFileInfo(source).absoluteFilePath()});
    if (!shrinker.waitForStarted() || !shrinker.waitForFinished(kShrinkerTimeoutMs)) {
        shrinker.kill();
        shrinker.waitForFinished();
        return false;
    }
    return shrinker.exitStatus() == QProcess::NormalExit && shrinker.exitCode() == 0 && QFileInfo::exists(target);
}
