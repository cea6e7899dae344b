#pragma once
// The signed-in user's encrypted databases in a test's temporary home, and the
// stored row of one message: what the request tests that store messages share.
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace mivutest {
class TempHome;
}

namespace testsupport {

// Points the database layer at "<home>/db", keys it with a fixed test key and
// opens (creating) the user's files; true when every file opened.
bool openUserDatabases(const QString& home, qint64 userId);
// A suite's tear-down after it opened them in a home of its own: closes the
// databases and frees the home (null after), so that a second run of the suite
// in the same process makes its own and leaves nothing of the first behind.
void closeUserDatabases(mivutest::TempHome*& home);

// The signed-in user of a request test: the harness's fake services, the
// user's databases in the run's temporary home, the request key and the own
// id. True when the databases opened.
bool signInTestUser(qint64 userId);

// The stored row of the message `localId` in the conversation with
// `targetId`, read back with the columns of MessageColumn; empty when none.
QStringList storedRow(qint64 localId, qint64 targetId, bool isGroup);

} // namespace testsupport
