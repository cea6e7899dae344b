#pragma once
// One photo of a send (command 1018, payload type 32), run once on
// HTTPPhotoThread.
//
// Size gates, with C and R the chat-photo and resize limits in megabytes
// (Core::getMaxSizeChatPhoto / getMaxSizeResizePhoto): up to C MiB the file
// goes unchanged; above R MiB it is refused (text 859); in between it is
// shrunk. Each shrink pass resizes the ORIGINAL pixels (never the previous
// pass's output) to a size stepping down from the caps (landscape: width from
// min(w, 1920) by 40; portrait and square: height from min(h, 1200) by 30; the
// other side follows the aspect ratio), encodes, decodes, encodes again and
// writes the result to the temporary folder, until it fits in C MiB. Each
// format is encoded with its own setting: JPEG at quality 99, WebP lossy at
// quality 90 (its encoder is lossless without one, which costs many slow
// passes), PNG at compression 1. Once the exit has cut the sends off (the send
// area's stop token) no shrink starts and a running one ends at its next step,
// so the photo thread's join at exit waits for one step at most; the photo's
// row is left as it was taken, at SendStatus::Sending, as every send the exit
// cuts off before its request, and the next start shows it failed.
//
// The photo (or its shrunk form) is copied into the conversation's picture
// folder and uploaded as one multipart part "fileContent" to the file
// service. Only a real success (a server id and a link) renames that copy
// after its link; a failed send keeps its own name, so failed photos never
// share one file. A message cancelled before the task runs is skipped; one
// cancelled during the upload is neither stored nor previewed, but its status
// and list events still go out.
#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <functional>

#include "cachemodel/DataRecords.h"
#include "core/send/SendQueue.h"

class MivuMisc;

class HTTPPictureMsg : public SendTask {
public:
    HTTPPictureMsg(const QString& path, const QString& caption, qint64 targetId);
    ~HTTPPictureMsg() override;

    void setIsGroup(bool isGroup) { isGroup_ = isGroup; }
    // Also registers the id as a photo in flight until the task ends.
    void setLocalId(qint64 localId);
    // Copies the records (see copiedMentions).
    void setMentions(const QList<_mention_info_*>& mentions);
    // Upload the file where it stands, without a copy (a retried send).
    void setKeepPath(bool keep) { keepPath_ = keep; }

    // The photo at SendStatus::Sending with its caption and the file given.
    ChatMessage takenRow() override;
    void Handle() override;

    // The target size of shrink pass `pass` for an image of `cols` x `rows`
    // (the size before the pass), with the caps of the original and its ratio.
    static QSize shrinkStep(int cols, int rows, int capW, int capH, float ratio, int pass);
    // The encoder parameter pair for a file extension: JPEG quality 99 for
    // "jpg"/"jpeg" (case-sensitive), WebP quality 90 for "webp" (in any case,
    // as the encoder is chosen), else PNG compression 1.
    static QPair<int, int> encoderParams(const QString& ext);

private:
    // Returns the file to upload, or an empty text after a report.
    QString shrink(const QString& name, int chatId, qint64 chatLimit);
    void send(const QString& uploadPath, const QString& name, int chatId, qint64 clientId);
    void reportTooLarge(int chatId, qint64 clientId, int limitMb);
    void reportUnreadable(int chatId);
    // The failure report both share: the text (Notice), status Failed
    // (MessageStatus), the failed row with the photo's size metadata and the
    // given time and client message id, the file (LocalFile) and the model's
    // status.
    void report(const QString& text, int chatId, qint64 time, qint64 cliMsgId);

    QString path_;
    QString caption_;
    QByteArray response_;
    qint64 targetId_;
    int errorCode_ = -1;
    QString errorMessage_;
    QString givenPath_;
    qint64 msgId_ = -1;
    QString hdUrl_;
    QString oriUrl_;
    QString thumbUrl_;
    qint64 localId_ = 0;
    bool isGroup_ = false;
    bool keepPath_ = false;
    QString metadata_;
    QList<_mention_info_> mentions_;
};
