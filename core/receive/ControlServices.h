#pragma once
// What the control actions need of areas built elsewhere: the profile
// directory, the group-change reader, the call manager, the server clock
// refresh and the notice picture download. One replaceable function each,
// the defaults reaching the areas that do the work; tests install recording
// fakes. A service left empty is skipped (callIfSet).
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <utility>

#include "cachemodel/MivuEvent.h"
#include "core/state/AreaContext.h"
#include "core/state/CallIfSet.h"

struct call_command_st;

// A group change read from an action's data: the group it concerns and the
// payload of event 1252. A null payload: the data named no usable change.
struct GroupChange {
    qint64 groupId = 0;
    std::unique_ptr<base_event_st> payload;
};

// The control actions' context: besides the services below, their view
// events and tasks go through the AreaContext part.
struct ControlServices : AreaContext {
    // Profile directory.
    std::function<void(qint64 userId, int type)> setFriendType;
    std::function<void(qint64 userId, int type)> setBlockType;
    // Stores the value in the named column of the contact's row.
    std::function<void(qint64 userId, int value, const QString& column)> saveProfileProperty;
    std::function<void(qint64 userId)> getProfileSilent;
    std::function<void(qint64 userId)> getFriendProfileSilent;
    std::function<bool(qint64 userId)> isValidUser;
    std::function<void(qint64 userId, const QString& feed)> setFeed;

    // The group change of `code` (1001-1013) read from the action's data.
    std::function<GroupChange(int code, const QString& data)> parseGroupChange;

    // Call manager: its queue, which takes ownership of the command.
    std::function<void(call_command_st* command)> postCallCommand;

    // Runs the server information request at once to re-base the server clock.
    std::function<void()> refreshServerClock;
    // Downloads `url` into `target`, replacing it; true on success.
    std::function<bool(const QString& target, const QString& url)> download;
    // The local clock in seconds since 1970.
    std::function<qint64()> nowSeconds;
};

// The built-in defaults (wired by the engine: core/engine/ControlWiring.cpp).
ControlServices defaultControlServices();
void setControlServices(const ControlServices& services);
ControlServices controlServices();

