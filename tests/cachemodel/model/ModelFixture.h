#pragma once
// Private model objects for tests, so each test starts from an empty model,
// and small builders of message records.
#include <memory>

#include "cachemodel/MivuModel.h"

struct MivuModelTestAccess {
    static MivuModel* create() { return new MivuModel; }
    static void destroy(MivuModel* model) { delete model; }
};

namespace mivutest {

struct ModelDeleter {
    void operator()(MivuModel* model) const { MivuModelTestAccess::destroy(model); }
};
using ModelPtr = std::unique_ptr<MivuModel, ModelDeleter>;

inline ModelPtr newModel() { return ModelPtr(MivuModelTestAccess::create()); }

inline DataMessage* makeMessage(qint64 localId, int type = 1, qint64 senderId = 7,
                                QList<_mention_info_*> mentions = {}) {
    return new DataMessage(localId, senderId, 0, type, QString("text %1").arg(localId), "preview", "", "", 0,
                           false, "", "", "", "", "", "", 0, 0, mentions, 0, -1, -1, "", {});
}

// Keys of a list, in list order.
inline QList<qint64> keysOf(const QList<DataMessage*>& list) {
    QList<qint64> keys;
    for (const DataMessage* m : list)
        keys.append(m->localId);
    return keys;
}

} // namespace mivutest
