#pragma once
// Tasks of areas that are not built yet, as the command handlers hand them
// on. Each keeps the arguments it was given, in order, and when run logs that
// its area is not available and does nothing else. An area that lands
// replaces its stand-in here by its own task, under the same name outside
// this namespace.
#include <QRunnable>
#include <QString>
#include <QtGlobal>
#include <tuple>
#include <utility>

#include "mvutils/mt.h"

namespace pending {

void logNotAvailable(const char* task);

// A queued task holding its constructor arguments.
template <class Name, class... A>
struct Task : mivu::mt::Message {
    explicit Task(A... a) : args(std::move(a)...) {}
    void Handle() override { logNotAvailable(Name::value); }
    std::tuple<A...> args;
};

// A pool job holding its constructor arguments.
template <class Name, class... A>
struct Job : QRunnable {
    explicit Job(A... a) : args(std::move(a)...) {}
    void run() override { logNotAvailable(Name::value); }
    std::tuple<A...> args;
};

#define MIVU_PENDING_NAME(n) \
    struct n##Name {         \
        static constexpr const char* value = #n; \
    }

MIVU_PENDING_NAME(MivuFollowPage);
MIVU_PENDING_NAME(MivuContactAction);
MIVU_PENDING_NAME(MivuCreateGroup);
MIVU_PENDING_NAME(MivuUpdateGroupInfo);
MIVU_PENDING_NAME(MivuChangeAvatarGroup);
MIVU_PENDING_NAME(MivuLeaveGroup);
MIVU_PENDING_NAME(MivuGroupChangeMember);
MIVU_PENDING_NAME(MivuChangeAvatarMe);
#undef MIVU_PENDING_NAME

// Contacts (update-info queue, HTTPQueueSend).
using MivuFollowPage = Task<MivuFollowPageName, qint64>;
// target, action, message, linkedId, linkedToken, linkedName, linkedEmail, extra
using MivuContactAction =
    Task<MivuContactActionName, qint64, int, QString, qint64, QString, QString, QString, int>;

// Groups (main queue).
// name, description, member ids, an empty text, picture path, picture link
using MivuCreateGroup = Task<MivuCreateGroupName, QString, QString, QList<qint64>, QString, QString, QString>;
// The name form: group id, name, and unset settings (-1).
// The settings form: group id, an empty name, blockName, signAdminMsg, addMemberOnly.
using MivuUpdateGroupInfo = Task<MivuUpdateGroupInfoName, qint64, QString, int, int, int>;
using MivuChangeAvatarGroup = Task<MivuChangeAvatarGroupName, qint64, QString>;
using MivuLeaveGroup = Task<MivuLeaveGroupName, qint64>;
// group id, member ids, change kind
using MivuGroupChangeMember = Task<MivuGroupChangeMemberName, qint64, QList<qint64>, int>;
using MivuChangeAvatarMe = Task<MivuChangeAvatarMeName, QString>;

} // namespace pending
