/*
 * Holds the one shared context, its empty functions filled at first use and at replacement.
 */
#include "core/send/SendContext.h"

namespace {
SendContext& current() {
    static SendContext context = withEngineDefaults({});
    return context;
}
} // namespace

SendContext& sendContext() { return current(); }

void setSendContext(const SendContext& context) {
    current() = withEngineDefaults(context);
}
