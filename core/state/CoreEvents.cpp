/*
 * Defines the event payloads' destructors out of line, defaulted, so their code is emitted here.
 */
#include "core/state/CoreEvents.h"

bool_event_st::~bool_event_st() = default;
path_event_st::~path_event_st() = default;
int_event_st::~int_event_st() = default;
unread_count_st::~unread_count_st() = default;
byte_event_st::~byte_event_st() = default;
logout_refused_event_st::~logout_refused_event_st() = default;
