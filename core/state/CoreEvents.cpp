#include "CoreEvents.h"

bool_event_st::~bool_event_st() = default;
int_event_st::~int_event_st() = default;
