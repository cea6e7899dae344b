#pragma once
// The state behind the fake service: seeded accounts and groups, the sessions
// handed out by sign-ins, the per-account message and control streams the long
// polls read, sign-in confirmations waiting for a decision, and the files the
// uploads produced. One World may be shared by several FakeService hosts (an
// API host that checks signatures and a chat host that does not, as the real
// service map does); every member guards itself with the world's one lock.
//
// Held requests: hold() blocks the calling server thread until a condition on
// the world becomes true, a time-out passes or the caller's cancel flag is set.
// Every change to the world (publish, revoke, decide, reset) wakes all holders;
// FakeService::stop() sets its cancel flag and wakes them, so no hold outlives
// the host that serves it.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fakeservice {

// A conversation the account muted (PresenceEndpoints.cpp).
struct Mute {
    long long id = 0;
    bool isGroup = false;
    long long systemTime = 0;  // when it began, seconds
    long long duration = 0;    // seconds; -1 without end
    long long currentTime = 0; // the clock the answer names for it; 0: the fake's own
    bool asText = false;       // values written as decimal texts instead of numbers
};

struct Account {
    long long id = 0;
    std::string name;
    std::string phone = {}; // digits with the calling code, no "+"
    std::string avatar = {};
    std::vector<long long> contacts = {};
    std::vector<long long> groups = {};
    // The profile the social endpoints serve (FriendEndpoints.cpp).
    std::string userName = {};
    std::string cover = {};
    std::string statusText = {};
    long long dob = -1;                       // seconds since the epoch; negative: not given
    int gender = 0;
    long long lastActionTime = 0;             // milliseconds
    long long lastUpdateTime = 0;             // milliseconds
    std::vector<long long> friends = {};      // accounts whose friend list holds this one (see addFriends)
    std::vector<long long> closeFriends = {}; // a subset of `friends`, in the order the service lists them
    std::string birthdayText = {};            // "sdob": the birthday as the user wrote it
    std::string backgroundAvatar = {};        // "bgavatar"
    int pageType = 0;                         // "type": not 0 for an official page
    bool valid = true;                        // false: the account was closed ("isValid" 0, no user name)
    bool active = true;                       // "isActive"
    bool online = false;                      // listed by "/api/social/friend/onlines" to its friends
    std::vector<Mute> mutes = {};             // the account's muted conversations, in the order listed
};

// One item of a group's media store.
struct MediaItem {
    long long id = 0;
    std::string type; // "photo", "file", "link", ...
    std::string link;
};

struct Group {
    long long id = 0;
    std::string name;
    std::vector<long long> members;
    long long creator = 0;
    std::string avatar = {};
    int type = 0;
    std::vector<long long> admins = {};
    // The "setting" and "extraInfo" objects as JSON texts; empty: left out of answers.
    std::string settings = {};  // {"blockName":..,"addMemberOnly":..,"signAdminMsg":..}
    std::string extraInfo = {}; // {"enable_media_store":..}
    std::vector<long long> blocked = {};
    std::vector<MediaItem> media = {};
};

struct Session {
    std::string key;       // "mvpw_sek"
    std::string cipherKey; // "mvpw_enk": the key text of the session's cipher
    std::string dbKey;     // "dkey"
    long long account = 0; // 0: a session that belongs to no seeded account
    std::string device = {};
    bool revoked = false;
};

// The two cursors of the message stream: one-to-one, page and receipt entries
// count on lastActionId, group messages on lastActionIdOther.
enum class Lane { Main, Other };

// What one message long poll takes out of a stream.
struct MessagePage {
    int errorCode = 0;             // 0, or -109 for a cursor reset
    long long lastActionId = 0;
    long long lastActionIdOther = 0;
    bool more = false;
    std::map<std::string, std::vector<std::string>> arrays; // "msgs", "groupMsgs", ... -> JSON objects
    // The same entries shared with the stream, not copied (an answer is made
    // from them while the stream goes on); `arrays` stays empty when a poll
    // asks for these alone.
    std::map<std::string, std::vector<std::shared_ptr<const std::string>>> shared;
};

struct ControlPage {
    int errorCode = 0; // 0, or -109 for a cursor reset
    long long lastActionId = 0;
    std::vector<std::string> contents; // JSON objects {"act_type","act","data"}
};

// A file put together from uploaded chunks.
struct UploadedFile {
    long long fileId = 0;
    long long account = 0;
    std::string name;
    long long size = 0;
    std::string md5;  // hex MD5 of the whole file
    std::string path; // where the hosts serve it
};

// Outcome of a sign-in confirmation wait.
struct Confirmation {
    bool decided = false;
    int errorCode = 0;
    std::string errorMessage;
    std::string sessionKey; // set when confirmed
};

class World {
public:
    World();

    // ---- accounts and sessions (World.cpp) ----
    void addAccount(const Account& account);
    void addGroup(const Group& group);
    bool account(long long id, Account* out) const;
    // Changes a stored account under the world's lock; false when it is unknown.
    bool changeAccount(long long id, const std::function<void(Account&)>& change);
    bool group(long long id, Group* out) const;
    // Friendship both ways between `account` and each of `others` (accounts that exist).
    void addFriends(long long account, const std::vector<long long>& others);
    // Close friends of `account`, appended in order (an id given twice is listed twice).
    void addCloseFriends(long long account, const std::vector<long long>& others);
    // Changes a seeded group under the world's lock; false when there is none.
    bool changeGroup(long long id, const std::function<void(Group&)>& change);
    // Removes a media-store item of the group; false when it holds none of that id and type.
    bool removeMedia(long long group, long long mediaId, const std::string& type);
    // A new session of an account (a sign-in on one device). Keys are random.
    Session login(long long account, const std::string& device = "pc");
    // A session with given keys (the fixed session of a host's Options).
    void addSession(const Session& session);
    bool session(const std::string& key, Session* out) const;
    std::vector<Session> sessions(long long account) const;
    // Sign-out or a revoke by the test: the session's requests get the kick-out code.
    void revoke(const std::string& key);

    // ---- what the login-information answer hands out (World.cpp) ----
    void setServiceUrl(const std::string& name, const std::string& url); // "chat", "group", "file", ...
    void setPollServers(const std::vector<std::string>& message, const std::vector<std::string>& control);
    void setPollTimeouts(int messageSeconds, int controlSeconds);
    // "qos_url", the base of the diagnostics uploads; none while empty.
    void setQualityReportUrl(const std::string& url);
    // A top-level numeric switch of the answer ("enable_call", ...), in the order first set.
    void setLoginSwitch(const std::string& name, int value);
    // A top-level member of any JSON value (the "gif" object, ...), kept in
    // the same order as the switches.
    void setLoginMember(const std::string& name, const std::string& jsonValue);
    // The JSON text of the login-information answer for a session.
    std::string loginInfo(const Session& session) const;

    // ---- streams (Streams.cpp) ----
    // Appends a JSON object (without "actionId", which is given here) to the
    // account's message stream under `array` ("msgs", "groupMsgs", "pageMsgs",
    // "delivereds", "seens", "clearUnreads"). `skipSession` does not receive it
    // (the sending device of a routed message). Returns the action id.
    long long publish(long long account, const std::string& array, const std::string& object,
                      const std::string& skipSession = std::string());
    // Several objects appended at once under `array` (as publish does each): a
    // held poll sees all of them, in one answer when they fit a page. Returns
    // the last action id.
    long long publishAll(long long account, const std::string& array, const std::vector<std::string>& objects);
    long long publishControl(long long account, const std::string& actType, const std::string& act,
                             const std::string& data);
    // The next message (control) poll of the session answers -109 with these cursors.
    void resetCursor(const std::string& sessionKey, long long lastActionId, long long lastActionIdOther);
    void resetControlCursor(const std::string& sessionKey, long long lastActionId);
    void setPageSize(int entries); // entries per answer; "more" while a backlog remains
    void setPollHoldMs(int ms);    // how long a poll with nothing new is held
    // While on, every message-poll answer that carries entries is sealed with
    // a tag that does not verify (a byte of its tag changed); returns how
    // many such answers were served since it was last turned on.
    void setBadTagPolls(bool on);
    int badTagPollsServed() const;
    bool badTagPoll(); // the poll endpoint's side: whether to spoil this answer (counted)
    // A slow link for message-poll answers that carry entries: the next
    // `answers` of them (-1: every one until turned off with 0) are sent at
    // `bytesPerSecond`; slowPollsServed counts those sent so since.
    void setSlowPolls(long long bytesPerSecond, int answers);
    int slowPollsServed() const;
    long long slowPoll(); // the poll endpoint's side: this answer's rate (0: at once), counted
    // Bytes of message pages (message-poll and sync answers) sent so far,
    // counted as they leave: what a wait on a long page watches move.
    long long pageBytesSent() const { return pageBytesSent_.load(); }
    std::atomic<long long>* pageBytesCounter() { return &pageBytesSent_; } // the endpoints' side
    // The account's next `entries` stream entries are served; the entries after
    // them wait (a poll answers as if they were not there) until releaseStream.
    void holdStreamAfter(long long account, int entries);
    void releaseStream(long long account);
    int pollHoldMs() const;

    // Held polls: block until there is something for the cursor, a reset is
    // due, the session is revoked, `holdMs` passes or `cancel` is set.
    // Return false when the session is unknown or revoked.
    // `copies` false fills the page's shared entries alone.
    bool pollMessages(const std::string& sessionKey, long long cursor, long long cursorOther, int holdMs,
                      const std::atomic<bool>& cancel, MessagePage* page, bool copies = true);
    bool pollControl(const std::string& sessionKey, long long cursor, int holdMs, const std::atomic<bool>& cancel,
                     ControlPage* page);

    // ---- routing (Routing.cpp) ----
    // A chat message sent by a session to a user or group: published to the
    // recipients' streams and to the sender's other sessions. Returns the
    // server message id (0 when the target is unknown to the sender).
    // `members`: further members of the message object as written
    // (",\"quote\":{...}", ",\"mentions\":[...]"), empty for none.
    long long route(const Session& from, long long toId, bool isGroup, const std::string& msgType,
                    const std::string& contentJson, const std::string& cliMsgId, const std::string& members = {});
    // Several messages (content, client id) routed at once: a held poll sees
    // all of them, paged as a backlog. Returns the last server id (0 when the
    // target is unknown to the sender).
    long long routeAll(const Session& from, long long toId, bool isGroup, const std::string& msgType,
                       const std::vector<std::pair<std::string, std::string>>& messages);
    // Messages of several senders routed at once, each as route() takes it: a
    // held poll sees all of them, in this order, in one answer when they fit a
    // page. Returns their server ids (0 for one whose target is unknown).
    struct Routed {
        const Session& from;
        long long toId;
        bool isGroup;
        std::string msgType;
        std::string contentJson;
        std::string cliMsgId;
        std::string members = {};
    };
    std::vector<long long> routeTogether(const std::vector<Routed>& messages);
    // The account's last `count` one-to-one messages delivered once more, as
    // new stream entries under their own server ids but without their client
    // ids (a service may deliver a message twice). Returns how many.
    int redeliver(long long account, int count);
    // Receipts reported by the recipient's client: delivered (seen = false) or
    // seen reports for server message ids, published to the senders' streams.
    void receipts(const Session& reader, const std::vector<long long>& msgIds, bool seen);

    // ---- sign-in confirmations (Routing.cpp) ----
    std::string openConfirmation(long long account); // a token for the confirmation URL
    void confirm(const std::string& token);           // signs the account in on a new session
    void refuse(const std::string& token, int errorCode, const std::string& message);
    // Held until decided, `holdMs` passes or `cancel` is set; false when undecided.
    bool waitConfirmation(const std::string& token, int holdMs, const std::atomic<bool>& cancel, Confirmation* out);

    // ---- uploads (Routing.cpp) ----
    // One chunk of a file (1-based id of `total`). `done` gets the file's id at
    // once and its bytes and path once every chunk has arrived (`complete`).
    // False on a chunk that does not fit (id out of range, total changed).
    bool addChunk(long long account, const std::string& uploadKey, int chunkId, int total, const std::string& name,
                  const std::string& bytes, UploadedFile* done, bool* complete);
    // The same, keeping `bytes` without a copy.
    bool addChunk(long long account, const std::string& uploadKey, int chunkId, int total, const std::string& name,
                  std::string&& bytes, UploadedFile* done, bool* complete);
    // The bytes of the uploaded file served at `path`; null when there is none.
    std::shared_ptr<const std::string> uploadedBytes(const std::string& path);

    // ---- test support: what the account has (AccountRecord.cpp) ----
    // The user deleted every message the service gave it so far: taken at
    // the account's next sign-out, or its next sign-in when no sign-out
    // reaches the service first (the engine finishes the deletion at its start).
    void deleteAtSignOut(long long account);
    // The account's record as lines of text: "dkey <key>"; "message <server
    // id> <conversation> <group 0|1> <kept 0|1>" for each message the service
    // gave the account below the cursor its client last presented (kept 0:
    // given only before the user deleted it); "own <server id> <conversation>
    // <group 0|1> <status> <kept 0|1>" for each message the account sent,
    // with the status the service knows (-3 sent, -2 delivered, -1 seen).
    // message lines go on with "<action id>", the first entry of the stream
    // that gave it (on the lane of its kind); own lines go on with "<client
    // id> <service status>" (the status the
    // service knows, receipts not yet given included). A file is a message
    // of the account once its upload finished (it is then routed). Last,
    // "recalled <server id>" for each message of the account it took back.
    // (and "unnamedrecall <n>" when the account asked n recalls naming no
    // message, msgId 0: its client never knew the message's id).
    std::string accountRecord(long long account) const;
    // The account asked to recall a message by no id (msgId 0).
    void recallOfNoMessage(long long account);
    // The account's other device (`device`, a session of the account)
    // deletes message `msgId` of a one-to-one conversation, its own or one it
    // was given: a "chat.delete" reaches the account's other sessions, and
    // the message is no longer kept (as removedByUser, which takes a message
    // given to the account too). False when no such message was sent.
    bool deleteOnOtherDevice(const Session& device, long long msgId);
    // The user deleted its own message `msgId` on its device (a local
    // deletion, which the service is not told of): no longer kept.
    void removedByUser(long long account, long long msgId);
    // The same for the account's send under `cliMsgId`, now or when it comes.
    void removedByUserSend(long long account, const std::string& cliMsgId);

    // ---- the hold primitive ----
    // Waits under the world's lock until ready() is true, `ms` pass or cancel
    // is set; returns ready()'s last value. ready() runs with the lock held.
    bool hold(int ms, const std::atomic<bool>& cancel, const std::function<bool()>& ready);
    void wake(); // wakes every holder (a change of the world, or a host stopping)

    long long nextId(); // message, file and action ids: one increasing counter

private:
    struct Entry {
        long long actionId;
        Lane lane;
        std::string array;
        std::shared_ptr<const std::string> object; // with its actionId; shared with the pages that carry it
        std::string skipSession;
    };
    struct Control {
        long long actionId;
        std::string content;
    };
    struct SentMessage {
        long long sender;
        long long target;
        bool isGroup;
        int status = -3; // sent; -2 delivered, -1 seen (the service's view)
        long long sentAt = 0; // the giving count when it was sent (the account record)
        std::string cliMsgId = {};
        bool recall = false;  // a recall ("chat.undo"), no message of its own
        bool removed = false; // the user deleted it on its device (the account record)
    };
    struct Upload {
        long long fileId = 0;
        int total = 0;
        std::string name;
        std::map<int, std::string> chunks;
    };

    mutable std::mutex lock_;
    std::condition_variable changed_;
    long long counter_ = 1000;
    std::map<long long, Account> accounts_;
    std::map<long long, Group> groups_;
    std::map<std::string, Session> sessions_;
    // Each account's local database key: the same at every sign-in, as the
    // user's databases on a machine are opened with it again.
    std::map<long long, std::string> dbKeys_;
    std::map<std::string, std::string> serviceUrls_;
    std::vector<std::string> messageServers_, controlServers_;
    int lpMessageTimeout_ = 30, lpControlTimeout_ = 30;
    std::string qualityReportUrl_;
    std::vector<std::pair<std::string, std::string>> loginSwitches_; // name, JSON value
    std::map<long long, std::vector<Entry>> streams_;
    std::map<long long, std::vector<Control>> controls_;
    std::map<std::string, std::pair<long long, long long>> resets_;
    std::map<std::string, long long> controlResets_;
    int pageSize_ = 20;
    // Held streams: entries still served before the hold starts, and the last
    // action id served once it has (0 until then).
    struct StreamHold {
        int servedBefore = 0;
        long long lastServed = 0;
    };
    std::map<long long, StreamHold> streamHolds_;
    int pollHoldMs_ = 25000;
    std::atomic<long long> pageBytesSent_{0};
    bool badTagPolls_ = false;
    int badTagPollsServed_ = 0;
    long long slowPollRate_ = 0;
    int slowPollsLeft_ = 0;
    int slowPollsServed_ = 0;
    std::map<long long, SentMessage> sent_;
    // What the account record reads: each stream entry's last giving (a
    // clock that counts message-poll answers and sends), the cursors each account's client last
    // presented, and the giving up to which the user deleted its messages.
    long long givings_ = 0;
    std::map<std::pair<long long, long long>, long long> givenAt_; // (account, action id) -> giving
    std::map<long long, std::set<long long>> removedGiven_; // account -> given messages it deleted (on this or another device)
    std::map<long long, std::pair<long long, long long>> presented_;
    std::map<long long, long long> deletedThrough_;
    std::map<long long, bool> deletionPending_;
    // Sends the user deleted on its device before the service took them:
    // (account, client id).
    std::set<std::pair<long long, std::string>> removedSends_;
    std::map<long long, int> unnamedRecalls_; // account -> recalls asked with msgId 0
    void takeDeletionLocked(long long account);
    std::map<std::string, std::pair<long long, Confirmation>> confirmations_;
    std::map<std::string, Upload> uploads_;
    // An uploaded file keeps its chunks; the whole file is put together when it
    // is first served.
    struct StoredFile {
        std::vector<std::string> chunks;
        std::shared_ptr<const std::string> whole;
    };
    std::map<std::string, StoredFile> files_;

    // hold() for a poll of a session: `fill` runs under the lock while the
    // session is live; false when it is unknown or revoked.
    bool holdSession(const std::string& sessionKey, int holdMs, const std::atomic<bool>& cancel,
                     const std::function<bool(const Session&)>& fill);
    Session loginLocked(long long account, const std::string& device);
    long long routeLocked(const Session& from, long long toId, bool isGroup, const std::string& msgType,
                          const std::string& contentJson, const std::string& cliMsgId,
                          const std::string& members = {});
    long long publishLocked(long long account, const std::string& array, const std::string& object,
                            const std::string& skipSession);
};

// JSON text of a string value (quoted, escaped).
std::string jsonText(const std::string& s);
// Random text in the cipher's text form alphabet (so it needs percent-encoding in URLs).
std::string randomKey(int bytes);

} // namespace fakeservice
