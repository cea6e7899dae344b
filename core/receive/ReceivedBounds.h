#pragma once
// The most entries a received message may carry in each list its sender
// writes. Entries past a bound are not read (one log line says how many went),
// so one message costs no more than these lists and its texts, and holds back
// no later message. docs/decisions.md states each bound.
#include <QtGlobal>

namespace receivedbounds {

// Mentions of one message: a mention names a span of its text, so never more
// than the text has characters either.
constexpr int kMentions = 1000;
// Items of a list-action message ("chat.list.action"); it shows the first one.
constexpr int kActions = 50;
// Items of one deletion ("chat.delete"), each one message or conversation.
constexpr int kDeletions = 1000;
// Receipts of each kind in one answer (delivered, seen, cleared unread counts).
constexpr int kReceipts = 1000;
// Ids of one control action that lists users (close friends added or removed).
constexpr int kControlIds = 1000;

// How many of `total` entries are read under `bound`.
constexpr int readable(qint64 total, int bound) { return total < bound ? int(total < 0 ? 0 : total) : bound; }

} // namespace receivedbounds
