#pragma once
// The message polls' intake over a receive batch: the engine's default uses
// the process-wide batch; a test hands a batch of its own.
#include "core/session/MessageIntake.h"

class ReceiveBatch;

class BatchIntake : public MessageIntake {
public:
    explicit BatchIntake(ReceiveBatch* batch);

    void flushSynced() override;
    std::unique_ptr<AnswerEntries> newPage() override;
    Answer takeAnswer(const ServiceResult& result, AnswerEntries& page) override;
    Answer takeSyncPage(const ServiceResult& result, AnswerEntries& page) override;
    bool holdsMessages() const override;
    void queueCursor(qint64 actionId, qint64 actionIdOther, bool reset) override;
    void queueShowFrontEnd() override;
    void storeCursor(qint64 actionId, qint64 actionIdOther, bool reset) override;

private:
    ReceiveBatch* batch_;
};
