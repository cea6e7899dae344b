/*
 * Runs a scripted service world for a client under test: a user, friends, a group and a stranger
 * on two hosts, each reached through a relay that can be cut. The constructor fills the world and
 * adds routes, then starts two threads. One, timeline(), runs the steps queued by at() when they
 * fall due; the other, contactClient(), polls as the user's contact and answers with receipts and
 * files. Fetching the QR code sets off the sign-in, which queues scan, confirmation and greetings.
 * Progress goes out as text lines through report(), and lock_ guards the steps, the reporter and
 * the setting of stop_.
 */
#include "fakeservice/Scenario.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <regex>

#include "fakeservice/Endpoints.h"
#include "fakeservice/SessionUpkeepEndpoints.h"

namespace fakeservice {
namespace {

// Steps are timed on the steady clock, so setting the wall clock neither delays nor hurries them.
long long steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A client message id as the contact's client makes one: a number, unique
// across runs of the service (the receiving client drops a repeated id).
std::string nextClientId() {
    static std::atomic<long long> seq{0};
    const long long wallMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // The millisecond leaves four digits for the counter: at 1700000000000 ms with seq 7 the id is
    // 17000000000000007. Up to 10000 ids within one millisecond stay distinct.
    return std::to_string(wallMs * 10000 + (++seq % 10000));
}

// The text value of a member of a flat JSON object ("" when absent).
std::string textMember(const std::string& object, const std::string& name) {
    // The first match wins, which finds the outer msgType because routeLocked writes it before the
    // content. The value ends at the next quote, so an escaped quote would cut it short, and name
    // goes into the pattern unescaped.
    const std::regex re("\"" + name + "\"\\s*:\\s*\"([^\"]*)\"");
    std::smatch m;
    return std::regex_search(object, m, re) ? m[1].str() : std::string();
}

// A zip archive of `entries` (name, bytes), stored without compression: the
// sticker package the catalogue's category downloads.
std::string storedZip(const std::vector<std::pair<std::string, std::string>>& entries) {
    // The CRC-32 table, built on the first call and kept; the ZIP format stores this sum for each
    // entry.
    static const std::vector<std::uint32_t> table = [] {
        std::vector<std::uint32_t> t(256);
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    auto crc32 = [](const std::string& bytes) {
        std::uint32_t c = 0xFFFFFFFFu;
        for (unsigned char b : bytes)
            c = table[(c ^ b) & 0xFF] ^ (c >> 8);
        return c ^ 0xFFFFFFFFu;
    };
    // ZIP fields are little-endian whatever the machine: 0x21 in two bytes comes out as 21 00.
    auto le = [](std::string& out, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(char((v >> (8 * i)) & 0xFF));
    };
    // Entries and their directory records are built side by side, since a record needs the offset
    // of its entry; the directory is appended once the entries are done.
    std::string out, central;
    for (const auto& e : entries) {
        const std::uint32_t crc = crc32(e.second);
        // Taken before the header is written. The local header is 30 bytes, so an entry "1.png" of
        // 14 bytes takes 30 + 5 + 14 = 49 and the next one starts at 49.
        const std::uint32_t offset = std::uint32_t(out.size());
        const std::uint32_t size = std::uint32_t(e.second.size());
        // Local header: version 2.0, no flags, stored, 1980-01-01 00:00.
        le(out, 0x04034b50u, 4), le(out, 20, 2), le(out, 0, 2), le(out, 0, 2), le(out, 0, 2), le(out, 0x21, 2);
        // The size appears twice, as compressed and uncompressed length, which are equal for
        // stored data.
        le(out, crc, 4), le(out, size, 4), le(out, size, 4), le(out, std::uint32_t(e.first.size()), 2), le(out, 0, 2);
        out += e.first + e.second;
        le(central, 0x02014b50u, 4), le(central, 20, 2), le(central, 20, 2), le(central, 0, 2), le(central, 0, 2);
        le(central, 0, 2), le(central, 0x21, 2), le(central, crc, 4), le(central, size, 4), le(central, size, 4);
        le(central, std::uint32_t(e.first.size()), 2), le(central, 0, 2), le(central, 0, 2), le(central, 0, 2);
        le(central, 0, 2), le(central, 0, 4), le(central, offset, 4);
        central += e.first;
    }
    // Must be read before central is appended, as the end record gives the directory's start.
    const std::uint32_t centralAt = std::uint32_t(out.size());
    out += central;
    // The end record gives the entry count twice, for this disk and for the whole archive, then
    // the directory's length and start.
    le(out, 0x06054b50u, 4), le(out, 0, 2), le(out, 0, 2), le(out, std::uint32_t(entries.size()), 2);
    le(out, std::uint32_t(entries.size()), 2), le(out, std::uint32_t(central.size()), 4), le(out, centralAt, 4);
    le(out, 0, 2);
    return out;
}

// The value of a member of a flat JSON object whose value is a number or a decimal text.
long long member(const std::string& object, const std::string& name) {
    // The optional quote accepts both 5 and "5". A missing member gives 0, the same as a real 0,
    // and a number beyond long long makes stoll throw.
    const std::regex re("\"" + name + "\"\\s*:\\s*\"?(-?[0-9]+)");
    std::smatch m;
    return std::regex_search(object, m, re) ? std::stoll(m[1].str()) : 0;
}

} // namespace

// Order matters: the relays are made before the first viaRelay(), which reads them, and the
// threads start last, because contactClient() uses contact_ at once.
Scenario::Scenario(FakeService& apiHost, FakeService& chatHost, Options options)
    : api_(apiHost), chat_(chatHost), world_(apiHost.world()), options_(options) {
    // Open accounts have a user name: only a closed one is served without.
    world_.addAccount({kUser, "An Nguyen", "84901000001", "", {kContact, 1003, 1004}, {kGroup}, "an.nguyen"});
    world_.addAccount({kContact, "Binh Tran", "84901000002", "", {kUser, 1003}, {kGroup}, "binh.tran"});
    world_.addAccount({1003, "Chi Le", "84901000003", "", {kUser, kContact}, {kGroup}, "chi.le"});
    world_.addAccount({1004, "Dung Pham", "84901000004", "", {kUser}, {}, "dung.pham"});
    // Someone the user has never befriended.
    world_.addAccount({kStranger, "Em Vo", "84901000005", "", {}, {}, "em.vo"});
    world_.addGroup({kGroup, "Team", {kUser, kContact, 1003}});
    // The user's friends, the contact among them a close friend.
    world_.addFriends(kUser, {kContact, 1003, 1004});
    world_.addCloseFriends(kUser, {kContact});
    addStandardEndpoints(api_, chat_);
    // Sign-out as the standard endpoint answers it, and said.
    api_.route("/api/login/logOut", Rule(), [this](const Call& call) {
        world_.revoke(call.session.key);
        report("signed out");
        return Reply{200, FakeService::envelope(0, "", "\"\"")};
    });
    apiRelay_ = std::make_unique<Relay>(api_.port());
    chatRelay_ = std::make_unique<Relay>(chat_.port());
    for (const char* name : {"chat", "group", "file", "friend", "profile", "sticker", "media_store", "voice_call"})
        world_.setServiceUrl(name, viaRelay(chat_, chat_.baseUrl()));
    world_.setPollServers({viaRelay(chat_, chat_.baseUrl() + "/lp/message")},
                          {viaRelay(chat_, chat_.baseUrl() + "/lp/control")});
    serveMedia();
    desk_ = std::make_shared<SignInDesk>(world_);
    addSignInRequestEndpoints(api_, chat_, desk_);
    contact_ = world_.login(kContact, "phone");
    stranger_ = world_.login(kStranger, "phone");

    Rule open;
    open.session = SessionFrom::None;
    open.signing = Signing::IfPresent;
    chat_.route(kQrCodePath, open, [this](const Call&) {
        // Each fetch of this URL opens a new code and confirmation and queues a whole sign-in of
        // its own. qr and confirmation are captured by value, as the steps can run after this
        // handler has returned.
        const std::string qr = desk_->openQrCode();
        const std::string confirmation = world_.openConfirmation(kUser);
        const std::string scanUrl = viaRelay(chat_, desk_->scanUrl(chat_, qr));
        const std::string confirmUrl = viaRelay(chat_, confirmationUrl(chat_, confirmation));
        // The phone scans, then confirms, each after a moment.
        at(options_.scanDelayMs, [this, qr] {
            desk_->scan(qr, kUser);
            report("scanned");
        });
        if (options_.cutDuringSignInMs > 0) {
            // The cut begins half a second after the scan: with a scan delay of 1000 and a cut of
            // 2000 it lasts from 1500 to 3500. The confirmation keeps its own time and can fall
            // inside it.
            at(options_.scanDelayMs + 500, [this] { cut(true); });
            at(options_.scanDelayMs + 500 + options_.cutDuringSignInMs, [this] { cut(false); });
        }
        at(options_.scanDelayMs + options_.confirmDelayMs, [this, confirmation] {
            world_.confirm(confirmation);
            report("confirmed");
            // The contact greets the new session once it is there.
            at(500, [this] {
                for (int i = 1; i <= options_.greetings; ++i)
                    world_.route(contact_, kUser, false, "webchat",
                                 jsonText("Hello An, message " + std::to_string(i) + " from Binh"),
                                 nextClientId());
                world_.route(contact_, kGroup, true, "webchat", jsonText("Hello team, Binh here"), nextClientId());
                report("greeted");
            });
        });
        return Reply{200, FakeService::envelope(0, "",
                                                "{\"scan_url\":" + jsonText(scanUrl) +
                                                    ",\"confirm_url\":" + jsonText(confirmUrl) +
                                                    ",\"scan_timeout\":5,\"scan_rounds\":12"
                                                    ",\"confirm_timeout\":5,\"confirm_rounds\":12}")};
    });
    timeline_ = std::thread([this] { timeline(); });
    contact_thread_ = std::thread([this] { contactClient(); });
}

Scenario::~Scenario() {
    {
        // stop_ is set under the lock so that timeline() cannot miss it between its test and its
        // wait.
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    // timeline() waits on wake_ but the contact's poll waits inside the world, so both are woken
    // before the joins.
    world_.wake();
    timeline_.join();
    contact_thread_.join();
}

// Swaps the host's own port for its relay's and keeps scheme and path: /lp/message on port 5000
// becomes /lp/message on the relay's port 6000. url must begin with the host's baseUrl(), because
// it is cut by that length.
std::string Scenario::viaRelay(const FakeService& host, const std::string& url) const {
    const Relay& relay = &host == &api_ ? *apiRelay_ : *chatRelay_;
    const std::string base = host.baseUrl();
    const std::string scheme = base.substr(0, base.find("://"));
    return scheme + "://127.0.0.1:" + std::to_string(relay.port()) + url.substr(base.size());
}

void Scenario::serveMedia() {
    // Links in answers (uploaded files, GIF renditions, sticker pictures)
    // name the chat host's relay, as every other URL the client is given.
    const std::string chatBase = viaRelay(chat_, chat_.baseUrl());
    chat_.setPublicBaseUrl(chatBase);
    addSessionUpkeepEndpoints(chat_, UpkeepAnswers{});
    world_.setQualityReportUrl(chatBase + "/api/qos");

    // Stickers: a catalogue of one category, its package of two stickers.
    stickers_ = addStickerEndpoints(chat_);
    const std::string pics = "/pics/stickers/" + std::to_string(kStickerCategory);
    for (const char* name : {"/icon.png", "/preview.png", "/thumb.png"})
        chat_.file(pics + name, "\x89PNG picture");
    stickers_->setCatalogue({"{\"id\":" + std::to_string(kStickerCategory) +
                             ",\"name\":\"Waving cat\",\"totalImage\":2,\"iconUrl\":" +
                             jsonText(chatBase + pics + "/icon.png") + ",\"iconPreview\":" +
                             jsonText(chatBase + pics + "/preview.png") + ",\"thumbImg\":" +
                             jsonText(chatBase + pics + "/thumb.png") + ",\"group\":1}"});
    stickers_->setPackage(kStickerCategory, storedZip({{"1.png", "\x89PNG sticker 1"}, {"2.png", "\x89PNG sticker 2"}}));

    // GIFs: one category of two GIFs, and sends of GIF files up to 4 MB.
    gifs_ = std::make_shared<GifShelf>();
    GifCategory fun;
    fun.id = kGifCategory;
    fun.name = "Vui";
    fun.enName = "Fun";
    fun.type = 0;
    fun.keywords = {"fun"};
    gifs_->setCategoryList({fun});
    // One list feeds both the category and the files, so the GIFs listed are the ones given files.
    const std::vector<GifItem> items = {GifItem{"g1"}, GifItem{"g2"}};
    gifs_->setCategory(kGifCategory, items);
    addGifEndpoints(chat_, gifs_);
    addGifFiles(chat_, items);
    world_.setLoginMember("gif", "{\"max_gif_size\":4096,\"max_width\":640,\"max_height\":480,\"enable_gif\":1,"
                                 "\"enable_warning_gif\":1}");

    // Voice calls: the contact answers; its voice is the media relay's partner.
    if (!options_.mediaRelayRtp.empty()) {
        // Without a media relay address this is skipped: calls_ is not made and enable_call is not
        // switched on here.
        calls_ = std::make_shared<VoiceCallDesk>(world_);
        addVoiceCallEndpoints(chat_, calls_);
        calls_->setRelay(options_.mediaRelayRtp, options_.mediaRelayRtcp);
        calls_->scriptPartner(kContact, VoiceCallDesk::Partner{});
        world_.setLoginSwitch("enable_call", 1);
    }
}

// Sends a file of at least one byte, filled with a to z over and over, so index 27 holds b. With
// sized false the message says "unknown" where the size would be. params is JSON text inside a
// JSON string, so it is encoded twice.
void Scenario::contactSendsFile(const std::string& name, bool sized) {
    std::string bytes(std::size_t(std::max(1, options_.contactFileBytes)), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char('a' + i % 26);
    UploadedFile file;
    bool complete = false;
    // One chunk of one: the file is kept and served by every host of the world.
    if (!world_.addChunk(kContact, nextClientId(), 1, 1, name, std::move(bytes), &file, &complete) || !complete)
        return;
    const std::string content =
        "{\"title\":" + jsonText(name) + ",\"href\":" + jsonText(chat_.publicBaseUrl() + file.path) +
        ",\"params\":" +
        jsonText("{\"fileSize\":\"" + (sized ? std::to_string(file.size) : std::string("unknown")) +
                 "\",\"checksum\":\"" + file.md5 + "\"}") +
        "}";
    contactSends("share.file", content);
}

void Scenario::contactSendsClip() {
    // The AMR header, then 50 frames of 20 ms (mode 12.2 kbit/s: a header
    // byte and 31 bytes of payload each).
    std::string bytes = "#!AMR\n";
    // 50 frames of 32 bytes after the 6-byte header make 1606 bytes, one second of sound. The
    // payload repeats the frame's number, so the frames differ.
    for (int frame = 0; frame < 50; ++frame) {
        bytes += char(0x3C);
        bytes += std::string(31, char(frame));
    }
    UploadedFile file;
    bool complete = false;
    if (!world_.addChunk(kContact, nextClientId(), 1, 1, "clip.amr", std::move(bytes), &file, &complete) || !complete)
        return;
    contactSends("chat.voice", "{\"href\":" + jsonText(chat_.publicBaseUrl() + file.path) + "}");
}

// Gives the user a voice clip forwarded by a friend and taken back, and the same clip from the
// contact in the group. The hold is set before the first text, so that text uses up the one entry
// let through and the later ones queue behind it.
void Scenario::clipForwardedAndRecalled() {
    std::string bytes = "#!AMR\n";
    // Payloads are numbered from 1, unlike in contactSendsClip(), so the two clips differ in
    // content.
    for (int frame = 0; frame < 50; ++frame) {
        bytes += char(0x3C);
        bytes += std::string(31, char(frame + 1));
    }
    UploadedFile file;
    bool complete = false;
    if (!world_.addChunk(kContact, nextClientId(), 1, 1, "shared.amr", std::move(bytes), &file, &complete) ||
        !complete)
        return;
    const std::string clip = "{\"href\":" + jsonText(chat_.publicBaseUrl() + file.path) + "}";
    // The first entry reaches the client at once; the rest wait for the release.
    world_.holdStreamAfter(kUser, 1);
    contactSends("webchat", jsonText("a clip follows"));
    const Session friendSession = world_.login(1003, "phone");
    const std::string cli = nextClientId();
    const long long forward = world_.route(friendSession, kUser, false, "chat.voice", clip, cli);
    // cli is put in without quotes, which is valid JSON because nextClientId() gives digits.
    world_.route(friendSession, kUser, false, "chat.undo",
                 "{\"globalMsgId\":" + std::to_string(forward) + ",\"cliMsgId\":" + cli + "}", nextClientId());
    const long long original = world_.route(contact_, kGroup, true, "chat.voice", clip, nextClientId());
    report("clip " + std::to_string(original) + " forwarded as " + std::to_string(forward) + " and recalled");
}

std::string Scenario::apiBaseUrl() const { return viaRelay(api_, api_.baseUrl()); }

std::string Scenario::qrCodeUrl() const { return viaRelay(chat_, chat_.baseUrl() + kQrCodePath); }

void Scenario::setReporter(std::function<void(const std::string&)> report) {
    std::lock_guard<std::mutex> g(lock_);
    report_ = std::move(report);
}

void Scenario::report(const std::string& line) {
    // The reporter is copied and called without the lock, so it may itself call methods that take
    // lock_. It can be called from the timeline, the contact's thread and request handlers at the
    // same time.
    std::function<void(const std::string&)> r;
    {
        std::lock_guard<std::mutex> g(lock_);
        r = report_;
    }
    if (r)
        r(line);
}

void Scenario::userDeletesMessages() { world_.deleteAtSignOut(kUser); }

void Scenario::userRemoves(long long msgId) { world_.removedByUser(kUser, msgId); }

void Scenario::userRemovesSend(const std::string& cliMsgId) { world_.removedByUserSend(kUser, cliMsgId); }

std::string Scenario::userRecord() const { return world_.accountRecord(kUser); }


void Scenario::burst(int count) {
    // Routed at once: a backlog above one page answers in pages marked "more".
    std::vector<std::pair<std::string, std::string>> messages;
    // burstSeq_ runs on across bursts and is shared with strangerBurst(): after the text "burst 3"
    // a stranger's first text is number 4.
    for (int i = 0; i < count; ++i)
        messages.emplace_back(jsonText("burst " + std::to_string(++burstSeq_)), nextClientId());
    world_.routeAll(contact_, kUser, false, "webchat", messages);
    report("burst " + std::to_string(count));
}

// Sends long lists: a group text with count mentions, an action list with count items, and a plain
// text to follow. For count 2 the text is "xx" and the mentions cover positions 0 and 1, one
// character each, so they stay inside it.
void Scenario::hostileLists(int count) {
    std::string mentions = ",\"mentions\":[";
    std::string items = "[";
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        mentions += (i ? ",{\"uid\":" : "{\"uid\":") + std::to_string(kUser) + ",\"pos\":" + n + ",\"len\":1}";
        items += (i ? ",{\"type\":\"open\",\"title\":\"item " : "{\"type\":\"open\",\"title\":\"item ") + n +
                 "\",\"description\":\"\",\"href\":\"\",\"thumb\":\"\"}";
    }
    mentions += "]";
    items += "]";
    // The ids come back in the order of the messages, so indexes 0 to 2 are the mentions, the list
    // and the closing text; a value of 0 means refused.
    const std::vector<long long> ids = world_.routeTogether({
        {contact_, kGroup, true, "webchat", jsonText(std::string(size_t(std::max(0, count)), 'x')), nextClientId(),
         mentions},
        {contact_, kUser, false, "chat.list.action", items, nextClientId()},
        {contact_, kUser, false, "webchat", jsonText("after the lists"), nextClientId()},
    });
    report("lists " + std::to_string(count) + ": " + std::to_string(ids.at(0)) + " " + std::to_string(ids.at(1)) +
           " " + std::to_string(ids.at(2)));
}

void Scenario::redeliver(int count) {
    report("again " + std::to_string(world_.redeliver(kUser, count)));
}

void Scenario::holdAfter(int entries) {
    world_.holdStreamAfter(kUser, entries);
    report("holding after " + std::to_string(entries));
}

void Scenario::releaseHold() {
    world_.releaseStream(kUser);
    report("released");
}

long long Scenario::contactSends(const std::string& msgType, const std::string& contentJson) {
    const long long msgId = world_.route(contact_, kUser, false, msgType, contentJson, nextClientId());
    report("sent " + msgType + " " + std::to_string(msgId));
    return msgId;
}

void Scenario::strangerBurst(int count) {
    std::vector<std::pair<std::string, std::string>> messages;
    for (int i = 0; i < count; ++i)
        messages.emplace_back(jsonText("from a stranger " + std::to_string(++burstSeq_)), nextClientId());
    world_.routeAll(stranger_, kUser, false, "webchat", messages);
    report("stranger " + std::to_string(count));
}

void Scenario::deletedElsewhere(long long msgId) {
    // The user's second device signs in on first need and is then reused, here and in
    // groupMention().
    if (otherDevice_.key.empty())
        otherDevice_ = world_.login(kUser, "phone");
    report((world_.deleteOnOtherDevice(otherDevice_, msgId) ? "elsewhere " : "elsewhere: no message ") +
           std::to_string(msgId));
}

void Scenario::groupMention(bool fromPhone) {
    if (fromPhone && otherDevice_.key.empty())
        otherDevice_ = world_.login(kUser, "phone");
    // "@<name>" at the start of the text: the mentioned member's whole name.
    const long long mentioned = fromPhone ? kContact : kUser;
    const std::string name = fromPhone ? "@Binh Tran" : "@An Nguyen";
    const std::string text = name + (fromPhone ? " sent from the phone" : " look at this");
    // len counts the name with its @, so "@Binh Tran" gives 10. It is a byte count, which equals
    // characters as long as the names are plain ASCII.
    const std::string info =
        "[{ \"uid\":" + std::to_string(mentioned) + ", \"pos\":0, \"len\":" + std::to_string(name.size()) + "}]";
    const std::string content = "{\"message\":" + jsonText(text) + ",\"mentionInfo\":" + jsonText(info) + "}";
    const long long msgId =
        world_.route(fromPhone ? otherDevice_ : contact_, kGroup, true, "webchat", content, nextClientId());
    report(std::string("mention from the ") + (fromPhone ? "phone " : "contact ") + std::to_string(msgId));
}

void Scenario::cut(bool on) {
    // on and open are opposites. Cutting twice changes nothing in the relays, since setOpen()
    // ignores a state it already has, but the line is reported again.
    apiRelay_->setOpen(!on);
    chatRelay_->setOpen(!on);
    report(on ? "cut" : "restored");
}

void Scenario::stallSends(int ms) {
    for (FakeService* host : {&api_, &chat_}) {
        for (const char* path : {"/api/message/sms", "/api/message/photo", "/api/message/sticker", "/api/message/gif",
                                 "/api/message/link", "/api/message/forward"}) {
            // A delay of 0 or less takes the script away again, so the same call ends the stall.
            if (ms > 0)
                host->script(path, Script{0, ms});
            else
                host->clearScript(path);
        }
    }
    report("sends stalled " + std::to_string(ms));
}

void Scenario::listUserAmongFriends(bool on) {
    world_.changeAccount(kUser, [on](Account& a) {
        for (std::vector<long long>* list : {&a.friends, &a.closeFriends}) {
            // Erasing first keeps one entry per list when switched on twice, and is the whole job
            // when switched off.
            list->erase(std::remove(list->begin(), list->end(), kUser), list->end());
            if (on)
                list->push_back(kUser);
        }
    });
    report(on ? "the user is among its own friends" : "the user is no longer among its own friends");
}

void Scenario::at(int delayMs, std::function<void()> step) {
    {
        std::lock_guard<std::mutex> g(lock_);
        steps_.push_back({steadyMs() + delayMs, std::move(step)});
    }
    // The new step may be due before the one the timeline is waiting for, so it has to choose
    // again.
    wake_.notify_all();
}

void Scenario::timeline() {
    std::unique_lock<std::mutex> g(lock_);
    while (!stop_) {
        // The earliest step; on equal times the one queued first, as min_element returns the first
        // of equals.
        auto next = std::min_element(steps_.begin(), steps_.end(),
                                     [](const Step& a, const Step& b) { return a.dueMs < b.dueMs; });
        if (next == steps_.end()) {
            wake_.wait(g);
            continue;
        }
        const long long wait = next->dueMs - steadyMs();
        if (wait > 0) {
            // Ends early when a step is added or stop_ is set, so the loop picks again rather than
            // running next.
            wake_.wait_for(g, std::chrono::milliseconds(wait));
            continue;
        }
        // Taken out of the list before unlocking, because other threads may change steps_ once the
        // lock is free.
        std::function<void()> run = std::move(next->run);
        steps_.erase(next);
        g.unlock();
        // Runs unlocked: steps call at() and report(), which take lock_ themselves and would
        // deadlock. One step runs at a time, so a slow one delays those after it.
        run();
        g.lock();
    }
}

// The contact's client: reads its stream like a long poll and reports every
// message the user sent it (directly or in the group) as delivered, then seen.
void Scenario::contactClient() {
    long long cursor = 0, cursorOther = 0;
    while (!stop_) {
        MessagePage page;
        if (!world_.pollMessages(contact_.key, cursor, cursorOther, kContactHoldMs, stop_, &page))
            return;
        if (page.errorCode != 0)
            continue;
        // The next poll continues from these marks; without them it would ask for the same entries
        // again.
        cursor = page.lastActionId;
        cursorOther = page.lastActionIdOther;
        std::vector<long long> ids;
        bool fileReceived = false;
        for (const char* array : {"msgs", "groupMsgs"}) {
            auto it = page.arrays.find(array);
            if (it == page.arrays.end())
                continue;
            for (const std::string& object : it->second) {
                // The contact's own copies carry uidFrom "0", and other members' group messages
                // their own id, so neither gets a receipt.
                if (member(object, "uidFrom") != kUser)
                    continue;
                ids.push_back(member(object, "msgId"));
                const std::string type = textMember(object, "msgType");
                // A recall names the message it takes back.
                if (type == "chat.undo")
                    report("received chat.undo " + std::to_string(ids.back()) + " of " +
                           std::to_string(member(object, "globalMsgId")));
                else if (type != "webchat")
                    report("received " + type + " " + std::to_string(ids.back()));
                fileReceived = fileReceived || type == "share.file";
            }
        }
        // A file for a file: the contact answers the user's file with one of its own.
        if (fileReceived)
            at(500, [this] { contactSendsFile(); });
        if (ids.empty())
            continue;
        // Delivered goes out now from this thread, seen later from the timeline, which needs its
        // own copy of ids as the vector ends with this round.
        world_.receipts(contact_, ids, false);
        for (long long id : ids)
            report("delivered " + std::to_string(id));
        at(options_.receiptDelayMs, [this, ids] {
            world_.receipts(contact_, ids, true);
            for (long long id : ids)
                report("seen " + std::to_string(id));
        });
    }
}

} // namespace fakeservice
