#pragma once
// The contacts area's context: friends, profiles, groups, mutes, presence and
// the contact refresh build and queue their tasks, push their view events and
// take the time through it (see AreaContext). Besides, it carries what the
// area asks of the engine and of other areas, one replaceable function each;
// the engine fills the empty ones with its own (core/engine/ContactsWiring.cpp),
// tests set their own.
#include <QString>
#include <QtGlobal>

#include <functional>

#include "core/state/AreaContext.h"

// A profile handed to the per-user set-up: the signed-in user's own (once
// the own profile has arrived) or a friend of the friend list.
struct UserSetUp {
    qint64 userId = 0;
    QString userName;
    QString displayName;
    QString avatar;
    QString backgroundAvatar;
    QString birthday;
    QString phoneNumber;
    QString cover;
    int gender = 0;
    int active = 0;
    int extraValue = 0;
    qint64 lastActionTime = 0;
    bool openUserData = false;
};

struct ContactsContext : AreaContext {
    // Queues the per-user set-up of `user` on the main queue.
    std::function<void(const UserSetUp& user)> setUpUser;
    // The start-up controller learns that the friend list has been applied.
    std::function<void()> friendListLoaded;
    // ... or that the start-up's friend list could not be had (it asks again).
    std::function<void()> friendListFailed;
    // Runs a step of the signed-in session (the start-up's friend list) unless
    // the user has signed out; a sign-out waits for a step under way, so
    // nothing of the step comes after it. Whether the step ran.
    std::function<bool(const std::function<void()>& step)> whileSignedIn;
    // The sign-in learns that the own profile of a sign-in could not be had;
    // `retryLater` when the service asked for it to be fetched again later.
    std::function<void(bool retryLater)> ownProfileFailed;
    // Empties a folder (the GIF downloads' temporary one).
    std::function<void(const QString& path)> cleanFolder;
    // Queues the deletion of a conversation that the user left.
    std::function<void(qint64 conversationId, bool isGroup)> deleteConversation;
};

// The context in use. Replacing it is meant for start-up and tests, not while
// the area's tasks run; set functions left empty take the engine's own.
ContactsContext& contactsContext();
void setContactsContext(const ContactsContext& context);
// Fills every empty function of `context` with the engine's own.
ContactsContext withEngineDefaults(ContactsContext context);
