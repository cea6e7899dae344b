#include "core/receive/StreamedPage.h"

#include <Logger/Logger.h>
#include <MivuUtils/JsonUtils.h>


using Mivu::Utility::JsonUtils;

namespace {
// The entry's action id; 0 when it has none that reads.
qint64 actionIdOf(const AnswerEntries::Entry& entry) {
    return entry.value ? std::max<qint64>(0, JsonUtils::tryGetLongFromStr(*entry.value, "actionId", 0)) : 0;
}
} // namespace

int StreamedPage::laneOf(QLatin1String array) { return array == QLatin1String("groupMsgs") ? 1 : 0; }

void StreamedPage::survey(const Entry& entry) {
    if (!entry.value)
        return; // skipped alone (too large)
    const qint64 id = actionIdOf(entry);
    Lane& lane = lanes_[laneOf(entry.array)];
    const qint64 cost = entry.bytes + kEntryCost;
    if (id <= 0) {
        // Not placed on the lane: read while the budget allows, and counted
        // against what is left to the entries that are.
        if (lane.unplaced + cost > kLaneBudget)
            return;
        lane.unplaced += cost;
        lane.cost += cost;
        unplacedRead_.insert(Key(QString(entry.array), entry.index));
    } else {
        if (lane.firstLeft >= 0 && id >= lane.firstLeft)
            return;
        lane.planned.emplace(id, qMakePair(Key(QString(entry.array), entry.index), cost));
        lane.cost += cost;
    }
    // Over the budget: the highest planned entries go, never the lowest one.
    while (lane.cost > kLaneBudget && lane.planned.size() > 1) {
        const auto last = std::prev(lane.planned.end());
        lane.firstLeft = lane.firstLeft < 0 ? last->first : std::min(lane.firstLeft, last->first);
        lane.cost -= last->second.second;
        lane.planned.erase(last);
    }
}

bool StreamedPage::verified(const ServiceResult& result) {
    // Only a batch carries entries to read.
    if (result.errorCode != 0 || result.innerCode != 0)
        return false;
    for (Lane& lane : lanes_)
        for (const auto& planned : lane.planned)
            if (lane.firstLeft < 0 || planned.first < lane.firstLeft)
                read_.insert(planned.second.first);
    return true;
}

void StreamedPage::take(const Entry& entry) {
    if (entry.value) {
        const Key key(QString(entry.array), entry.index);
        if (actionIdOf(entry) > 0) {
            if (!read_.contains(key))
                return; // past where its lane stops: the next poll asks for it again
        } else if (!unplacedRead_.contains(key)) {
            if (!unplacedSkipped_)
                Mivu::Log::Logger_p::getInstance()->log(
                    3, "[Receive] entries without an action id past {0} bytes of an answer: skipped", kLaneBudget);
            unplacedSkipped_ = true;
            return;
        }
    }
    reader_.readEntry(entry);
}

bool StreamedPage::finish() {
    if (reader_.resultCode != 0)
        return false;
    bool partial = false;
    qint64* cursors[2] = {&reader_.lastActionId, &reader_.lastActionIdOther};
    for (int i = 0; i < 2; ++i) {
        if (lanes_[i].firstLeft < 0)
            continue;
        const qint64 below = lanes_[i].firstLeft - 1;
        if (*cursors[i] <= 0 || *cursors[i] > below)
            *cursors[i] = below;
        partial = true;
    }
    if (partial) {
        reader_.more = 1;
        Mivu::Log::Logger_p::getInstance()->log(3, "[Receive] a long answer read in part: asking again from {0},{1}",
                                                reader_.lastActionId, reader_.lastActionIdOther);
    }
    return partial;
}
