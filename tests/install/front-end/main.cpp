// A front end built from the installed engine alone (find_package(Mivu), or
// pkg-config): the smallest one that does a front end's duties, written from
// docs/embedding.md. It takes the arguments of the engine's headless test
// front end, so that the engine's scenario script can run it, and one step:
//   sends=<contact>  once signed in, show the contact's first message, send
//                    the contact a text, a photo, a GIF, a file and a sticker
//                    of the first category the sticker catalogue brings (its
//                    package downloaded first), with local ids from the
//                    engine, have the contact send a burst of texts (so its
//                    history spans pages), and sign out once each send is
//                    delivered and the burst is shown
//   history=<contact> (a later run, same home) list the stored conversations
//                    at the user's set-up, reply to this session's greeting,
//                    open the contact's conversation once the reply is taken
//                    (the model then holds part of it: the greeting and the
//                    reply) and page its history to the end, each page
//                    listed newest first, delete the reply (the user's
//                    newest message) once it is delivered and listed, and
//                    sign out once the list, kept from the events, agrees
//                    with what is stored
// It answers the sign-in window with a QR code, runs the friend list once
// signed in (the profiles the engine asks for with event 1271 are left
// unanswered: it shows none, and the engine counts them failed). Exit code 0
// when every send was delivered (and the history checks held) and the engine
// signed out, 2 for bad arguments, a failed send or a failed check, 3 when the
// time ran out, 4 when no QR code could be had.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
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
#include <set>
#include <thread>

#include "cachemodel/DataRecords.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/PreviewEvent.h"
#include "core/commands/CommandPayloads.h"
#include "core/commands/MessageCommandPayloads.h"
#include "core/contacts/HTTPGetListFriend.h"
#include "core/engine/MivuMain.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/receive/HistoryEvents.h"
#include "core/send/MessageStatusEvent.h"
#include "core/session/MivuWaitScan.h"
#include "core/session/SignInWaits.h"
#include "core/state/Core.h"
#include "core/state/CoreEvents.h"
#include "core/state/MivuMisc.h"
#include "core/stickers/StickerEvents.h"
#include "mvdatabase/DbUtils.h"

namespace {

constexpr int kQrRequestSeconds = 10;
// The texts the contact sends in a burst: more than a page of history.
constexpr int kBurstTexts = 30;
// More pages than the history can hold: a page that never ends is a fault.
constexpr int kMostPages = 10;
const char kOwnText[] = "hello from the installed front end";
const char kReplyText[] = "a reply from the installed front end";

// The smallest GIF there is: one transparent pixel. Qt reads GIFs but does
// not write them, so the example carries its bytes.
const char kPixelGif[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x01\x00"
                         "\x00\x00\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b";

void say(const QString& line) {
    std::printf("installed front end: %s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// A conversation of the list, as the front end keeps it: read from the
// stored preview at the set-up, then changed by each 1041.
struct Listed {
    bool isGroup = false;
    qint64 localId = 0;
    QString text;
};

struct Run {
    QString qrUrl;
    qint64 contact = 0;
    bool history = false; // the history= step, else sends=
    int timeoutSeconds = 90;
    QElapsedTimer clock;
    std::set<int> seen; // the codes of the events that came
    // sends=: the contact's burst asked for and shown.
    bool burstAsked = false;
    bool burstShown = false;
    // history=: the list, the pages, the reply.
    bool setUp = false;
    std::map<qint64, Listed> list; // conversation id -> its last message
    int pages = 0;
    bool opened = false; // the first page was asked for
    bool historyEnded = false;
    bool greeted = false; // this session's greeting came
    qint64 replyId = 0;
    bool replyDelivered = false;
    bool replyPreviewed = false;
    bool deleteAsked = false; // the reply's deletion (1024) was pushed
    bool deletionPreviewed = false; // its 1041 moved the contact's preview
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

// A line the engine's scenario script passes on to the fake service.
void tellService(const Run& run, const QString& command) {
    std::printf("[%8.3fs] front end: to the service: %s\n", run.clock.elapsed() / 1000.0,
                command.toUtf8().constData());
    std::fflush(stdout);
}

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
    text->text = QLatin1String(kOwnText);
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

// The messages of a conversation the model holds, newest first: the model's
// own records, read and never deleted.
QList<DataMessage*> held(qint64 conversation) {
    bool moreOlder = false, moreNewer = false;
    return MivuModel::instance()->getMessages(conversation, false, true, -1, -1, &moreOlder, &moreNewer, false);
}

// sends=: once the last send is delivered and the sticker sent, the contact
// sends its burst; once the burst is shown, the run signs out.
void leaveWhenDone(Run& run) {
    if (!run.sends.empty() || !run.stickerSent)
        return;
    if (!run.burstAsked) {
        run.burstAsked = true;
        tellService(run, QStringLiteral("burst %1").arg(kBurstTexts));
    } else if (run.burstShown) {
        leave(run, 0, QStringLiteral("signing out"), Command::SignOut);
    }
}

// The contact's messages the model holds, read again as a window would.
void showConversation(Run& run) {
    int burst = 0;
    for (const DataMessage* m : held(run.contact)) {
        if (!m || m->senderId != run.contact || m->type != ContentType::Text)
            continue;
        if (!run.received) {
            run.received = true;
            say(QStringLiteral("received from contact %1: \"%2\"").arg(run.contact).arg(m->text));
            sendTextAndFiles(run);
            askStickerPackage(run);
        }
        burst += m->text.startsWith(QLatin1String("burst ")) ? 1 : 0;
    }
    if (run.burstAsked && !run.burstShown && burst >= kBurstTexts) {
        run.burstShown = true;
        say(QStringLiteral("the contact's burst of %1 texts is shown").arg(burst));
        leaveWhenDone(run);
    }
}

// ---- history=

void fail(Run& run, const QString& why) { leave(run, 2, QStringLiteral("check failed: ") + why, Command::Exit); }

// The stored conversations, listed at the user's set-up (1280) from their
// stored previews.
void listConversations(Run& run) {
    mivu::DbUtils* db = mivu::DbUtils::instance();
    for (int chatId : db->GetAllChatIds()) {
        const QStringList row = db->GetPreview(chatId);
        if (row.isEmpty())
            continue;
        Listed entry;
        entry.isGroup = row.value(6).toInt() == 1;
        entry.localId = row.value(4).toLongLong();
        entry.text = row.value(8);
        // The has-own-message flag: a group, and a conversation the user
        // wrote in (the contact's, from the earlier run), hold one.
        if ((entry.isGroup || row.value(1).toLongLong() == run.contact) && row.value(9) != QLatin1String("1"))
            return fail(run, QStringLiteral("the stored preview of conversation %1 says it holds no message of the user")
                                 .arg(row.value(1)));
        run.list[row.value(1).toLongLong()] = entry;
        say(QStringLiteral("listed conversation %1%2: \"%3\"")
                .arg(row.value(1), entry.isGroup ? QStringLiteral(" (group)") : QString(), entry.text));
    }
    if (!run.list.count(run.contact))
        fail(run, QStringLiteral("the contact's conversation is not listed"));
}

// One page of the contact's history: the newest (anchor -1), then each page
// before the oldest message the model holds.
void askPage(Run& run, qint64 anchor) {
    ++run.pages;
    auto* page = new load_more_st;
    page->flag = true; // older
    page->localId = anchor;
    MivuControlEvent::instance()->PushEvent(new MivuEvent(run.contact, false, Command::LoadMoreHistory, page));
}

// Where the model lists a message after an older one (empty when it lists
// them newest first).
QString outOfOrder(const QList<DataMessage*>& messages) {
    for (int i = 1; i < messages.size(); ++i)
        if (messages.at(i)->localId >= messages.at(i - 1)->localId)
            return QStringLiteral("the model lists message %1 after message %2, newest first")
                .arg(messages.at(i)->localId)
                .arg(messages.at(i - 1)->localId);
    return QString();
}

void pageLoaded(Run& run) {
    const QList<DataMessage*> messages = held(run.contact);
    if (messages.isEmpty())
        return fail(run, QStringLiteral("a page came (1002) and the model holds nothing"));
    say(QStringLiteral("page %1: the model holds %2 messages").arg(run.pages).arg(messages.size()));
    if (const QString wrong = outOfOrder(messages); !wrong.isEmpty())
        return fail(run, wrong);
    if (run.pages >= kMostPages)
        return fail(run, QStringLiteral("the history did not end after %1 pages").arg(kMostPages));
    askPage(run, messages.last()->localId); // newest first: the last is the oldest
}

void reply(Run& run);

void historyEnded(Run& run) {
    run.historyEnded = true;
    const QList<DataMessage*> messages = held(run.contact);
    std::set<qint64> ids;
    bool ownText = false, replyHeld = false;
    int burst = 0;
    for (const DataMessage* m : messages) {
        ids.insert(m->localId);
        replyHeld = replyHeld || m->localId == run.replyId;
        ownText = ownText || m->text == QLatin1String(kOwnText);
        burst += m->senderId == run.contact && m->text.startsWith(QLatin1String("burst ")) ? 1 : 0;
    }
    say(QStringLiteral("the history ends (1005) after %1 pages: %2 messages").arg(run.pages).arg(messages.size()));
    if (run.pages < 3)
        return fail(run, QStringLiteral("the history fit one page: nothing was paged"));
    if (int(ids.size()) != messages.size())
        return fail(run, QStringLiteral("the model holds a message twice"));
    if (!ownText || burst < kBurstTexts)
        return fail(run, QStringLiteral("the pages lack the user's text or the contact's burst (%1 of it)").arg(burst));
    if (!replyHeld || messages.first()->localId != run.replyId)
        return fail(run, QStringLiteral("the model does not list the reply as the newest message"));
    if (const QString wrong = outOfOrder(messages); !wrong.isEmpty())
        return fail(run, wrong);
}

// Once the conversations are listed and this session's greeting is in: the
// reply, which is then the conversation's newest message.
void reply(Run& run) {
    if (!run.setUp || !run.greeted || run.replyId != 0 || run.leaving)
        return;
    auto* text = new send_message_cmd_st;
    text->contentType = ContentType::Text;
    text->text = QLatin1String(kReplyText);
    const qint64 localId = MivuModel::instance()->getLocalId();
    text->localIds << localId;
    run.replyId = localId;
    say(QStringLiteral("replying, local id %1").arg(localId));
    MivuControlEvent::instance()->PushEvent(new MivuEvent(run.contact, false, Command::SendMessage, text));
}

// 1041: the list follows the conversation's preview.
void previewChanged(Run& run, const MivuEvent& event) {
    auto* preview = dynamic_cast<_preview_event*>(event.getEvent());
    if (!preview)
        return;
    const bool greeting = event.getId() == run.contact && !event.isGroup() && preview->senderId == run.contact &&
                          preview->text.startsWith(QLatin1String("Hello An, message 2"));
    run.greeted = run.greeted || greeting;
    if (!run.setUp)
        return; // the list read at the set-up holds it
    Listed& entry = run.list[event.getId()];
    entry.isGroup = event.isGroup();
    entry.localId = preview->localId;
    entry.text = preview->text;
    if (event.getId() == run.contact && !event.isGroup() && !preview->ownMessage)
        return fail(run, QStringLiteral("a preview of the contact's conversation says it holds no message of the user"));
    if (greeting)
        reply(run);
    if (preview->localId == run.replyId && run.replyId != 0) {
        if (run.deleteAsked)
            return fail(run, QStringLiteral("a preview names the deleted reply"));
        run.replyPreviewed = true;
        say(QStringLiteral("the reply is the contact's preview: \"%1\"").arg(preview->text));
    } else if (run.deleteAsked && event.getId() == run.contact && !event.isGroup()) {
        // Read the conversation again, as the event says: the model no
        // longer holds the deleted reply.
        for (const DataMessage* m : held(run.contact))
            if (m->localId == run.replyId)
                return fail(run, QStringLiteral("the model still holds the deleted reply"));
        run.deletionPreviewed = true;
        say(QStringLiteral("after the deletion the contact's preview is message %1: \"%2\"")
                .arg(preview->localId)
                .arg(preview->text));
    }
}

// Where the list, kept from the events, names another message than a stored
// preview does (empty when it agrees with every one).
QString listDisagreement(const Run& run) {
    mivu::DbUtils* db = mivu::DbUtils::instance();
    for (int chatId : db->GetAllChatIds()) {
        const QStringList row = db->GetPreview(chatId);
        if (row.isEmpty())
            continue;
        const qint64 conversation = row.value(1).toLongLong();
        const auto it = run.list.find(conversation);
        const QString listed = it == run.list.end() ? QStringLiteral("nothing")
                                                    : QStringLiteral("message %1").arg(it->second.localId);
        if (it == run.list.end() || it->second.localId != row.value(4).toLongLong())
            return QStringLiteral("the list names %1 for conversation %2, its stored preview message %3")
                .arg(listed)
                .arg(conversation)
                .arg(row.value(4));
    }
    return QString();
}

// The user's newest message, the reply, is deleted: the stored preview moves
// to the newest message left, and the command asks for it as 1041. The
// deletion is this machine's alone: the service, which keeps the message, is
// told for the scenario's check of the stores.
void deleteReply(Run& run) {
    constexpr int kServerId = 4; // DbUtils::GetChatMessageWithLocalId's column of the server id
    run.deleteAsked = true;
    say(QStringLiteral("deleting the reply, local id %1").arg(run.replyId));
    tellService(run, QStringLiteral("removed ") +
                         mivu::DbUtils::instance()->GetChatMessageWithLocalId(run.replyId).value(kServerId));
    MivuControlEvent::instance()->PushEvent(
        new MivuEvent(run.contact, false, Command::DeleteMessage, new delete_msg_cmd_st(run.replyId, true)));
}

// Once the reply is delivered and shown in the list, and again once its
// deletion moved the preview: every listed conversation names the message
// its stored preview names. A preview stored just now has its 1041 still to
// come: looked at again at the next drain.
void checkList(Run& run) {
    if (!run.history || run.leaving || !run.historyEnded || !run.replyDelivered || !run.replyPreviewed ||
        (run.deleteAsked && !run.deletionPreviewed))
        return;
    if (!listDisagreement(run).isEmpty())
        return;
    if (!run.deleteAsked) {
        say(QStringLiteral("the list agrees with the stored previews after the reply"));
        return deleteReply(run);
    }
    for (int code : {ViewEvent::ShowSignInRemembered, ViewEvent::SignedIn, ViewEvent::UserSetUp, ViewEvent::UnreadCount,
                     ViewEvent::HistoryPageLoaded, ViewEvent::NoMoreHistory, ViewEvent::Preview, ViewEvent::MessageStatus})
        if (!run.seen.count(code))
            return fail(run, QStringLiteral("no event %1 came").arg(code));
    say(QStringLiteral("the list agrees with the stored previews after the deletion"));
    leave(run, 0, QStringLiteral("signing out"), Command::SignOut);
}

void onEvent(Run& run, const MivuEvent& event) {
    run.seen.insert(event.getCommand());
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
    case ViewEvent::UserSetUp:
        if (!run.history || run.setUp)
            return;
        run.setUp = true;
        listConversations(run);
        reply(run); // when the greeting came first
        return;
    case ViewEvent::UnreadCount:
        if (auto* unread = dynamic_cast<unread_count_st*>(event.getEvent()); unread && run.history) {
            if (!run.setUp)
                return fail(run, QStringLiteral("an unread count came before the set-up (1280)"));
            say(QStringLiteral("conversation %1 has %2 unread").arg(event.getId()).arg(unread->count));
        }
        return;
    case ViewEvent::HistoryPageLoaded:
        // Before it is opened, a page of the conversation is the engine's
        // own (the greeting reached a conversation the model held nothing
        // of): nothing to page yet.
        if (run.history && run.opened && event.getId() == run.contact && !run.historyEnded && !run.leaving)
            pageLoaded(run);
        return;
    case ViewEvent::NoMoreHistory:
        if (run.history && event.getId() == run.contact && !run.historyEnded && !run.leaving)
            historyEnded(run);
        return;
    case ViewEvent::Preview:
        if (run.history) {
            previewChanged(run, event);
            return;
        }
        if (event.getId() == run.contact && !event.isGroup())
            showConversation(run);
        return;
    case ViewEvent::StickerCategoryStored: {
        if (run.history)
            return;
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
        if (status && run.history && status->localId == run.replyId) {
            if (status->status == SendStatus::Failed)
                return fail(run, QStringLiteral("the reply was not sent"));
            // The reply is taken: the model holds the greeting and the reply
            // of the conversation; it is opened now, as the page says.
            if (!run.opened) {
                run.opened = true;
                askPage(run, -1);
            }
            run.replyDelivered = run.replyDelivered || status->status >= SendStatus::Delivered;
            return;
        }
        if (!status || !run.sends.count(status->localId))
            return;
        const QString what = run.sends[status->localId];
        if (status->status == SendStatus::Failed) {
            leave(run, 2, what + QStringLiteral(" was not sent"), Command::Exit);
        } else if (status->status >= SendStatus::Delivered) {
            say(what + QStringLiteral(" was delivered"));
            run.sends.erase(status->localId);
            leaveWhenDone(run);
        }
        return;
    }
    default:
        if (!run.history && event.getCommand() == ViewEvent::UserUpdated && event.getId() == run.contact)
            showConversation(run);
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
        else if (a == QLatin1String("--steps") && value.startsWith(QLatin1String("history="))) {
            run.contact = value.mid(8).toLongLong();
            run.history = true;
        }
    }
    run.clock.start();
    if (run.qrUrl.isEmpty() || run.contact <= 0 || run.timeoutSeconds <= 0) {
        std::fprintf(stderr, "usage: %s --qr-url URL --steps sends=<contact>|history=<contact> [--timeout seconds]\n",
                     argv[0]);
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
        checkList(run);
    });
    drain.start(20);
    QTimer::singleShot(run.timeoutSeconds * 1000, [&run] {
        // What a history run still waited for, when it was the list.
        const QString waited = run.history && run.replyPreviewed ? listDisagreement(run) : QString();
        leave(run, 3, waited.isEmpty() ? QStringLiteral("timed out") : QStringLiteral("timed out: ") + waited,
              Command::Exit);
    });
    app.exec(); // the engine quits the application once it has stopped
    if (run.qr.joinable())
        run.qr.join();
    if (run.leaving && run.exitCode == 0)
        say(QStringLiteral("the engine stopped, exit code %1").arg(MivuMain::instance()->errorCode()));
    return run.exitCode;
}
