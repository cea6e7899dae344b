// What the transport tells the front end and the engine, wired: its notices
// become view event 1051, a connection the service closed becomes the forced
// keep-alive command on the control queue.
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuEvent.h"
#include "core/protocol/KeepConnection.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/protocol/TransportHooks.h"

namespace MivuRun {

void showNotice(int code, const QString& text) {
    MivuViewEvent::instance()->PushEvent(new MivuEvent(-1, false, ViewEvent::Notice, new text_event_st(code, text)));
}

void connectionClosed() {
    MivuControlEvent::instance()->PushEvent(new MivuEvent(MivuKeepAlive::kForcedId, false, Command::KeepAlive, nullptr));
}

} // namespace MivuRun
