/*
 * Keeps one Setting for the process and resets it in place, so pointers from getInstance stay
 * valid.
 */
#include "core/state/SessionSetting.h"

namespace Mivu {

Setting* Setting::getInstance() {
    static Setting setting;
    return &setting;
}

void Setting::ResetSetting() {
    url.clear();
    token.clear();
    action_id = 0;
    timeout = 0;
    sync_done = false;
    started = false;
}

} // namespace Mivu
