#pragma once
// Fetches one rendition of one GIF and tells the front end.
//
// Mode 1 (list thumbnail): the file lands in a category's store folder
// (store 2: "<data>/gif/<category>/<id>_thumb.gif") or the temporary folder
// ("<data>/MivuDownloads/tmp/<id>_thumb.gif"); view event 1186 announces it,
// with an empty path when the download failed (the model records status 3
// under the thumbnail's path). A file already there is announced at once.
// The creator marks the GIF id as downloading; the job clears the mark on
// every path.
//
// Mode 2 (message GIF): the file is copied into the conversation's picture
// folder ("<data>/MivuDownloads/picture/<id>[_group]/<ms>_<localId>.gif"),
// the message's row and cache get that path, view event 1050 announces it and
// the file given to setFileDelete is removed. A received message
// (setFromConv) is announced at its conversation path without a download
// when its GIF is not found in the local store (NeedParseId). A failed
// download reports nothing: the message keeps its previous file.
//
// GIF ids become file names: an id other than letters, digits, "_" and "-"
// (at most 64) is never used in a path; such a job fails as a download would.
#include <QRunnable>
#include <QString>
#include <QtGlobal>

#include "core/core_export.h"

class MIVU_CORE_EXPORT MivuDownloadGif : public QRunnable {
public:
    static constexpr int kListThumbnail = 1;
    static constexpr int kMessageGif = 2;
    static constexpr int kStoreCategory = 2;
    static constexpr int kStoreTemporary = 1;

    MivuDownloadGif(const QString& link, const QString& gifId, int mode, qint64 targetId, bool isGroup,
                    qint64 localId, int store);
    ~MivuDownloadGif() override;

    void setCateId(int categoryId, const QString& listKey);
    // Recorded with the job; the download itself does not read them.
    void setThumb(const QString& thumbLink, const QString& thumbPath);
    void setFileDelete(const QString& path);
    void setFromConv(bool fromConversation);
    void NeedParseId(bool on);

    void run() override;
    // The job on the caller's thread.
    void doDownload();

    int errorCode() const { return errorCode_; }
    // The GIF's file in its store folder ("thumb" in mode 1, "orig" otherwise);
    // empty without a usable id.
    QString storeFile() const;

private:
    void parseId();
    QString createNewPath() const;
    QString getDestChat(const QString& source) const;
    void PushEvent(const QString& path);

    QString link_;
    QString gifId_;
    QString listKey_;
    QString thumbLink_;
    QString thumbPath_;
    QString fileToDelete_;
    qint64 targetId_;
    qint64 localId_;
    int mode_;
    int store_;
    int categoryId_ = -1;
    int errorCode_ = -1;
    bool isGroup_;
    bool needParseId_ = false;
    bool fromConversation_ = false;
};
