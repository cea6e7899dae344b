// The quality log's hand-over: a written file becomes the upload command on
// the control queue, as if the front end had asked for it.
#include "cachemodel/MivuEvent.h"
#include "core/commands/CommandPayloads.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/protocol/TransportHooks.h"

namespace MivuRun {

void handOverQualityLog(const QString& path) {
    MivuControlEvent::instance()->PushEvent(new MivuEvent(-1, false, Command::UploadQualityLog, new text_cmd_st(path)));
}

} // namespace MivuRun
