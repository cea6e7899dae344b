#pragma once
// One sticker fetched from the sticker service when its file is not here: for
// a received sticker message, a retried download, or the front end asking by
// path (1200) or by ids (1221). Runs once on HTTPQueueSend.
//
// The request is a raw GET (the session and the sealed parameters stay in its
// URL: no cookie, no signature). The reply is binary: bytes 12-15 hold the
// category's sticker type (signed, little-endian), the sticker file starts at
// byte 21. Types 1 and 4 are JPEG, 2 and 5 GIF, 3 and 6 PNG; any other type
// is a zip of one animated sticker (frames and "metadata"), unpacked into
// <data>/sticker/<category>/<sticker>. A reply with no file bytes is a failed
// download. A changed type is stored (database, cache) before the file is
// written.
//
// Failures report download status 3 to the message (1050) and keep the
// request URL and the sticker ids under the local id for the retry code.
#include <QString>
#include <QtGlobal>

#include "mvutils/mt.h"

class MivuStickerHandle : public mivu::mt::Message {
public:
    MivuStickerHandle(int categoryId, int stickerId, int type, const QString& note, bool statusOnSuccess,
                      qint64 localId, qint64 chatId, bool isGroup);

    // Push 1200 with the path after a success.
    void setNotifyDone(bool on) { notifyDone_ = on; }
    // Push 1221 with the ids after a success.
    void setReportIds(bool on) { reportIds_ = on; }

    void Handle() override;

    int categoryId() const { return categoryId_; }
    int stickerId() const { return stickerId_; }
    int type() const { return type_; }
    bool notifyDone() const { return notifyDone_; }
    bool reportIds() const { return reportIds_; }
    // Where the sticker was written; empty after a failure. For an animated
    // sticker the name of its (removed) archive, from which the ids still read.
    const QString& path() const { return path_; }

    // The extension a sticker type is written with.
    static QString extensionOf(int type);

private:
    void reportStatus(int status);
    void failed(const QString& url);

    int categoryId_;
    int stickerId_;
    int type_;
    QString note_;
    QString path_;
    bool statusOnSuccess_;
    qint64 localId_;
    qint64 chatId_;
    bool isGroup_;
    bool notifyDone_ = false;
    bool reportIds_ = false;
};
