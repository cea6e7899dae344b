#pragma once
// The send area's context: text, media and forward sends, recalls,
// deletions, link cards and link probing build and queue their tasks, push
// their view events and take the time through it. The engine's context uses
// the engine's own (see AreaContext); tests set their own.
#include "core/state/AreaContext.h"

struct SendContext : AreaContext {};

// The context in use. Replacing it is meant for start-up and tests, not while
// sends run.
SendContext& sendContext();
void setSendContext(const SendContext& context);
