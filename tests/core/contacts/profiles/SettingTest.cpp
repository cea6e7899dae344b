// Loading the phone-book version from the settings table: once per process,
// so each case runs in a process of its own.
#include <gtest/gtest.h>

#include "core/protocol/ProtocolCodes.h"
#include "core/contacts/ProfileControl.h"
#include "support/EngineState.h"
#include "support/StateTestHome.h"
#include "mvdatabase/DbUtils.h"
#include "support/FakeFrontEnd.h"

namespace {

using Mivu::Controls::ProfileControl;

// The version the next fetch carries.
qint64 versionSent(qint64 userId) {
    mivutest::FakeFrontEnd fe;
    fe.drain();
    fe.clear();
    ProfileControl::instance()->getProfileSilent(userId);
    fe.drain();
    const auto sent = fe.eventsWith(ViewEvent::FetchProfiles);
    ProfileControl::instance()->onRequestProfileFailed(userId, QString());
    return sent.isEmpty() ? -100 : sent.last().payloadAs<profile_fetch_event_st>()->phonebookVersion;
}

QString stored(int* type) {
    QString value;
    *type = -1;
    return mivu::DbUtils::instance()->GetSetting(QStringLiteral("phonebook_ver"), *type, value) ? value
                                                                                              : QStringLiteral("none");
}

TEST(PhonebookSetting, MissingIsInsertedAsZeroOnce) {
    MIVU_IN_OWN_PROCESS();
    ASSERT_EQ(statetest::openUserDatabases(), 0);
    int type = 0;
    ASSERT_EQ(stored(&type), "none");
    EXPECT_EQ(versionSent(1), -1); // not loaded yet
    ProfileControl::instance()->loadSetting();
    EXPECT_EQ(stored(&type), "0");
    EXPECT_EQ(type, 0); // "int"
    EXPECT_EQ(versionSent(2), 0);
    // Loaded once: a later stored value is not read.
    mivu::DbUtils::instance()->UpdateSetting("phonebook_ver", "77");
    ProfileControl::instance()->loadSetting();
    EXPECT_EQ(versionSent(3), 0);
}

TEST(PhonebookSetting, StoredText) {
    MIVU_IN_OWN_PROCESS();
    ASSERT_EQ(statetest::openUserDatabases(), 0);
    mivu::DbUtils::instance()->InsertNewSetting("phonebook_ver", "int", "12x");
    ProfileControl::instance()->loadSetting();
    EXPECT_EQ(versionSent(1), 0); // not a decimal number
    int type = 0;
    EXPECT_EQ(stored(&type), "12x"); // left as it is
}

} // namespace
