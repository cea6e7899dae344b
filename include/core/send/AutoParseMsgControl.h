#pragma once
// Link probing: tells whether the link of a message points straight at a
// picture or a GIF, so the conversation can show the image itself.
//
// requestGetLinkInfo answers at once for a link already classified (a picture
// or GIF notifies the message; any other link does nothing). An unclassified
// link is probed once through the download service, asking for the headers and
// the image size only; messages that come while the probe runs wait for it and
// are all notified, in call order, when it ends. A picture (image/png, jpeg or
// jpg, content type in any letter case) is at most 3 MiB, a GIF at most
// 10 MiB; without a usable Content-Length the length is estimated as width x
// height x 4 bytes of the image size. A failed probe marks nothing, so a later
// message probes the link again. Classified links are kept for the process.
//
// Notifying a message (target and local id above 0): the model and the stored
// row get the sub-type (pictures 4, GIFs 2), the link, the local path and the
// size; pictures push event 1266 (one type-32 item); every notification pushes
// event 1273 (link_probe_event_st).
//
// Any thread may call it; the collections are guarded by one lock, taken for
// no longer than a look-up or an update (no event, database or service call
// runs under it). Probes are started, and their slots run, on the
// application's thread (a caller on another thread posts the start there).
#include <QMap>
#include <QObject>
#include <QSize>
#include <QStringList>

#include <functional>
#include <mutex>

#include "core/core_export.h"

namespace Mivu {
namespace Controls {

// One message waiting for the probe of its link.
struct LinkProbeItem {
    qint64 targetId = 0;
    qint64 localId = 0;
    qint64 senderId = 0;
    qint64 clientId = 0;
    bool isGroup = false;
    QString link;
};

// What a finished probe reports: the headers as text, as the service sent them.
struct LinkProbeAnswer {
    QString url;
    QSize imageSize;
    QString contentType;
    QString contentLength;
};

// The download service the probes go through.
struct LinkProbeServices {
    // Starts a download of `link` at high priority with no local file, no
    // chunks and an unknown size, asking for the image size; returns the
    // response whose downloadCompleted() / downloadFailed() signals report
    // it, or null when it could not start.
    std::function<QObject*(const QString& link)> start;
    // Reads a finished response; false when `response` is not one.
    std::function<bool(QObject* response, LinkProbeAnswer* out)> read;
};

class MIVU_CORE_EXPORT AutoParseMsgControl : public QObject {
    Q_OBJECT
public:
    static AutoParseMsgControl* instance();

    // Replaces the download service (by default the download manager); an
    // empty start logs each probe as not made (the link stays unclassified).
    static void setServices(LinkProbeServices services);
    // The engine's own download service for probes: a High request without a
    // local file that asks for the image size (defined by the engine's wiring).
    static LinkProbeServices defaultServices();

    void requestGetLinkInfo(const QString& link, qint64 targetId, bool isGroup, qint64 localId, qint64 senderId,
                            qint64 clientId);

    bool isPhotoURL(const QString& link);
    bool isGifURL(const QString& link);
    // QSize(-1, -1) when the link is not of that kind.
    QSize getPhotoSize(const QString& link);
    QSize getGifSize(const QString& link);

    static constexpr int kPhoto = 100;
    static constexpr int kGif = 200;

    // For tests: a copy of the links classified and of the probes waiting,
    // and its return over the current ones.
    struct Values {
        QMap<QString, QSize> photoLinks;
        QMap<QString, QSize> gifLinks;
        QStringList otherLinks;
        QMap<QString, QList<LinkProbeItem>> pending;
    };
    Values saveValues();
    void restoreValues(const Values& values);

public slots:
    void onRequestSuccess();
    void onRequestFailed();

private:
    AutoParseMsgControl();
    void probe(const QString& link);
    // The answer of the response that sent the running signal; false when it is none.
    bool readSender(LinkProbeAnswer* answer);
    void finish(const LinkProbeAnswer& answer);
    static void notify(const LinkProbeItem& item, int kind, const QSize& size);

    static std::mutex mLock;
    static AutoParseMsgControl* instance_;

    std::mutex lock_; // the four collections
    QMap<QString, QSize> photoLinks_;
    QMap<QString, QSize> gifLinks_;
    QStringList otherLinks_;
    QMap<QString, QList<LinkProbeItem>> pending_;
};

} // namespace Controls
} // namespace Mivu
