#pragma once
// The download service as link probing uses it: a High request without a
// local file that asks for the image size (the first 16 KiB are enough).
#include "core/send/AutoParseMsgControl.h"

namespace MivuDownload {
Mivu::Controls::LinkProbeServices linkProbeServices();
}
