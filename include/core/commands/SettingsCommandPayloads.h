#pragma once
// Payload records of the settings commands the front end pushes. The
// one-value records (bool, int, text) are those of core/CommandPayloads.h;
// the default group-picture table (1236) is the cache model's
// avatar_catalogue_event_st.
#include <QString>

#include "cachemodel/MivuEvent.h"
#include "core/core_export.h"

// 1097: the proxy to use; a 1097 without payload returns to the system proxy.
struct MIVU_CORE_EXPORT proxy_cmd_st : base_event_st {
    ~proxy_cmd_st() override;
    int type = 0;
    QString host;
    QString port;
    QString user;
    QString password;
};

// 1149: the sound devices and their volumes.
struct MIVU_CORE_EXPORT audio_config_cmd_st : base_event_st {
    ~audio_config_cmd_st() override;
    int inputVolume = 0;
    int outputVolume = 0;
    QString inputDevice;
    QString outputDevice;
};

// 1169: where the call window was left.
struct MIVU_CORE_EXPORT call_window_pos_cmd_st : base_event_st {
    call_window_pos_cmd_st(int x = 0, int y = 0) : x(x), y(y) {}
    ~call_window_pos_cmd_st() override;
    int x;
    int y;
};

// 1251: the main window's six numbers (position, size, state), stored as
// given; their meaning is the front end's.
struct MIVU_CORE_EXPORT main_window_pos_cmd_st : base_event_st {
    ~main_window_pos_cmd_st() override;
    int values[6] = {0, 0, 0, 0, 0, 0};
};
