/*
 * Gives each of the three transfer managers one shared instance, built on the first call to
 * instance(), and passes upload and download jobs on to keep together with the label of the work.
 * A null job is dropped without a word.
 */
#include "core/files/FileTransferManagers.h"

#include "core/files/StandIn.h"

template <class Job>
void TransferStandIn<Job>::notAvailable(const char* what) {
    standin::notAvailable(what, "no file is transferred");
}

MivuSendFileManager* MivuSendFileManager::instance() {
    // Initialising a function-local static is thread-safe, so first calls racing each other still
    // get one object.
    static MivuSendFileManager* const m = new MivuSendFileManager; // kept until exit
    return m;
}

void MivuSendFileManager::addSendFile(SendFileJob* job) {
    if (job)
        keep(job, "File upload");
}

MivuDownloadFileManager* MivuDownloadFileManager::instance() {
    static MivuDownloadFileManager* const m = new MivuDownloadFileManager; // kept until exit
    return m;
}

void MivuDownloadFileManager::addDownload(DownloadJob* job) {
    if (job)
        keep(job, "File download");
}

SilentDownloadQueue* SilentDownloadQueue::instance() {
    static SilentDownloadQueue* const q = new SilentDownloadQueue; // kept until exit
    return q;
}
