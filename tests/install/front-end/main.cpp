// A front end built from the installed engine alone (find_package(Mivu), or
// pkg-config): the smallest one that does a front end's duties, written from
// docs/embedding.md. It takes the arguments of the engine's headless test
// front end, so that the engine's scenario script can run it, and one step:
//   sends=<contact>  once signed in, show the contact's first message, send
//                    the contact a text, a photo, a GIF, a file and a sticker
//                    of the first category the sticker catalogue brings (its
//                    package downloaded first), with local ids from the
//                    engine, and sign out once each is delivered
// It answers the sign-in window with a QR code, runs the friend list once
// signed in (the profiles the engine asks for with event 1271 are left
// unanswered: it shows none, and the engine counts them failed). Exit code 0
// when every send was delivered and the engine signed out, 2 for bad
// arguments or a failed send, 3 when the time ran out, 4 when no QR code
// could be had.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <map>
#include <thread>

#include "cachemodel/DataRecords.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "core/commands/CommandPayloads.h"
#include "core/commands/MessageCommandPayloads.h"
#include "core/contacts/HTTPGetListFriend.h"
#include "core/engine/MivuMain.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/send/MessageStatusEvent.h"
#include "core/session/MivuWaitScan.h"
#include "core/session/SignInWaits.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/stickers/StickerEvents.h"

namespace {

constexpr int kQrRequestSeconds = 10;

// The smallest GIF there is: one transparent pixel. Qt reads GIFs but does
// not write them, so the example carries its bytes.
const char kPixelGif[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x01\x00"
                         "\x00\x00\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b";

void say(const QString& line) {
    std::printf("installed front end: %s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

struct Run {
    QString qrUrl;
    qint64 contact = 0;
    int timeoutSeconds = 90;
    std::map<qint64, QString> sends; // local id -> what it is, until delivered
    bool signedIn = false;
    bool received = false;
    int stickerCategory = 0; // the first category the catalogue brought
    bool packageAsked = false;
    bool stickerSent = false;
    bool leaving = false;
    int exitCode = 3;
    std::thread qr;
    std::atomic<bool> qrFailed{false};
};

// The QR sign-in as the page gives it: ask for a code, store the
// confirmation wait's values in Core, queue the scan wait.
bool queueQrSignIn(const QString& qrUrl) {
    MvProtocol request(-1, 0);
    request.setUrl(qrUrl);
    const int status = request.perform(kQrRequestSeconds);
    const QJsonObject data =
        QJsonDocument::fromJson(request.body()).object().value(QStringLiteral("data")).toObject();
    const QString scanUrl = data.value(QStringLiteral("scan_url")).toString();
    const QString confirmUrl = data.value(QStringLiteral("confirm_url")).toString();
    if (status != 200 || scanUrl.isEmpty() || confirmUrl.isEmpty())
        return false;
    Core* core = Core::instance();
    core->setHttpWaitConfirm(confirmUrl);
    core->setTimeoutQrCode(data.value(QStringLiteral("confirm_timeout")).toInt(5));
    core->setRetryQrCode(data.value(QStringLiteral("confirm_rounds")).toInt(12));
    WaitScanThread::instance()->PushMessage(new MivuWaitScan(scanUrl, data.value(QStringLiteral("scan_timeout")).toInt(5),
                                                             data.value(QStringLiteral("scan_rounds")).toInt(12)));
    return true;
}

void leave(Run& run, int exitCode, const QString& why, int command) {
    if (run.leaving)
        return;
    run.leaving = true;
    run.exitCode = exitCode;
    say(why);
    base_event_st* payload = command == Command::SignOut ? static_cast<base_event_st*>(new logout_cmd_st(0, true))
                                                         : new int_cmd_st(exitCode);
    MivuControlEvent::instance()->PushEvent(new MivuEvent(-1, false, command, payload));
}

void send(Run& run, send_message_cmd_st* command, const QString& what) {
    if (run.leaving) { // an earlier send could not be made
        delete command;
        return;
    }
    const qint64 localId = MivuModel::instance()->getLocalId();
    command->localIds << localId;
    run.sends[localId] = what;
    say(QStringLiteral("sending contact %1 %2, local id %3").arg(run.contact).arg(what).arg(localId));
    MivuControlEvent::instance()->PushEvent(new MivuEvent(run.contact, false, Command::SendMessage, command));
}

// A path for a file the example sends (empty when the folder cannot be made).
QString workFile(const QString& name) {
    const QString folder = QDir::homePath() + QStringLiteral("/installed-front-end");
    return QDir().mkpath(folder) ? folder + QLatin1Char('/') + name : QString();
}

QString writeFile(const QString& name, const QByteArray& bytes) {
    QFile file(workFile(name));
    if (file.fileName().isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return file.fileName();
}

// A send of files: one message per path.
void sendFile(Run& run, int contentType, const QString& path, const QString& what) {
    if (path.isEmpty()) {
        leave(run, 2, QStringLiteral("cannot write ") + what, Command::Exit);
        return;
    }
    auto* command = new send_message_cmd_st;
    command->contentType = contentType;
    command->contents << path;
    command->captions << QString();
    send(run, command, what);
}

void sendTextAndFiles(Run& run) {
    auto* text = new send_message_cmd_st;
    text->contentType = ContentType::Text;
    text->text = QStringLiteral("hello from the installed front end");
    send(run, text, QStringLiteral("a text"));

    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString photo = workFile(QStringLiteral("photo.png"));
    const bool saved = !photo.isEmpty() && image.save(photo);
    sendFile(run, ContentType::Photo, saved ? photo : QString(), QStringLiteral("a photo"));
    sendFile(run, ContentType::Gif, writeFile(QStringLiteral("pixel.gif"), QByteArray(kPixelGif, sizeof kPixelGif - 1)),
             QStringLiteral("a GIF"));
    sendFile(run, ContentType::File, writeFile(QStringLiteral("notes.txt"), "notes from the installed front end\n"),
             QStringLiteral("a file"));
}

// Once the contact's message is shown and the catalogue named a category:
// download the category's package (1055 and 1056 follow).
void askStickerPackage(Run& run) {
    if (!run.received || run.stickerCategory <= 0 || run.packageAsked)
        return;
    run.packageAsked = true;
    say(QStringLiteral("downloading the package of sticker category %1").arg(run.stickerCategory));
    MivuControlEvent::instance()->PushEvent(
        new MivuEvent(-1, false, Command::DownloadStickerCategory, new int_cmd_st(run.stickerCategory)));
}

// A sticker is a file (or folder) of the unpacked package named by its
// number; the category's own pictures (icon.png, ...) are none.
void sendSticker(Run& run) {
    const QDir folder(MivuMisc::instance()->getDataDir() + QStringLiteral("/sticker/%1").arg(run.stickerCategory));
    for (const QFileInfo& entry : folder.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        bool numbered = false;
        entry.completeBaseName().toInt(&numbered);
        if (!numbered)
            continue;
        run.stickerSent = true;
        say(QStringLiteral("the sticker: %1 of category %2").arg(entry.fileName()).arg(run.stickerCategory));
        auto* sticker = new send_message_cmd_st;
        sticker->contentType = ContentType::Sticker;
        sticker->contents << entry.filePath();
        send(run, sticker, QStringLiteral("a sticker"));
        return;
    }
    leave(run, 2, QStringLiteral("no sticker in ") + folder.path(), Command::Exit);
}

// The contact's messages the model holds, read again as a window would.
void showConversation(Run& run) {
    bool moreOlder = false, moreNewer = false;
    const QList<DataMessage*> messages =
        MivuModel::instance()->getMessages(run.contact, false, true, -1, -1, &moreOlder, &moreNewer, false);
    for (const DataMessage* m : messages) // the model's own records: read, never deleted
        if (m && m->senderId == run.contact && m->type == ContentType::Text && !run.received) {
            run.received = true;
            say(QStringLiteral("received from contact %1: \"%2\"").arg(run.contact).arg(m->text));
        }
}

void onEvent(Run& run, const MivuEvent& event) {
    switch (event.getCommand()) {
    case ViewEvent::ShowSignInRemembered:
        if (run.signedIn || run.qr.joinable())
            return;
        say(QStringLiteral("asking for a QR code"));
        // The request blocks: it runs beside the application's loop.
        run.qr = std::thread([&run] { run.qrFailed = !queueQrSignIn(run.qrUrl); });
        return;
    case ViewEvent::SignedIn:
        if (run.signedIn)
            return;
        run.signedIn = true;
        say(QStringLiteral("signed in"));
        // Without the friend list no long poll starts and nothing arrives.
        QThreadPool::globalInstance()->start([] {
            HTTPGetListFriend friends;
            friends.Handle();
        });
        return;
    case ViewEvent::Preview:
        if (event.getId() == run.contact && !event.isGroup() && !run.received) {
            showConversation(run);
            if (run.received) {
                sendTextAndFiles(run);
                askStickerPackage(run);
            }
        }
        return;
    case ViewEvent::StickerCategoryStored: {
        auto* category = dynamic_cast<sticker_category_event_st*>(event.getEvent());
        if (!category)
            return;
        if (run.stickerCategory <= 0)
            run.stickerCategory = category->categoryId;
        if (category->categoryId == run.stickerCategory && category->packageReady && run.packageAsked &&
            !run.stickerSent)
            sendSticker(run);
        else
            askStickerPackage(run);
        return;
    }
    case ViewEvent::StickerPackageProgress: {
        auto* progress = dynamic_cast<sticker_progress_event_st*>(event.getEvent());
        if (progress && progress->categoryId == run.stickerCategory && progress->progress < 0)
            leave(run, 2, QStringLiteral("the sticker package was not downloaded"), Command::Exit);
        return;
    }
    case ViewEvent::Notice:
        if (auto* notice = dynamic_cast<text_event_st*>(event.getEvent()))
            say(QStringLiteral("notice %1: %2").arg(notice->code).arg(notice->text));
        return;
    case ViewEvent::MessageStatus: {
        auto* status = dynamic_cast<message_status_st*>(event.getEvent());
        if (!status || !run.sends.count(status->localId))
            return;
        const QString what = run.sends[status->localId];
        if (status->status == SendStatus::Failed) {
            leave(run, 2, what + QStringLiteral(" was not sent"), Command::Exit);
        } else if (status->status >= SendStatus::Delivered) {
            say(what + QStringLiteral(" was delivered"));
            run.sends.erase(status->localId);
            if (run.sends.empty() && run.stickerSent)
                leave(run, 0, QStringLiteral("signing out"), Command::SignOut);
        }
        return;
    }
    default:
        return;
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Run run;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& a = args.at(i);
        const QString& value = args.at(i + 1);
        if (a == QLatin1String("--qr-url"))
            run.qrUrl = value;
        else if (a == QLatin1String("--timeout"))
            run.timeoutSeconds = value.toInt();
        else if (a == QLatin1String("--steps") && value.startsWith(QLatin1String("sends=")))
            run.contact = value.mid(6).toLongLong();
    }
    if (run.qrUrl.isEmpty() || run.contact <= 0 || run.timeoutSeconds <= 0) {
        std::fprintf(stderr, "usage: %s --qr-url URL --steps sends=<contact> [--timeout seconds]\n", argv[0]);
        return 2;
    }
    MivuMain::instance(); // starts the engine
    if (MivuMain::instance()->isStartRefused()) {
        std::fprintf(stderr, "the engine did not start\n");
        return 2;
    }
    QTimer drain;
    QObject::connect(&drain, &QTimer::timeout, [&run] {
        if (run.qrFailed.exchange(false))
            leave(run, 4, QStringLiteral("no QR code from ") + run.qrUrl, Command::Exit);
        QList<MivuEvent*> events;
        MivuViewEvent::instance()->GetAllEvent(&events);
        for (MivuEvent* e : events) {
            onEvent(run, *e);
            delete e;
        }
    });
    drain.start(20);
    QTimer::singleShot(run.timeoutSeconds * 1000, [&run] { leave(run, 3, QStringLiteral("timed out"), Command::Exit); });
    app.exec(); // the engine quits the application once it has stopped
    if (run.qr.joinable())
        run.qr.join();
    if (run.leaving && run.exitCode == 0)
        say(QStringLiteral("the engine stopped, exit code %1").arg(MivuMain::instance()->errorCode()));
    return run.exitCode;
}
