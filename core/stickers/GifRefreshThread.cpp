/*
 * Repeats a refresh cycle on its own thread until stopped, sleeping on the stop signal between
 * cycles so that a stop cuts the sleep short.
 */
#include "core/stickers/GifRefreshThread.h"

#include "MivuUtils/JsonUtils.h"
#include "core/state/Core.h"
#include "core/protocol/ServiceCall.h"
#include "core/stickers/GifReply.h"

GifRefreshThread::~GifRefreshThread() { stop(); }

void GifRefreshThread::stop() {
    stopSignal_.stop();
    // A thread cannot wait for its own end: stop() called from within a cycle only sets the
    // signal, and run() leaves afterwards.
    if (QThread::currentThread() != this)
        wait();
}

void GifRefreshThread::run() {
    while (!stopSignal_.stopRequested()) {
        refreshOnce();
        // An interval of 0 or less still waits one second.
        const int seconds = qMax(1, Core::instance()->getIntervalUpdateAll());
        if (stopSignal_.waitFor(seconds * 1000))
            break;
    }
}

using Mivu::Utility::JsonUtils;

bool GifRefreshThread::fetchPage(const QString& path, int offset, int limit, const QString& key, ServiceResult* out) {
    rapidjson::Document params;
    params.SetObject();
    JsonUtils::addMember(params, "offset", QString::number(offset));
    JsonUtils::addMember(params, "limit", QString::number(limit));
    *out = callService(gifreply::gifRequest(path, JsonUtils::toString(params), key), key);
    return out->transport == 200;
}
