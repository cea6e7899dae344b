#pragma once
// Payloads of the view events the core raises for its own settings and
// switches (id -1, not a group): one flag.
#include "MivuEvent.h"
#include "core_export.h"

struct MIVU_CORE_EXPORT bool_event_st : base_event_st {
    explicit bool_event_st(bool v = false) : value(v) {}
    ~bool_event_st() override;
    bool value;
};
