// The default services of the control actions: the profile directory, the
// contact rows, group changes, the call manager, the server clock, downloads
// and the clock.
#include "core/receive/ControlServices.h"

#include <QDateTime>

#include "Logger/Logger.h"
#include "core/calls/CallCommand.h"
#include "core/protocol/MivuDownloadFile.h"
#include "core/session/PreLoginRequests.h"
#include "core/calls/MivuCallManager.h"
#include "core/contacts/GroupEvents.h"
#include "core/contacts/GroupServices.h"
#include "core/engine/ProfileWiring.h"
#include "mvdatabase/MivuDbUtils.h"

// Starts from an empty table, so the slots are assigned without the check for an earlier function;
// a caller that wants its own version replaces it in the returned table.
ControlServices defaultControlServices() {
    ControlServices s;
    Mivu::Controls::installProfileDirectory(s);
    s.saveProfileProperty = [](qint64 userId, int value, const QString& column) {
        MivuDbUtils::UpdateContactParam(userId, value, column);
    };
    s.parseGroupChange = [](int code, const QString& data) {
        GroupChange change;
        std::unique_ptr<group_event_st> record = groups::parseGroupChange(code, data);
        // A change that yields no record comes back as a default GroupChange without a payload.
        if (!record)
            return change;
        // The group id is copied out before the move, since `record` is null afterwards.
        change.groupId = record->groupId;
        change.payload = std::move(record);
        return change;
    };
    s.postCallCommand = [](call_command_st* command) { MivuCallManager::instance()->postCommand(command); };
    // Handle is called directly on a local request, so it runs on the caller's thread and not
    // through a queue.
    s.refreshServerClock = [] {
        MivuGetServerInfo request;
        request.Handle();
    };
    // Also runs on the caller's thread; a result of 0 from download() is reported as true, any
    // other as false.
    s.download = [](const QString& target, const QString& url) {
        MivuDownloadFile file(target, url, false, QString());
        return file.download() == 0;
    };
    s.nowSeconds = [] { return QDateTime::currentSecsSinceEpoch(); };
    return s;
}
