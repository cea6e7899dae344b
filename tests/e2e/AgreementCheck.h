#pragma once
// Test support: after every run of a play of scripts/scenario the engine's
// stores are checked against the fake service's record of the account (the
// service's "account <file>" command): every message the service gave the
// user below the cursor its client last presented is stored exactly once
// unless the user deleted it (or it lies past the cursor the stores saved,
// from which the next start has it given again); nothing the user deleted is stored; every own
// message the service has is stored (under its server id, or under the client
// id it was sent with when its answer never came) unless the user deleted it;
// an own row the service never took (a file whose upload did not finish, a
// send never answered) is not shown sent, delivered or seen; every own
// message stored under its server id shows at least the status the service
// told the user (sent, raised by the receipts given below that same cursor)
// and at most the one the service knows; each conversation's preview names
// its newest stored message (a send never answered included), with the
// status that message shows when it is the user's own, and so does the last
// preview the front end was shown of it in the run; a conversation with no
// message has no preview; a conversation's unread count counts stored
// messages received there only; no own message the service has is shown not
// sent; a message the user recalled shows as recalled, and only such a one,
// and a preview naming a recalled message shows it recalled.
#include <QString>

// The exit code of a disagreement (or a record or store that cannot be read).
constexpr int kAgreementFailed = 12;

// Reads the record at `recordPath` and the stores of `user` in `dataDir`
// through the engine's database layer (the engine itself not started); prints
// one line "agreement: ..." per fault, or one saying they agree. 0 when they
// agree, else kAgreementFailed. `afterKill`: the run ended by a kill (or its
// disk filled, which leaves writes undone as a kill does), so what
// the next start finishes before anything is shown is not judged: the
// previews (written again from the rows) and what the user deleted (a
// deletion the kill cut short is finished then).
// `shownPreviewsPath`: the last preview the front end was shown of each
// conversation in the run (HeadlessFrontEnd::shownPreviewsFile), judged as
// the stored ones are. The stores are read from a copy: the check changes
// nothing of the home, and runs none of the engine's start-up repairs.
int checkAgreement(const QString& recordPath, const QString& dataDir, qint64 user, bool afterKill = false,
                   const QString& shownPreviewsPath = QString());
