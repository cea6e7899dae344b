#pragma once
// Test support: the end of every play of scripts/scenario checks that the
// engine's stores agree with the fake service's record of the account (the
// service's "account <file>" command): every message the service gave the
// user below the cursor its client last presented is stored exactly once
// unless the user deleted it; nothing the user deleted is stored; every own
// message stored under its server id has at least the status the service told
// the user (sent, raised by the receipts given below that same cursor); each conversation's preview names its newest stored
// message (a send never answered included), with that message's status when
// it is the user's own.
#include <QString>

// The exit code of a disagreement (or a record or store that cannot be read).
constexpr int kAgreementFailed = 12;

// Reads the record at `recordPath` and the stores of `user` in `dataDir`
// through the engine's database layer (the engine itself not started); prints
// one line "agreement: ..." per fault, or one saying they agree. 0 when they
// agree, else kAgreementFailed.
int checkAgreement(const QString& recordPath, const QString& dataDir, qint64 user);
