/*
 * Keeps one process-wide context, built on first use; empty functions are filled before it is
 * stored.
 */
#include "core/contacts/ContactsContext.h"

namespace {
ContactsContext& current() {
    static ContactsContext context = withEngineDefaults({});
    return context;
}
} // namespace

ContactsContext& contactsContext() {
    return current();
}

void setContactsContext(const ContactsContext& context) {
    current() = withEngineDefaults(context);
}
