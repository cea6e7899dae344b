/*
 * Stores the popup flag in MivuSetting, then shows PopupOn without data, whether the flag is on or
 * off.
 */
#include "core/state/MivuShowPopUp.h"

#include "cachemodel/MivuSetting.h"
#include "core/state/AreaContext.h"
#include "core/protocol/ProtocolCodes.h"

MivuShowPopUp::MivuShowPopUp(bool on) : on_(on) {}

void MivuShowPopUp::Handle() {
    MivuSetting::instance()->setPopUp(on_);
    AreaContext::engine().show(-1, false, ViewEvent::PopupOn, nullptr);
}

void MivuSetPosition::Handle() {}
