#pragma once
// Keeps message records that a page reader may still hold alive after the
// model removed them. getMessages pins its page for the calling thread until
// that thread's next page; a removed record that is pinned is destroyed when
// its last pin goes, any other at once.
#include <QList>

class DataMessage;

namespace mivu::model {

// Destroys the record now, or once no thread holds it in a page.
void retireMessage(DataMessage* message);
// Pins `page` for the calling thread and unpins the thread's previous page.
void holdPage(const QList<DataMessage*>& page);

} // namespace mivu::model
