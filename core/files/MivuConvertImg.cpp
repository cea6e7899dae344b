/*
 * Answers a pool run with one log line; path and mode go unread.
 */
#include "core/files/MivuConvertImg.h"

#include "core/files/StandIn.h"

void MivuConvertImg::run() { standin::notAvailable("Image conversion", "the image is not converted"); }
