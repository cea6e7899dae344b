/*
 * Handles a queued image-saving message by logging one line, fetching nothing.
 */
#include "core/files/MivuGetWebImage.h"

#include "core/files/StandIn.h"

void MivuGetWebImage::Handle() { standin::notAvailable("Web image saving", "the image is not saved"); }
