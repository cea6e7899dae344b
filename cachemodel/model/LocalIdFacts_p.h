#pragma once
// What the model keeps by local id for every message of the session, in one
// slot of a local-id table: the key register (the conversation a key was
// stored in, per kind: one-to-one or group) and the acknowledgement status.
// The slot's value is the conversation of the first kind registered; its flag
// byte says which kinds are registered and holds the status as a small code.
// The rare rest (a key registered in both kinds, a status outside the code's
// range) is kept apart. No locking of its own.
#include <QtGlobal>

#include "cachemodel/model/IdTable_p.h"
#include "cachemodel/model/LocalIdTable_p.h"

namespace mivu::model {

class LocalIdFacts {
public:
    // The conversation `localId` was registered in for the kind, or `absent`.
    qint64 target(qint64 localId, bool isGroup, qint64 absent) {
        const auto e = table_.get(localId);
        if (!e || !(*e.tag & kindBit(isGroup)))
            return absent;
        if (inValue(*e.tag, isGroup))
            return *e.value;
        return secondKind_.value(localId, absent);
    }
    bool registered(qint64 localId, bool isGroup) {
        const auto e = table_.get(localId);
        return e && (*e.tag & kindBit(isGroup));
    }
    // Registers (or re-registers) `localId` for the kind.
    void setTarget(qint64 localId, bool isGroup, qint64 targetId) {
        const auto e = table_.entry(localId, 0);
        const uint8_t kinds = *e.tag & (kUser | kGroup);
        if (kinds == 0) {
            *e.value = targetId;
            *e.tag |= kindBit(isGroup) | (isGroup ? kGroupInValue : 0);
        } else if (inValue(*e.tag, isGroup) && (kinds & kindBit(isGroup))) {
            *e.value = targetId;
        } else {
            secondKind_.insert(localId, targetId);
            *e.tag |= kindBit(isGroup);
        }
    }

    // The stored status, or `absent`.
    int status(qint64 localId, int absent) {
        const auto e = table_.get(localId);
        if (e && (*e.tag >> kCodeShift))
            return int(*e.tag >> kCodeShift) + kCodeBase;
        return statusApart_.size() ? statusApart_.value(localId, absent) : absent;
    }
    void setStatus(qint64 localId, int status) {
        const auto e = table_.entry(localId, 0);
        const int code = status - kCodeBase;
        *e.tag &= uint8_t((1u << kCodeShift) - 1);
        if (code >= 1 && code <= kCodeMax) {
            *e.tag |= uint8_t(code << kCodeShift);
            statusApart_.remove(localId);
        } else {
            statusApart_.insert(localId, status);
        }
    }

private:
    enum : uint8_t { kUser = 1, kGroup = 2, kGroupInValue = 4 };
    // Bits 3 to 7: the status - kCodeBase, 1 to 31; 0 when none is stored here.
    static constexpr int kCodeShift = 3;
    static constexpr int kCodeMax = 31;
    static constexpr int kCodeBase = -9; // statuses -8 to 22 fit

    static uint8_t kindBit(bool isGroup) { return isGroup ? kGroup : kUser; }
    static bool inValue(uint8_t tag, bool isGroup) { return bool(tag & kGroupInValue) == isGroup; }

    mivu::cachemodel::LocalIdTable<qint64> table_;
    mivu::cachemodel::IdTable<qint64> secondKind_;
    mivu::cachemodel::IdTable<int> statusApart_;
};

} // namespace mivu::model
