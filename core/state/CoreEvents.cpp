#include "CoreEvents.h"

bool_event_st::~bool_event_st() = default;
