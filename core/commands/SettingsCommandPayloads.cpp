// The out-of-line destructors of the records of core/SettingsCommandPayloads.h: one home for each
// record's virtual table, in the core library.
#include "core/commands/SettingsCommandPayloads.h"

proxy_cmd_st::~proxy_cmd_st() = default;
audio_config_cmd_st::~audio_config_cmd_st() = default;
call_window_pos_cmd_st::~call_window_pos_cmd_st() = default;
main_window_pos_cmd_st::~main_window_pos_cmd_st() = default;
