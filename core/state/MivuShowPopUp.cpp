#include "core/state/MivuShowPopUp.h"

#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuSetting.h"
#include "core/protocol/ProtocolCodes.h"

MivuShowPopUp::MivuShowPopUp(bool on) : on_(on) {}

void MivuShowPopUp::Handle() {
    MivuSetting::instance()->setPopUp(on_);
    MivuViewEvent::instance()->PushEvent(new MivuEvent(-1, false, ViewEvent::PopupOn, nullptr));
}

void MivuSetPosition::Handle() {}
