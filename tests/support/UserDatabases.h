#pragma once
// The signed-in user's encrypted databases in a test's temporary home, and the
// stored row of one message: what the request tests that store messages share.
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace testsupport {

// Points the database layer at "<home>/db", keys it with a fixed test key and
// opens (creating) the user's files; true when every file opened.
bool openUserDatabases(const QString& home, qint64 userId);

// The signed-in user of a request test: the harness's fake services, the
// user's databases in the run's temporary home, the request key and the own
// id. True when the databases opened.
bool signInTestUser(qint64 userId);

// The stored row of the message `localId` in the conversation with
// `targetId`, read back with the columns of MessageColumn; empty when none.
QStringList storedRow(qint64 localId, qint64 targetId, bool isGroup);

} // namespace testsupport
