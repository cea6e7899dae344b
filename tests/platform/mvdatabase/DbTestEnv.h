#pragma once
// The user databases every test of this folder works on: five real SQLCipher
// files in a temporary home, new ones for each test.
#include <mvdatabase/DbUtils.h>

#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

namespace mvdbtest {

constexpr const char* kDbKey = "db-key-for-tests";
constexpr const char* kLocalKey = "per-run-local-key";

// The five paths (contacts, settings, messages, chat info, groups) under `folder`.
QStringList userPaths(const QString& folder);
// Sets paths and the (locally encrypted) key, then Init.
int openUser(const QString& folder, const QString& dbKey = QString::fromLatin1(kDbKey));
// The user folder of the running test.
QString sharedFolder();
// A scratch folder for one test.
QString freshFolder(const QString& name);

// Opens new user databases before each test and closes them after it, as
// the engine's exit does: no checkpoint of the databases' worker runs on into
// the process's exit.
class DbTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    mivu::DbUtils* db() const { return mivu::DbUtils::instance(); }
};

} // namespace mvdbtest
