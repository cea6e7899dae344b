#include "RandomPlay.h"

#include <random>

namespace {

// The play's dice: the same numbers for a seed everywhere.
class Dice {
public:
    explicit Dice(quint64 seed) : rng_(seed) {}
    // 0 .. n-1.
    int below(int n) { return int(rng_() % quint64(n)); }
    bool chance(int percent) { return below(100) < percent; }
    template <typename T, size_t N>
    const T& pick(const T (&from)[N]) { return from[below(int(N))]; }

private:
    std::mt19937_64 rng_;
};

// What the play has asked of the service so far, so that no step waits for
// what cannot come.
struct State {
    bool cut = false;      // the service's links cut
    bool everCut = false;  // ... at some step of the run
    bool readOnly = false; // the downloads folder is read-only for the run
    bool killedInBurst = false; // the run is killed in the middle of its burst (and does nothing else)
    bool held = false;     // the user's stream held
    bool stalled = false;  // sends answered late
    bool mayNotBeSeen = false; // a text of this run may never be seen (cut, held, or not to the contact)
};

constexpr int kContact = 1002, kOnlyOne = 1004, kGroup = 5001;

void restoreService(QStringList& steps, State& s) {
    if (s.cut)
        steps << QStringLiteral("service=restore");
    if (s.held)
        steps << QStringLiteral("service=release");
    if (s.stalled)
        steps << QStringLiteral("service=stall:0");
    s.cut = s.held = s.stalled = false;
}

// Turns a state of the service on (`on`) or back off (`off`).
void toggle(QStringList& steps, bool& state, const QString& on, const QString& off) {
    steps << (state ? off : on);
    state = !state;
}

// Now and then the send just pushed is deleted at once, on its way.
void deletedOnItsWay(Dice& d, QStringList& steps, State& s, const QString& conversation) {
    if (!d.chance(25))
        return;
    steps << QStringLiteral("delete=%1:onway").arg(conversation);
    s.mayNotBeSeen = true;
}

// The only message of a conversation nobody else writes in (every send there
// is one of these, deleted), deleted while its send is on the way: the
// service holds the send's answer, so that the deletion lands before it and
// leaves the conversation with no message. `dying` arms a kill in the
// deletion, once its row is gone (the run is killed there); half of those
// deletions wait for the send's answer first, so the preview names the
// message the kill leaves deleted.
void onlyMessageDeleted(Dice& d, QStringList& steps, State& s, const QString& n, bool dying = false) {
    s.mayNotBeSeen = true;
    if (dying && d.chance(50)) {
        // A send whose step ends once it is answered, its preview written
        // (a GIF of the user's own: a sticker waits for the catalogue, which a
        // cut earlier in the run may have kept from coming).
        steps << QStringLiteral("gif=%1").arg(kOnlyOne) << QStringLiteral("dieat=message deleted")
              << QStringLiteral("delete=%1:taken").arg(kOnlyOne);
        return;
    }
    steps << QStringLiteral("service=stall:%1").arg(1000 + 500 * d.below(5));
    s.stalled = true;
    // (a forward is two messages; a file's send is known by its client id
    // only once its upload ended)
    static const char* const kinds[] = {"text", "text", "sticker", "link", "photo", "gif", "listgif"};
    const QLatin1String kind(d.pick(kinds));
    if (kind == QLatin1String("text"))
        steps << QStringLiteral("text=%1:o%2").arg(kOnlyOne).arg(n);
    else
        steps << QStringLiteral("queue=%1:%2").arg(kOnlyOne).arg(kind);
    if (dying)
        steps << QStringLiteral("dieat=message deleted");
    steps << QStringLiteral("delete=%1:onway").arg(kOnlyOne);
}

// One step or a few, at random.
void addAction(Dice& d, QStringList& steps, State& s, int& texts) {
    const QString n = QString::number(++texts);
    switch (d.below(20)) {
    case 0:
    case 1:
        steps << QStringLiteral("text=%1:t%2").arg(kContact).arg(n);
        if (s.cut || s.held)
            s.mayNotBeSeen = true;
        deletedOnItsWay(d, steps, s, QString::number(kContact));
        break;
    case 2:
        steps << QStringLiteral("mention=%1:%2:@Binh m%3").arg(kGroup).arg(kContact).arg(n);
        deletedOnItsWay(d, steps, s, QStringLiteral("g%1").arg(kGroup));
        break;
    case 3:
        onlyMessageDeleted(d, steps, s, n);
        break;
    case 4: {
        static const char* const kinds[] = {"sticker", "forward", "link", "photo", "webp", "gif", "listgif", "file"};
        const QLatin1String kind(d.pick(kinds));
        steps << QStringLiteral("queue=%1:%2").arg(kContact).arg(kind);
        // (a file's send is known by its client id only once its upload ended)
        if (kind != QLatin1String("file"))
            deletedOnItsWay(d, steps, s, QString::number(kContact));
        break;
    }
    case 5:
        // The sends that wait for their answer: not while it cannot come (nor
        // while the downloads folder, where a picture is kept, is read-only).
        if (!s.cut && !s.held && !s.readOnly) {
            static const char* const waited[] = {"sticker=1002", "gif=1002", "file=1002:20000"};
            steps << QLatin1String(d.pick(waited));
        }
        break;
    case 6:
    case 7: {
        static const char* const where[] = {"1002", "g5001"};
        // The newest message there the service took (none: nothing happens),
        // or the newest received there.
        static const char* const which[] = {"taken", "taken", "taken", "received"};
        const QLatin1String what(d.pick(which));
        steps << QStringLiteral("delete=%1:%2").arg(QLatin1String(d.pick(where)), what);
        s.mayNotBeSeen = true; // (a text deleted is never seen)
        break;
    }
    case 8:
        if (!s.cut) {
            static const char* const where[] = {"1002", "g5001"};
            steps << QStringLiteral("recall=%1").arg(QLatin1String(d.pick(where)));
            s.mayNotBeSeen = true;
        }
        break;
    case 9:
        toggle(steps, s.held, QStringLiteral("service=hold:%1").arg(1 + d.below(3)), QStringLiteral("service=release"));
        break;
    case 10:
        toggle(steps, s.stalled, QStringLiteral("service=stall:%1").arg(200 + 100 * d.below(15)),
               QStringLiteral("service=stall:0"));
        break;
    case 11:
        toggle(steps, s.cut, QStringLiteral("service=cut"), QStringLiteral("service=restore"));
        // (a text on its way when the link is cut is never seen)
        s.everCut = s.mayNotBeSeen = true;
        break;
    case 12:
        if (!s.cut && !s.held)
            steps << QStringLiteral("history=%1").arg(kContact);
        break;
    case 13:
        steps << QStringLiteral("service=burst:%1").arg(1 + d.below(5));
        break;
    case 14:
        steps << QStringLiteral("service=clip");
        break;
    case 15:
        if (!s.cut && !s.held && !s.mayNotBeSeen)
            steps << QStringLiteral("wait=seen");
        break;
    default:
        steps << QStringLiteral("pause=%1").arg(50 * d.below(30));
        break;
    }
}

} // namespace

QStringList randomPlay(quint64 seed) {
    Dice d(seed);
    QStringList runs;
    // One play in eight is built around received files the user's
    // deletions cannot remove: a clip is received first, then two sign-outs
    // deleting the messages run while the downloads folder is read-only, the
    // second with the list of files the first left spoiled, and two more runs
    // follow with the folder still read-only, each storing what comes after.
    const bool stuckFiles = d.chance(12);
    const int count = stuckFiles ? 5 : 2 + d.below(3);
    bool signedIn = false;   // the session is remembered: the next run resumes it
    bool userFolder = false; // the user's folder (and its downloads folder) is there
    bool deletedAll = false; // a sign-out deleted the messages: it may have left a list of files
    bool noted = false;      // a file an earlier run failed to send waits to be sent again
    bool stallLeft = false;  // a run killed while the service held sends' answers left it so
    bool heldLeft = false;   // a run killed while the service held the user's stream left it so
    int texts = 0;           // numbers the play's texts apart
    for (int r = 0; r < count; ++r) {
        State s;
        QStringList steps;
        QString dies, spoiled, readOnly, kill, resume;
        // A list of files a sign-out left, spoiled (a folder in its place).
        if (deletedAll && d.chance(30))
            spoiled = QStringLiteral("spoiled@folder:");
        if (signedIn) {
            resume = QStringLiteral("resume:");
            steps << QStringLiteral("wait=1280");
            if (stallLeft)
                steps << QStringLiteral("service=stall:0");
            // (released by this run: at random, or before it ends)
            s.held = heldLeft;
            stallLeft = heldLeft = false;
            // The file a run failed to send, sent again first.
            if (noted) {
                steps << QStringLiteral("resend=%1").arg(kContact);
                noted = false;
            }
        } else {
            // A new sign-in: its greetings are stored first.
            steps << QStringLiteral("save") << (r == 0 ? QStringLiteral("wait=1028x3") : QStringLiteral("wait=1041"));
            noted = false;
            if (r == 0 && stuckFiles)
                steps << QStringLiteral("service=clip,wait=1050");
        }
        const bool last = r == count - 1;
        int end = d.below(last ? 6 : 14);
        if (stuckFiles && (r == 1 || r == 2))
            end = 10;
        // A run killed in its burst starts with nothing held for the user:
        // a receipt released would take one of the burst's entries.
        if (end == 8 && s.held)
            end = 0;
        // The files stay after the sign-outs: every later start finds them.
        if (stuckFiles && r > 2) {
            readOnly = QStringLiteral("readonly@1001/MivuDownloads:");
            s.readOnly = true;
            end = r == count - 1 ? 0 : 1;
        }
        if (end == 10 && userFolder) {
            // A sign-out deleting the messages or everything while nothing of
            // the downloads folder can be removed (the received files stay).
            readOnly = QStringLiteral("readonly@1001/MivuDownloads:");
            if (deletedAll)
                spoiled = QStringLiteral("spoiled@folder:");
            const bool everything = !stuckFiles && d.chance(50);
            restoreService(steps, s); // (what a killed run left held)
            steps << QLatin1String(everything ? "signoutwith=-3" : "signoutwith=-1");
            signedIn = false;
            deletedAll = true;
            userFolder = !everything; // (everything: the user's folder is set aside)
            runs << dies + spoiled + readOnly + kill + resume + steps.join(QLatin1Char(','));
            continue;
        }
        userFolder = true;
        s.killedInBurst = end == 8;
        // A run killed in its burst does nothing else: the service serves the
        // burst's first entries of the user's stream only, and any other
        // entry (a receipt) would take one of them.
        const int actions = 2 + d.below(9);
        for (int a = s.killedInBurst ? 0 : actions; a > 0; --a) {
            // Once a run, before any cut: a file whose upload the cut fails,
            // noted to be sent again by a later run.
            if (!s.cut && !s.held && !s.everCut && !noted && !stuckFiles && d.chance(8)) {
                steps << QStringLiteral("wait=1032,service=cut,wait=5010,file=%1:300000:fails,service=restore").arg(kContact);
                s.everCut = noted = s.mayNotBeSeen = true;
                continue;
            }
            addAction(d, steps, s, texts);
        }
        if (end >= 6 && end <= 7) {
            // Killed at a random moment of what is still on its way; the
            // service is back first, so that the restart can resume.
            restoreService(steps, s);
            steps << QStringLiteral("pause=%1").arg(50 * d.below(20)) << QStringLiteral("die");
            dies = QStringLiteral("dies:");
            signedIn = true;
        } else if (end == 8) {
            // Killed in the middle of a burst of the contact's texts.
            restoreService(steps, s);
            const int burst = 4 + d.below(6);
            steps << QStringLiteral("service=burst:%1").arg(burst) << QStringLiteral("wait=1028x%1").arg(burst)
                  << QStringLiteral("exit");
            kill = QStringLiteral("kill@%1:").arg(1 + d.below(burst - 1));
            signedIn = true;
        } else if (end >= 11 && end <= 12) {
            // Killed at a named step of a file's send, the last thing the run
            // does: the step is passed (by this file, or by one sent before it).
            static const char* const fileSteps[] = {"upload begun", "send answered", "file server id stored",
                                                    "file server id stored"};
            restoreService(steps, s);
            // Half of them with the user's stream held from before the send
            // until the next run releases it, so that the next start finds the
            // row as the kill left it, no receipt of it given yet.
            if (d.chance(50)) {
                steps << QStringLiteral("service=hold:1");
                heldLeft = true;
            }
            steps << QStringLiteral("dieat=%1").arg(QLatin1String(d.pick(fileSteps)))
                  << QStringLiteral("file=%1:%2").arg(kContact).arg(20000 + 140000 * d.below(3));
            dies = QStringLiteral("dies:");
            signedIn = true;
        } else if (end == 13) {
            // Killed in the deletion of a conversation's only message, once its
            // row is gone (its send on the way or answered); the service may
            // still hold sends' answers when the next run starts.
            restoreService(steps, s);
            onlyMessageDeleted(d, steps, s, QString::number(++texts), true);
            dies = QStringLiteral("dies:");
            signedIn = stallLeft = true;
        } else if (end >= 9 || end == 5) {
            static const char* const signOuts[] = {"signout", "signoutwith=-1", "signoutwith=-3", "signoutwith=0",
                                                   "signoutwith=-4"};
            restoreService(steps, s);
            const QString signOut = QLatin1String(d.pick(signOuts));
            steps << signOut;
            signedIn = false;
            deletedAll = deletedAll || signOut.endsWith(QLatin1String("-1")) || signOut.endsWith(QLatin1String("-3"));
            userFolder = !signOut.endsWith(QLatin1String("-3"));
        } else {
            restoreService(steps, s);
            steps << QStringLiteral("exit");
            signedIn = true;
        }
        runs << dies + spoiled + readOnly + kill + resume + steps.join(QLatin1Char(','));
    }
    return runs;
}
