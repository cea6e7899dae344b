// A front end built from the installed engine alone (find_package(Mivu)): the
// smallest one that does a front end's duties. It takes the same arguments as
// the headless front end, so that scripts/scenario can run it
// (MIVU_SCENARIO_FRONTEND), and one step:
//   picture=<contact>  send the contact a text with a picture (a local file
//                      named by the send's media record)
// It answers the sign-in window with a QR code, runs the friend list once
// signed in (the profiles the engine asks for with event 1271 are left
// unanswered: it shows none, and the engine counts them failed), waits until the
// picture's text is delivered, then leaves (command 1054). Exit code 0 when
// the text was delivered, 2 for bad arguments or a failed send, 3 when the
// time ran out, 4 when no QR code could be had.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "QrSignIn.h"
#include "cachemodel/MivuEvent.h"
#include "core/commands/CommandPayloads.h"
#include "core/commands/MessageCommandPayloads.h"
#include "core/contacts/HTTPGetListFriend.h"
#include "core/engine/MivuMain.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/send/MessageStatusEvent.h"

namespace {

void say(const QString& line) {
    std::printf("installed front end: %s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

struct Run {
    QString qrUrl;
    qint64 contact = 0;
    int timeoutSeconds = 90;
    // The send's picture record: the front end's own until the send's first status (1049).
    std::unique_ptr<media_info_st> picture;
    qint64 localId = 0;
    bool signedIn = false;
    bool leaving = false;
    int exitCode = 3;
    std::thread qr;
    std::atomic<bool> qrFailed{false};
};

void leave(Run& run, int exitCode, const QString& why) {
    if (run.leaving)
        return;
    run.leaving = true;
    run.exitCode = exitCode;
    say(why);
    MivuControlEvent::instance()->PushEvent(new MivuEvent(-1, false, Command::Exit, new int_cmd_st(0)));
}

void sendPicture(Run& run) {
    const QString folder = QDir::homePath() + QStringLiteral("/installed-front-end");
    const QString path = folder + QStringLiteral("/picture.png");
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    if (!QDir().mkpath(folder) || !image.save(path)) {
        leave(run, 2, QStringLiteral("cannot write ") + path);
        return;
    }
    run.picture = std::make_unique<media_info_st>();
    run.picture->kind = media_info_st::LocalFile;
    run.picture->localPath = path;
    run.picture->width = image.width();
    run.picture->height = image.height();
    run.localId = QDateTime::currentMSecsSinceEpoch();
    auto* send = new send_message_cmd_st;
    send->contentType = ContentType::Text;
    send->text = QStringLiteral("a picture for you");
    send->localIds << run.localId;
    send->mediaInfo = run.picture.get();
    say(QStringLiteral("sending contact %1 a text with a picture, local id %2").arg(run.contact).arg(run.localId));
    MivuControlEvent::instance()->PushEvent(new MivuEvent(run.contact, false, Command::SendMessage, send));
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
        sendPicture(run);
        return;
    case ViewEvent::MessageStatus: {
        auto* status = dynamic_cast<message_status_st*>(event.getEvent());
        if (!status || status->localId != run.localId)
            return;
        say(QStringLiteral("the text with the picture: status %1").arg(status->status));
        run.picture.reset(); // the engine copied what it needs when it took the send
        if (status->status == SendStatus::Failed)
            leave(run, 2, QStringLiteral("the text with the picture was not sent"));
        else if (status->status >= SendStatus::Delivered)
            leave(run, 0, QStringLiteral("the text with the picture was delivered"));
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
        else if (a == QLatin1String("--steps") && value.startsWith(QLatin1String("picture=")))
            run.contact = value.mid(8).toLongLong();
    }
    if (run.qrUrl.isEmpty() || run.contact <= 0 || run.timeoutSeconds <= 0) {
        std::fprintf(stderr, "usage: %s --qr-url URL --steps picture=<contact> [--timeout seconds]\n", argv[0]);
        return 2;
    }
    MivuMain::instance(); // starts the engine
    QTimer drain;
    QObject::connect(&drain, &QTimer::timeout, [&run] {
        if (run.qrFailed.exchange(false))
            leave(run, 4, QStringLiteral("no QR code from ") + run.qrUrl);
        QList<MivuEvent*> events;
        MivuViewEvent::instance()->GetAllEvent(&events);
        for (MivuEvent* e : events) {
            onEvent(run, *e);
            delete e;
        }
    });
    drain.start(20);
    QTimer::singleShot(run.timeoutSeconds * 1000, [&run] { leave(run, 3, QStringLiteral("timed out")); });
    app.exec(); // the engine quits the application once it has stopped
    if (run.qr.joinable())
        run.qr.join();
    return run.exitCode;
}
