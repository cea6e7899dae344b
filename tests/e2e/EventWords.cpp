/*
 * Turns each event the engine gives the front end into one line of plain English for a log.
 * describe() writes the event's code and conversation id, and words() adds the sentence by reading
 * the payload that belongs to the code, with plainName() for codes that need none. People, groups
 * and messages are named from the live models first and from the database after them, so names
 * from an earlier run serve until this run's lists arrive. Two flags kept between calls,
 * friendListDone_ and userSetUp_, change what a later event is said to mean, so events have to be
 * described in the order they came.
 */
#include "EventWords.h"

#include <QStringList>

#include "cachemodel/EventPayloads.h"
#include "cachemodel/GiphyRecords.h"
#include "core/state/Core.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/PreviewEvent.h"
#include "core/calls/CallCommand.h"
#include "core/receive/ControlEvents.h"
#include "core/state/CoreEvents.h"
#include "core/stickers/GifEvents.h"
#include "core/contacts/GroupEvents.h"
#include "core/receive/HistoryEvents.h"
#include "core/session/LoginEvents.h"
#include "core/state/MivuMisc.h"
#include "core/contacts/ProfileControl.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/stickers/StickerEvents.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/Records.h"
#include "core/state/CoreEvents.h"
#include "core/send/MessageStatusEvent.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/Records.h"

namespace {


// What a notice's code says (codes the front end knows by heart).
QString noticeText(int code) {
    switch (code) {
    case NoticeCode::FriendListFailed: return QStringLiteral("the friend list could not be loaded");
    case NoticeCode::FriendListFailedQuiet: return QStringLiteral("the friend list could not be loaded (not shown)");
    case NoticeCode::NetworkDown: return QStringLiteral("the network is down");
    case NoticeCode::NetworkBack: return QStringLiteral("the network is back");
    case NoticeCode::ServerText: return QStringLiteral("a message for the user");
    // A code without a sentence of its own is printed as its number, so the line still tells which
    // text was meant. A notice that carries its own text has code -1 and is quoted by words()
    // without coming here.
    default: return QStringLiteral("a text the front end has for code %1").arg(code);
    }
}

// What a message status means.
QString statusText(int status) {
    switch (status) {
    case SendStatus::Failed: return QStringLiteral("not sent");
    case SendStatus::Sent: return QStringLiteral("sent");
    case SendStatus::Delivered: return QStringLiteral("delivered");
    case SendStatus::Seen: return QStringLiteral("seen");
    case SendStatus::Forwarded: return QStringLiteral("a file already on the service");
    // Every value not listed above reads as "sending", an unknown one included, so a status added
    // to SendStatus needs its own case here or it will look like a send still under way.
    default: return QStringLiteral("sending");
    }
}

// An empty result means plain text: the callers test for it and then show the message's own words,
// or "a message" where they have none. A type not listed gives "a message", never an empty string,
// so it is not mistaken for text.
QString kindOf(int contentType) {
    switch (contentType) {
    case ContentType::Text: return QString();
    case ContentType::Photo:
    case ContentType::Doodle: return QStringLiteral("a photo");
    case ContentType::Sticker: return QStringLiteral("a sticker");
    case ContentType::Gif:
    case ContentType::ListGif: return QStringLiteral("a GIF");
    case ContentType::File: return QStringLiteral("a file");
    case ContentType::Call: return QStringLiteral("a call");
    default: return QStringLiteral("a message");
    }
}

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

// The start of a text, enough to tell the message.
QString textStart(const QString& text) {
    // Counted in QString's 16-bit units. A text of 32 is shown whole; one of 33 is cut to its
    // first 32 and gets three dots, so it comes out 35 long.
    constexpr int kShown = 32;
    return text.size() <= kShown ? text : text.left(kShown) + QStringLiteral("...");
}

QString onOff(bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); }

// Events without a payload worth reading: their name says it all.
QString plainName(int code) {
    // Asked last, once the switch in words() has returned nothing. An empty result tells words()
    // that the code is unknown here too, and it then writes its general sentence.
    switch (code) {
    case ViewEvent::MessageAdded: return QStringLiteral("a note added to the conversation");
    case ViewEvent::GroupAdded: return QStringLiteral("group added to the list");
    case ViewEvent::FriendListDone: return QStringLiteral("friend list loaded");
    case ViewEvent::ShowSignIn: return QStringLiteral("sign-in window");
    case ViewEvent::ConversationList: return QStringLiteral("the stored conversations follow");
    case ViewEvent::WelcomeBack: return QStringLiteral("welcome back");
    case ViewEvent::SignedIn: return QStringLiteral("signed in");
    case ViewEvent::MainWindow: return QStringLiteral("main window shown");
    case ViewEvent::KickedOut: return QStringLiteral("signed out by the service");
    case ViewEvent::PopupOn: return QStringLiteral("pop-up notifications on");
    case ViewEvent::PopupOff: return QStringLiteral("pop-up notifications off");
    case ViewEvent::SignInNotRemembered: return QStringLiteral("the sign-in is not remembered");
    case ViewEvent::ReadyForMessages: return QStringLiteral("ready for messages");
    case ViewEvent::ServerInfo: return QStringLiteral("server information arrived");
    case ViewEvent::NoNetwork: return QStringLiteral("no network");
    case ViewEvent::FirstRunTips: return QStringLiteral("first-run tips");
    case ViewEvent::MostUsedStickers: return QStringLiteral("most-used stickers shown");
    case ViewEvent::StatusChoices: return QStringLiteral("status choices loaded");
    case ViewEvent::OwnStatus: return QStringLiteral("own status text loaded");
    case ViewEvent::MuteSet: return QStringLiteral("mute changed");
    case ViewEvent::GifEnabled: return QStringLiteral("GIF messages on");
    case ViewEvent::StickerLoaded: return QStringLiteral("sticker catalogue loaded");
    case ViewEvent::SignInPicture: return QStringLiteral("picture of the account signing in");
    case ViewEvent::StartUpDone: return QStringLiteral("start-up done");
    case ViewEvent::NetworkSeen: return QStringLiteral("network seen, signing in");
    case ViewEvent::ActionLogInterval: return QStringLiteral("activity report interval set");
    case ViewEvent::FetchProfiles: return QStringLiteral("the engine asks the front end for profiles");
    case ViewEvent::UserSetUp: return QStringLiteral("user set up");
    case ViewEvent::ConversationDeleted: return QStringLiteral("conversation deleted");
    case ViewEvent::LanguageLoaded: return QStringLiteral("language loaded");
    case ViewEvent::PollingSync: return QStringLiteral("messages synchronised");
    default: return QString();
    }
}

} // namespace

// The result is never empty, so it can go straight into a sentence. A caller that must word things
// differently for an unknown user asks knownUserName() instead.
QString EventWords::userName(qint64 id) {
    // A user's profile may come after the event that names the user (a send
    // pushed at the sign-in, before the friend list): said so, never by number.
    const QString name = knownUserName(id);
    return name.isEmpty() ? QStringLiteral("someone not known by name yet") : name;
}

// Gives an empty string when nobody by this id is known. The order is: the user's own name, the
// profiles held in memory, then the stored contacts. The own id is compared with both MivuMisc and
// Core because either may be the first to hold it, and the test for an id above 0 keeps an id of 0
// from matching an own id that is itself still 0.
QString EventWords::knownUserName(qint64 id) {
    // The user once set up, or the own profile just read at the sign-in.
    if (id > 0 && (id == MivuMisc::instance()->getMyId() || id == Core::instance()->getMyUserId())) {
        // The two sources are tried in turn, and "you" stands in when neither has a name yet, so
        // the user's own id is never reported as unknown.
        QString mine = MivuMisc::instance()->getMyName();
        if (mine.isEmpty())
            mine = Core::instance()->getMyDisplayName();
        return mine.isEmpty() ? QStringLiteral("you") : mine;
    }
    QString name = Mivu::Controls::ProfileControl::instance()->getName(id);
    if (name.isEmpty()) {
        // Before this run's friend list: the contact as an earlier run stored it.
        _base_contact stored;
        // The stored record is used only when GetContact() says it found one. The display name
        // goes before the user name; with both empty the name stays empty and the user counts as
        // unknown.
        if (id > 0 && mivu::DbUtils::instance()->GetContact(id, stored))
            name = stored.displayName.isEmpty() ? stored.userName : stored.displayName;
    }
    return name;
}

// Falls back to the id written as digits, which conversationName() recognises as "no name found".
// The list of groups in words() uses the result as it is, so there an unnamed group shows as its
// number.
QString EventWords::groupName(qint64 id) {
    QString name = MivuModel::instance()->getGroupName(id);
    // Before this run's group list: the group as an earlier run stored it.
    if (name.isEmpty() && id > 0)
        name = mivu::DbUtils::instance()->GetGroupName(id);
    return name.isEmpty() ? QString::number(id) : name;
}

// The flag decides where the id is looked up: users and groups have separate sources, so a wrong
// flag would name somebody else or nobody.
QString EventWords::conversationName(qint64 id, bool isGroup) {
    if (!isGroup)
        return userName(id);
    // A group's message may come before the group list that names it.
    const QString name = groupName(id);
    // Detects the digits groupName() falls back to: for group 57 without a name it returns "57",
    // which equals the id as text, and the line says the group is not known yet. Changing that
    // fallback means changing this comparison with it.
    return name == QString::number(id) ? QStringLiteral("a group not known by name yet") : QStringLiteral("the group ") + name;
}

// Shortened before it is quoted, so the three dots of a cut text stand inside the quotation marks.
QString EventWords::textName(const QString& text) { return quoted(textStart(text)); }

// Three sources in rising order of preference: the words "a message", the name kept in sendNames_
// for this local id, and the stored row. The row wins whenever it can be read, because it holds
// what was really stored.
QString EventWords::messageName(qint64 conversation, bool isGroup, qint64 localId) const {
    // The engine stores the message when it sends it: its row says what it is.
    QString what = sendNames_.value(localId, QStringLiteral("a message"));
    mivu::DbUtils* db = mivu::DbUtils::instance();
    const QStringList where = db->GetChatMessageWithLocalId(localId); // chat id at 3
    QList<QStringList> rows;
    // Two lookups are needed: the first finds the chat the local id belongs to, the second reads
    // the message within that chat. The size test guards the access at index 3, and the row is
    // accepted only when its own local id is the one asked for, so a neighbouring message can't
    // lend its text to this one.
    if (where.size() > 3 && db->GetChatMessage(where.at(3).toInt(), 1, localId, true, rows, true) && !rows.isEmpty() &&
        rows.first().value(MessageColumn::LocalId).toLongLong() == localId) {
        const QStringList& row = rows.first();
        const QString kind = kindOf(row.value(MessageColumn::ContentType).toInt());
        // A text is named by its quoted start, anything else by its kind: a photo gives "a photo",
        // whatever its body holds.
        what = kind.isEmpty() ? textName(row.value(MessageColumn::Body)) : kind;
    }
    // Both values go into one arg() call, which fills the places in a single pass. With two calls
    // in a row, a message containing "%2" would have the conversation's name put into its text.
    return QStringLiteral("%1 to %2").arg(what, conversationName(conversation, isGroup));
}

QString EventWords::stickerCategoryName(qint64 categoryId) {
    // The reference may be null for a category not loaded, and its text may be empty; both give
    // the number, so category 12 reads "number 12".
    const StickerCatRef category = MivuModel::instance()->getStickerId(int(categoryId));
    return category && !category->text2.isEmpty() ? quoted(category->text2)
                                                  : QStringLiteral("number %1").arg(categoryId);
}

// The only place where the two flags change. It builds the fixed front part first: for command
// 1011 and group 57 that is "1011 conv 57 (group) | ", followed by the sentence.
QString EventWords::describe(const MivuEvent& event) {
    const QString line = QStringLiteral("%1 conv %2%3 | ")
                             .arg(event.getCommand())
                             .arg(event.getId())
                             .arg(event.isGroup() ? QStringLiteral(" (group)") : QString());
    // The sentence has to be made before the flags change. A 1039 that follows a 1031 is worded
    // while friendListDone_ is still true and reads "friend list ready"; only then is the flag
    // cleared, so another 1039 without a new 1031 reads "no conversation stored yet". Clearing it
    // first would give both the second wording.
    const QString said = words(event);
    // Events of other threads (a friend's 1011, the close friends' 1181, the
    // first messages) may come between the list's 1031 and its 1039: the
    // first 1039 after a 1031 is the list's, whatever came between.
    if (event.getCommand() == ViewEvent::FriendListDone)
        friendListDone_ = true;
    else if (event.getCommand() == ViewEvent::NoConversations)
        friendListDone_ = false;
    // Set after this event has been worded, and it changes how the own profile's later events
    // read.
    if (event.getCommand() == ViewEvent::UserSetUp)
        userSetUp_ = true;
    return line + said;
}

// One number carries two things: from 0 up it is a percentage, below 0 it is a state from
// FileStatus. A status of 40 for "a.pdf" gives: file progress: "a.pdf" 40%.
QString EventWords::fileProgress(qint64 localId, int status) {
    const QString name = fileNames_.value(localId);
    const QString file = name.isEmpty() ? QStringLiteral("a file not known by name yet") : quoted(name);
    if (status >= 0)
        return QStringLiteral("file progress: %1 %2%").arg(file).arg(status);
    // Only negative values get this far. One without a case is printed as a number, so a new state
    // is still visible in the log.
    switch (status) {
    case FileStatus::Sent: return QStringLiteral("file sent: %1").arg(file);
    case FileStatus::Downloaded: return QStringLiteral("file downloaded: %1").arg(file);
    case FileStatus::UploadFailed: return QStringLiteral("file not sent: %1").arg(file);
    case FileStatus::UploadCancelled: return QStringLiteral("file upload cancelled: %1").arg(file);
    case FileStatus::Refused: return QStringLiteral("file refused (its type may not be sent): %1").arg(file);
    case FileStatus::TooLarge: return QStringLiteral("file too large to send: %1").arg(file);
    case FileStatus::Empty: return QStringLiteral("file empty, not sent: %1").arg(file);
    case FileStatus::TargetUnusable: return QStringLiteral("file cannot be saved there: %1").arg(file);
    case FileStatus::DownloadFailed: return QStringLiteral("file download failed: %1").arg(file);
    case FileStatus::DownloadCancelled: return QStringLiteral("file download cancelled: %1").arg(file);
    case FileStatus::OnService: return QStringLiteral("file on the service, not downloaded: %1").arg(file);
    default: return QStringLiteral("file %1: transfer state %2").arg(file).arg(status);
    }
}

// Each payload is checked with dynamic_cast, which gives null for a missing payload as well as for
// one of another type. Such a case mostly leaves the switch and ends in the general sentence
// below, so an unexpected payload costs detail but doesn't crash. The payload is only read here,
// not freed.
QString EventWords::words(const MivuEvent& event) {
    const int code = event.getCommand();
    const qint64 id = event.getId();
    base_event_st* p = event.getEvent();
    // Looked up before the switch for every event, also for those whose sentence doesn't use it.
    // For a name the models don't have, this means a database query per event.
    const QString who = conversationName(id, event.isGroup());
    switch (code) {
    case ViewEvent::HistoryPageLoaded:
    case ViewEvent::NoMoreHistory: {
        // Only a payload that says so makes the page "newer"; without a payload it is called
        // older.
        auto* d = dynamic_cast<page_direction_st*>(p);
        const QString which = d && !d->older ? QStringLiteral("newer") : QStringLiteral("older");
        return code == ViewEvent::NoMoreHistory ? QStringLiteral("no more %1 history with %2").arg(which, who)
                                                : QStringLiteral("a page of %1 history with %2 loaded").arg(which, who);
    }
    case ViewEvent::BecameFriend:
        return QStringLiteral("friend loaded: %1").arg(who);
    case ViewEvent::CloseFriendAdded: return QStringLiteral("close friend: %1").arg(who);
    case ViewEvent::NoLongerFriend: return QStringLiteral("no longer a friend: %1").arg(who);
    case ViewEvent::CoverChanged: return QStringLiteral("cover picture of %1 refreshed").arg(who);
    case ViewEvent::UserDeletedStateChanged:
        // One code for both: a group deleted, or a user's account closed or open again.
        return event.isGroup() ? QStringLiteral("%1 was deleted").arg(who)
                               : QStringLiteral("account of %1 closed, or open again").arg(who);
    case ViewEvent::UserUpdated: return QStringLiteral("news of %1 (a message stored or the profile refreshed)").arg(who);
    case ViewEvent::FriendListDone: return QStringLiteral("friend list loaded (each friend follows)");
    case ViewEvent::ContactRefresh: {
        // The three flags are worded in a fixed order. With true, false, true the line reads:
        // first pass on this machine, no reload asked for, refreshed by the service.
        auto* f = dynamic_cast<three_flags_event_st*>(p);
        if (!f)
            break;
        QStringList parts;
        parts << (f->first ? QStringLiteral("first pass on this machine") : QStringLiteral("a full pass"));
        parts << (f->second ? QStringLiteral("a reload asked for") : QStringLiteral("no reload asked for"));
        parts << (f->third ? QStringLiteral("refreshed by the service") : QStringLiteral("no service refresh"));
        return QStringLiteral("contact refresh: ") + parts.join(QStringLiteral(", "));
    }
    case ViewEvent::QrScanned:
        if (auto* q = dynamic_cast<qr_scan_event_st*>(p))
            return QStringLiteral("QR code scanned by %1").arg(quoted(q->userName));
        break;
    case ViewEvent::NoConversations:
        // One code, two moments: right after the friend list has loaded it
        // says the list is ready; at start-up it says no conversation is stored.
        return friendListDone_ ? QStringLiteral("friend list ready")
                               : QStringLiteral("no conversation stored yet on this machine");
    case ViewEvent::Preview:
        if (auto* v = dynamic_cast<_preview_event*>(p)) {
            // A local id of -1 marks a conversation without messages, so the other fields are not
            // read.
            if (v->localId == -1)
                return QStringLiteral("conversation preview: empty, no message left");
            // A sender of 0 counts as the user as well as the own id does. Only the user's own
            // message has a status worth telling: sender 0 with the text hi and status Sent gives:
            // you: "hi" (sent). Anyone else's shows "received", whatever status the payload holds.
            const bool mine = v->senderId == MivuMisc::instance()->getMyId() || v->senderId == 0;
            const QString kind = kindOf(v->contentType);
            // The text is quoted whole here, unlike in messageName(), which cuts it after 32.
            const QString what = kind.isEmpty() ? quoted(v->text) : kind;
            return QStringLiteral("conversation preview: %1%2 (%3)")
                .arg(mine ? QStringLiteral("you: ") : userName(v->senderId) + QStringLiteral(": "), what,
                     mine ? statusText(v->status) : QStringLiteral("received"));
        }
        break;
    case ViewEvent::SignInFailed: return QStringLiteral("QR sign-in failed");
    case ViewEvent::MessageStatus:
        if (auto* m = dynamic_cast<message_status_st*>(p))
            return QStringLiteral("message status: %1: %2")
                .arg(messageName(id, event.isGroup(), m->localId), statusText(m->status));
        break;
    case ViewEvent::Notice:
        // Code -1 says the payload brings its own text. With any other code the text is ignored
        // and the code alone picks the sentence.
        if (auto* t = dynamic_cast<text_event_st*>(p))
            return QStringLiteral("notice: ") + (t->code == -1 ? quoted(t->text) : noticeText(t->code));
        break;
    case ViewEvent::StickerPackageProgress:
        // Progress below 0 means failure; 0 is a real value and reads "0%".
        if (auto* s = dynamic_cast<sticker_progress_event_st*>(p))
            return s->progress < 0 ? QStringLiteral("sticker package of category %1 failed").arg(stickerCategoryName(s->categoryId))
                                   : QStringLiteral("sticker package progress: category %1 %2%")
                                         .arg(stickerCategoryName(s->categoryId))
                                         .arg(s->progress);
        break;
    case ViewEvent::StickerCategoryStored:
        if (auto* s = dynamic_cast<sticker_category_event_st*>(p))
            return QStringLiteral("sticker category %1 stored%2")
                .arg(stickerCategoryName(s->categoryId))
                .arg(s->packageReady ? QStringLiteral(", its package unpacked") : QStringLiteral(" with its pictures"));
        break;
    case ViewEvent::UnreadCount:
        // The conversation's whole count, not what one batch added. Someone
        // who is no friend may not be known by name yet when it comes.
        if (auto* u = dynamic_cast<unread_count_st*>(p)) {
            // The name is read once: the profile may arrive meanwhile.
            const QString known = event.isGroup() ? who : knownUserName(id);
            // For a group the name is never empty, as conversationName() has words for an unknown
            // one, so the second wording is for users only.
            const QString with = !known.isEmpty() ? QStringLiteral("the conversation with ") + known
                                                  : QStringLiteral("a conversation with someone not known by name yet");
            return QStringLiteral("unread messages in %1: %2").arg(with).arg(u->count);
        }
        break;
    case ViewEvent::FileProgress:
        // The same payload type as for a message status, but its number is read by fileProgress()
        // as a percentage or a FileStatus value, not as a SendStatus.
        if (auto* m = dynamic_cast<message_status_st*>(p))
            return fileProgress(m->localId, m->status);
        break;
    case ViewEvent::MessageList:
        if (auto* l = dynamic_cast<message_list_event_st*>(p)) {
            QStringList items;
            for (const message_item_st* item : l->items) {
                // Here a text is only called "a message", since kindOf() gives nothing for it. The
                // title and size are added when present: a file titled a.pdf with 1200 bytes
                // gives: a file "a.pdf" of 1200 bytes. A size of 0 or less is left out.
                const QString kind = kindOf(item->type);
                const QString name = item->title.isEmpty() ? QString() : QLatin1Char(' ') + quoted(item->title);
                items << (kind.isEmpty() ? QStringLiteral("a message") : kind) + name +
                             (item->fileSize > 0 ? QStringLiteral(" of %1 bytes").arg(item->fileSize) : QString());
            }
            return QStringLiteral("shown in the conversation with %1: %2").arg(who, items.join(QStringLiteral(", ")));
        }
        break;
    case ViewEvent::OnTop:
        if (auto* b = dynamic_cast<bool_event_st*>(p))
            return QStringLiteral("always on top ") + onOff(b->value);
        break;
    case ViewEvent::RecoveryResult:
        if (auto* b = dynamic_cast<bool_event_st*>(p))
            return b->value ? QStringLiteral("the database was rebuilt") : QStringLiteral("the database could not be rebuilt");
        break;
    case ViewEvent::Capture:
        if (auto* i = dynamic_cast<int_event_st*>(p))
            return QStringLiteral("screenshot capture setting: ") + onOff(i->value != 0);
        break;
    case ViewEvent::CallIncoming: return QStringLiteral("%1 is calling").arg(who);
    case ViewEvent::CallRinging: return QStringLiteral("call: %1's phone rings").arg(who);
    case ViewEvent::CallConnected: return QStringLiteral("call: %1 answered, the call is connected").arg(who);
    case ViewEvent::CallMediaRuns: return QStringLiteral("call: the voice of %1 runs").arg(who);
    case ViewEvent::CallEndedByPartner: return QStringLiteral("call: ended by %1").arg(who);
    case ViewEvent::CallHeld: return QStringLiteral("call: on hold");
    case ViewEvent::CallHoldFailed: return QStringLiteral("call: hold failed");
    case ViewEvent::CallResumed: return QStringLiteral("call: resumed");
    case ViewEvent::CallQuality:
        // Any level other than Good and Medium reads as bad, a value outside the enumeration
        // included.
        if (auto* q = dynamic_cast<call_quality_event_st*>(p))
            return QStringLiteral("call quality: ") + (q->level == call_quality_event_st::Good     ? QStringLiteral("good")
                                                       : q->level == call_quality_event_st::Medium ? QStringLiteral("medium")
                                                                                                    : QStringLiteral("bad"));
        break;
    case ViewEvent::CallFailed: return QStringLiteral("call: failed");
    case ViewEvent::CallBusy: return QStringLiteral("call: %1 is busy").arg(who);
    case ViewEvent::CallRequestFailed: return QStringLiteral("call: the service did not answer");
    case ViewEvent::SignInResult:
        if (auto* r = dynamic_cast<login_result_st*>(p))
            return r->flag ? QStringLiteral("sign-in accepted")
                           : QStringLiteral("sign-in refused by the service (its code %1)").arg(r->code);
        break;
    case ViewEvent::StatusList: return QStringLiteral("statuses of conversations");
    case ViewEvent::MuteChanged:
        // The sign carries the meaning: 0 is not muted, below 0 is muted without an end, above 0
        // is the seconds left, so 3600 reads "muted for 3600 s".
        if (auto* m = dynamic_cast<mute_event_st*>(p))
            return m->remainingSeconds == 0 ? QStringLiteral("%1 not muted").arg(who)
                   : m->remainingSeconds < 0 ? QStringLiteral("%1 muted until unmuted").arg(who)
                                             : QStringLiteral("%1 muted for %2 s").arg(who).arg(m->remainingSeconds);
        break;
    case ViewEvent::ContactActionDone:
        if (auto* c = dynamic_cast<contact_action_st*>(p)) {
            // The position of each word is the action's number, 0 to 4, so the order must not
            // change, and a word added here needs the bound 5 below raised as well. A number
            // outside the range reads "changed".
            static const char* const actions[] = {"blocked", "unblocked", "linked", "a close friend", "no longer a close friend"};
            const QString action = c->action >= 0 && c->action < 5 ? QString::fromLatin1(actions[c->action])
                                                                   : QStringLiteral("changed");
            // Result 1 is worded as something the service reports, 0 as a change just made, and
            // anything else as a failure. Action 0 with result 0 reads "is now blocked"; with
            // result 2 it reads "could not be made blocked".
            if (c->result == 1)
                return QStringLiteral("contact state: %1 is %2, says the service").arg(who, action);
            return c->result == 0 ? QStringLiteral("contact state: %1 is now %2").arg(who, action)
                                  : QStringLiteral("contact state: %1 could not be made %2").arg(who, action);
        }
        break;
    case ViewEvent::OnlineFriends:
        if (auto* ids = dynamic_cast<id_list_event_st*>(p)) {
            QStringList names;
            // Every id gets an entry, so the list is as long as the payload's even when some
            // friends have no name yet.
            for (qint64 friendId : ids->ids)
                names << userName(friendId);
            return QStringLiteral("online friends: ") + (names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", ")));
        }
        break;
    case ViewEvent::OwnStatusSet:
        // Only this exact text counts as set; any other, an empty one included, reads "not set".
        if (auto* t = dynamic_cast<text_event_st*>(p))
            return QStringLiteral("own status ") + (t->text == QLatin1String("874") ? QStringLiteral("set") : QStringLiteral("not set"));
        break;
    case ViewEvent::GifCategories:
        if (auto* g = dynamic_cast<gif_category_list_event_st*>(p)) {
            QStringList names;
            // A category may have several names; the first is shown, and the id when there is
            // none.
            for (const gif_category_st& c : g->categories)
                names << (c.names.isEmpty() ? QString::number(c.id) : c.names.first());
            return QStringLiteral("GIF categories: ") + (names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", ")));
        }
        break;
    case ViewEvent::GifRecent:
        if (auto* g = dynamic_cast<gif_recent_event_st*>(p))
            return g->thumbPaths.isEmpty() ? QStringLiteral("most-used GIFs: none yet")
                                            : QStringLiteral("most-used GIFs: %1 shown").arg(g->thumbPaths.size());
        break;
    case ViewEvent::GifThumbList:
        if (auto* g = dynamic_cast<gif_thumb_list_event_st*>(p))
            return QStringLiteral("GIF thumbnails: %1 of %2").arg(g->thumbs.size()).arg(quoted(g->keyword));
        break;
    case ViewEvent::GifDownloaded: return QStringLiteral("a GIF thumbnail downloaded");
    case ViewEvent::GifListEnd: return QStringLiteral("a page of GIFs processed");
    case ViewEvent::GifListMore:
        if (auto* g = dynamic_cast<gif_list_more_event_st*>(p))
            return g->hasMore ? QStringLiteral("more GIFs may be asked for") : QStringLiteral("no more GIFs");
        break;
    case ViewEvent::ShowGifIcon:
    case ViewEvent::ShowGif:
    case ViewEvent::StickerSuggestHint:
    case ViewEvent::StickerSuggest:
        if (auto* b = dynamic_cast<bool_event_st*>(p)) {
            // Four codes share one yes-or-no payload, so the code alone picks the subject. The
            // last wording belongs to StickerSuggestHint, the one code not tested; a fifth code
            // added to this group would need its own test.
            const QString what = code == ViewEvent::ShowGifIcon  ? QStringLiteral("GIF button")
                                 : code == ViewEvent::ShowGif    ? QStringLiteral("GIF panel")
                                 : code == ViewEvent::StickerSuggest ? QStringLiteral("sticker suggestions")
                                                                 : QStringLiteral("sticker suggestion hint");
            return what + QLatin1Char(' ') + onOff(b->value);
        }
        break;
    case ViewEvent::OwnProfileLoaded:
        // The name comes from the user id in the payload, not from the event's id. userSetUp_
        // tells the two pushes apart, which works only if the UserSetUp event was described
        // between them.
        if (auto* u = dynamic_cast<user_id_event_st*>(p)) {
            // Pushed twice in a sign-in: once the sign-in's request sets the
            // user up, then the contact refresh's full pass fetches it again.
            return userSetUp_ ? QStringLiteral("own profile refreshed by the contact refresh: %1").arg(userName(u->userId))
                              : QStringLiteral("own profile loaded at sign-in: %1").arg(userName(u->userId));
        }
        break;
    case ViewEvent::SignInWaitStopped: return QStringLiteral("the sign-in wait stopped");
    case ViewEvent::GroupList:
        if (auto* g = dynamic_cast<group_list_event_st*>(p)) {
            QStringList names;
            // The name sent with the list goes first. groupName() helps out for an empty one and
            // gives the group's number if it finds nothing.
            for (const group_info_st* info : g->groups)
                names << (info->name.isEmpty() ? groupName(info->groupId) : info->name);
            return QStringLiteral("groups: ") + (names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", ")));
        }
        break;
    case ViewEvent::MentionsMe: return QStringLiteral("you were mentioned in %1").arg(who);
    case ViewEvent::LinkChecked: return QStringLiteral("a link in a message checked");
    case ViewEvent::ShowSignInRemembered:
        // Mind the direction: a value other than 0 means that no account is remembered, 0 that one
        // is.
        if (auto* i = dynamic_cast<int_event_st*>(p))
            return i->value ? QStringLiteral("sign-in window, no account is remembered")
                            : QStringLiteral("sign-in window with the remembered account");
        break;
    case ViewEvent::RecalledQuotesUpdated: return QStringLiteral("quotes of a recalled message updated");
    case ViewEvent::MessageRecalled: return QStringLiteral("a message recalled in the conversation with %1").arg(who);
    case ViewEvent::StickerDownloaded: return QStringLiteral("a sticker is on disk");
    case ViewEvent::StickerReady: return QStringLiteral("a sticker asked for by its path is on disk");
    case ViewEvent::LocalFile:
        if (auto* f = dynamic_cast<local_file_event_st*>(p)) {
            // Keeps what follows the last slash: "pics/a.jpg" gives "a.jpg". Without a slash
            // lastIndexOf() returns -1, the start becomes 0, and the whole path is kept.
            const QString name = f->path.mid(f->path.lastIndexOf(QLatin1Char('/')) + 1);
            return QStringLiteral("a picture of a message is on disk: %1").arg(quoted(name));
        }
        return QStringLiteral("a picture of a message is on disk");
    default: break;
    }
    // Reached by codes without a case above and by cases whose payload didn't fit. UserSetUp is of
    // the first sort and gets its words from plainName(); a ContactRefresh without its flags is of
    // the second, isn't listed there, and ends with the general sentence.
    const QString name = plainName(code);
    return name.isEmpty() ? QStringLiteral("an event of the engine that this front end leaves to its windows") : name;
}
