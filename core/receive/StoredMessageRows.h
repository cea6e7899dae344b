#pragma once
// Builds model records from the text rows the messages database returns.
#include <QList>
#include <QStringList>

class DataMessage;

namespace mivu::receive {

// A new record for one stored row (see MessageColumn); the caller owns it.
// Rows too short to hold a local id give null.
DataMessage* messageFromStoredRow(const QStringList& row);

} // namespace mivu::receive
