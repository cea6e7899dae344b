#pragma once
// One GIF message (command 1018), run once on HTTPPhotoThread.
//
// Kind 48, a GIF picked from a list: its links come from the caches (list
// thumbnail, most used, temporary), its click count rises, its thumbnail is
// copied into "<data>/gif/recent/", the first frame is uploaded as the
// message's thumbnail and the links, size and thumbnail are sent in one
// request ("/api/message/gif", "/api/group/gif"); the full-size rendition
// then replaces the local file (MivuDownloadGif, mode 2). A GIF whose small
// link is known nowhere fails without a request.
//
// Kind 47, a GIF file: one larger than Core's GIF dimension is shrunk with
// the shrinker program (gifsicle, see GifUpload.h); one that still exceeds the
// size limit, or cannot be shrunk, is refused with text 875 (megabytes) or 877
// (kilobytes). The file goes up in chunks of 524,288 bytes in parallel after
// its thumbnail; it counts as sent only when every chunk was accepted and a
// message id came back. A file sent as it is is read and hashed once; its
// chunks go up from the pool while the copy into the conversation folder is
// written from the same bytes and the message is stored, in the same order of
// events and rows as a shrunk file's.
//
// Either way the message (kept at -4 since its command was taken) is stored
// as failed (-5) when it runs, then finished with one status (event 1049):
// sent (-3, or what a receipt that overtook the answer says), or failed; 119-130 show the service's text in the
// conversation and count as sent.
#include <QString>
#include <QtGlobal>
#include <memory>
#include <vector>

#include "core/protocol/ProtocolCodes.h"
#include "core/send/SendQueue.h"

class MivuSendGifChunk;

class MivuChatGif : public SendTask {
public:
    MivuChatGif(int kind, const QString& gifId, const QString& text, qint64 localId, qint64 toId, bool isGroup,
                const QString& filePath, bool announceFile);

    // The file is sent from where it is (a message sent again).
    void clearCopyToDownloadFlag() { copyToDownloadFolder_ = false; }
    bool copyToDownloadFolder() const { return copyToDownloadFolder_; }
    // The GIF at SendStatus::Sending with its text and the file given.
    ChatMessage takenRow() override;
    void Handle() override;

    int contentType() const { return kind_; }
    const QString& gifId() const { return gifId_; }
    const QString& text() const { return text_; }
    qint64 localId() const { return localId_; }
    qint64 targetId() const { return toId_; }
    bool isGroup() const { return isGroup_; }
    const QString& filePath() const { return filePath_; }
    bool announceFile() const { return announceFile_; }

    // The category of a list GIF's thumbnail path ".../gif/<category>/<file>":
    // the folder's name as a number (0 when it is not one), -1 without two "/".
    static int categoryFromPath(const QString& path);

    ~MivuChatGif() override;

private:
    struct FileRead;
    struct ChunksInFlight;
    // True when the file at filePath_ is sent as it is: within the GIF
    // dimension and the size limit.
    bool fitsAsIs() const;
    // Reads `path` whole into its chunks, hashing them as they are read,
    // while its thumbnail goes up on the pool.
    std::unique_ptr<FileRead> readFile(const QString& path) const;
    void sendListGif();
    // The chunks of a file read whole, named `fileName`, once its thumbnail has
    // gone up; none for a file that could not be read whole.
    std::vector<std::unique_ptr<MivuSendGifChunk>> makeChunks(const FileRead& read, const QString& fileName) const;
    void sendFileGif();
    // The size checks of a file that was not sent as it is, shrinking it when
    // it is too large in pixels; false when the send has failed (finished).
    bool checkFileGif();
    bool resizeGif(int width, int height);
    void reportTooLarge();
    void storeMessage(int status = SendStatus::Failed);
    void finish(int status);
    // 1050 for the file at filePath_, once for each path it takes.
    void showFile();

    QString gifId_;
    QString text_;
    QString thumbLink_;
    QString filePath_;
    QString sourcePath_;
    QString hdLink_;
    QString answerHref_;
    int kind_;
    int chatId_ = 0;
    qint64 localId_;
    qint64 toId_;
    qint64 msgId_ = -1;
    bool isGroup_;
    bool announceFile_;
    bool copyToDownloadFolder_ = true;
    bool copied_ = false;
    QString announcedPath_; // the path the last 1050 named
    std::unique_ptr<ChunksInFlight> inFlight_; // started before the message was stored
};
