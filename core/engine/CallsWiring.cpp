// The call area's default services: the profile directory's names.
#include "core/calls/CallsContext.h"

#include "core/contacts/ProfileControl.h"

CallsContext withEngineDefaults(CallsContext context) {
    if (!context.name)
        context.name = [](qint64 userId) {
            return Mivu::Controls::ProfileControl::instance()->getName(userId, QString());
        };
    return context;
}
