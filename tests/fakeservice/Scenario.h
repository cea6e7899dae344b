#pragma once
// The conversation the standalone program plays against a client signing in
// by QR code: the user's account with a few contacts and a group, a QR code
// that the phone scans and then confirms by itself after a moment, a contact
// whose client greets the user once signed in and reports every message of
// the user as delivered and then seen, bursts of messages on demand, and a
// network cut (every request of both hosts ends without an answer) until it
// is lifted. It serves what its login answer announces: a sticker catalogue
// of one category whose package can be downloaded, a GIF category, GIF and
// file sends, and voice calls, which the contact answers (its voice is the
// media relay's own partner); when the user sends the contact a file, the
// contact sends one back.
//
// The client asks the chat host for the QR code at "/api/login/qrcode" (no
// session; a signature only checked when present):
//   {"error_code":0,"error_message":"","data":{"scan_url","confirm_url",
//    "scan_timeout","scan_rounds","confirm_timeout","confirm_rounds"}}
// (URLs as texts, the rest numbers).
//
// Threads: one timeline thread runs the phone's scheduled steps, one runs the
// contact's client (its own long poll on the world, held at most
// kContactHoldMs). The destructor stops and joins both.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakeservice/FakeService.h"
#include "fakeservice/GifEndpoints.h"
#include "fakeservice/StickerEndpoints.h"
#include "fakeservice/VoiceCallEndpoints.h"
#include "fakeservice/Relay.h"
#include "fakeservice/SignInDesk.h"
#include "fakeservice/World.h"

namespace fakeservice {

constexpr const char* kQrCodePath = "/api/login/qrcode";

class Scenario {
public:
    static constexpr long long kUser = 1001;
    static constexpr long long kContact = 1002;
    static constexpr long long kStranger = 1005;
    static constexpr long long kGroup = 5001;
    static constexpr int kContactHoldMs = 300;

    struct Options {
        int scanDelayMs = 1500;    // from handing out a QR code to its scan
        int confirmDelayMs = 1500; // from the scan to the phone's confirmation
        int greetings = 2;         // texts the contact sends after a sign-in (plus one in the group)
        int receiptDelayMs = 300;  // from delivered to seen
        // Non-zero: the client's network is cut this long, from half a
        // second after the scan (the client waits for the confirmation then).
        int cutDuringSignInMs = 0;
        // The fake media relay's "host:port" addresses, handed out with each
        // call; empty: calls are not served.
        std::string mediaRelayRtp, mediaRelayRtcp;
        int contactFileBytes = 6 * 1024 * 1024; // the file the contact sends back
    };
    static constexpr int kStickerCategory = 601;
    static constexpr int kGifCategory = 1;

    // Seeds the accounts and the group, adds the standard endpoints, the QR
    // sign-in endpoints and the QR code endpoint to the two hosts.
    Scenario(FakeService& apiHost, FakeService& chatHost, Options options);
    ~Scenario();
    Scenario(const Scenario&) = delete;
    Scenario& operator=(const Scenario&) = delete;

    // The API base URL the client is configured with (through its relay).
    std::string apiBaseUrl() const;
    // The URL the client asks for a QR code.
    std::string qrCodeUrl() const;
    // The contact sends `count` numbered texts to the user at once.
    void burst(int count);
    // Test support (the agreement check): the user deletes every message it
    // was given so far (taken at its next sign-out or sign-in), and what the
    // service holds for the user (World::accountRecord); the user deleted its
    // own message `msgId` on its device.
    void userDeletesMessages();
    void userRemoves(long long msgId);
    // The same for a send known by its client id, taken or still to come (the
    // user deleted it while its send was on the way).
    void userRemovesSend(const std::string& cliMsgId);
    std::string userRecord() const;
    // The user's next `entries` stream entries (a burst's first texts) reach
    // the client; the later ones wait until releaseHold (a client killed
    // meanwhile is always killed in the middle of the burst).
    void holdAfter(int entries);
    void releaseHold();
    // The contact sends the user one message of `msgType` with its `content`
    // (a JSON value, docs/PROTOCOL.md); its server id.
    long long contactSends(const std::string& msgType, const std::string& contentJson);
    // The contact sends the user a file of options.contactFileBytes titled
    // `name`; not `sized`: its announced size is no number.
    void contactSendsFile(const std::string& name = "notes-from-binh.txt", bool sized = true);
    // The contact sends the user a voice clip (a `chat.voice` message, one
    // second of AMR frames) that the client keeps in its downloads folder.
    void contactSendsClip();
    // In one answer: another friend (1003) forwards the user a clip and
    // recalls the forward, and the contact sends the same clip to the group
    // (the one-to-one messages of an answer come first). The answer waits
    // until releaseHold.
    void clipForwardedAndRecalled();
    // The user's last `count` received texts are delivered again, without
    // their client ids.
    void redeliver(int count);
    // In one answer: the contact's group text of `count` characters naming
    // `count` mentions, its list-action message of `count` items, and then
    // its text "after the lists" to the user.
    void hostileLists(int count);
    // Someone who is not the user's friend (kStranger) sends `count` texts at once.
    void strangerBurst(int count);
    // The user's other device deletes message `msgId` (one-to-one), as a
    // "chat.delete" the user's engine gets; said as "event elsewhere <id>".
    void deletedElsewhere(long long msgId);
    // A group mention as a member's client sends it (routed as "webchat" with
    // the content {"message","mentionInfo"}): the contact mentions the user,
    // or (fromPhone) the user's other device mentions the contact, which the
    // user's engine gets as its own message; said as "mention from the
    // contact <id>" or "mention from the phone <id>".
    void groupMention(bool fromPhone);
    // The client's network to both hosts is cut (on) or back (off).
    void cut(bool on);
    // Every later text and photo send of the client is answered only after
    // `ms` (a send in flight for that long); 0 answers at once again.
    void stallSends(int ms);
    // The user's friend list and close friends name the user too (on), or no longer (off).
    void listUserAmongFriends(bool on);
    // What happened, one line each ("scanned", "confirmed", "greeted", "delivered <id>", "seen <id>",
    // "signed out", "burst <n>", "sent <msgType> <id>", "stranger <n>", "again <n>", "cut", "restored",
    // "received <msgType> <id>" for the user's stickers, GIFs and files,
    // "received chat.undo <id> of <recalled id>" for the user's recalls).
    void setReporter(std::function<void(const std::string&)> report);
    // The sticker catalogue, packages and single stickers the chat host serves.
    StickerShelf& stickers() { return *stickers_; }

private:
    void at(int delayMs, std::function<void()> step);
    void timeline();
    void contactClient();
    void report(const std::string& line);
    // `url` of `host` as the client reaches it: through the host's relay.
    std::string viaRelay(const FakeService& host, const std::string& url) const;
    // The sticker catalogue, the GIF service and the voice-call service.
    void serveMedia();

    FakeService& api_;
    FakeService& chat_;
    World& world_;
    Options options_;
    std::shared_ptr<SignInDesk> desk_;
    std::shared_ptr<StickerShelf> stickers_;
    std::shared_ptr<GifShelf> gifs_;
    std::shared_ptr<VoiceCallDesk> calls_;
    std::unique_ptr<Relay> apiRelay_, chatRelay_;
    Session contact_;
    Session stranger_;
    Session otherDevice_; // the user's phone, signed in when first used
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::condition_variable wake_;
    struct Step {
        long long dueMs;
        std::function<void()> run;
    };
    std::vector<Step> steps_;
    std::vector<std::string> greetedSessions_;
    long long burstSeq_ = 0;
    std::function<void(const std::string&)> report_;
    std::thread timeline_;
    std::thread contact_thread_;
};

} // namespace fakeservice
