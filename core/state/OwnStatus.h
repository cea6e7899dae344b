#pragma once
// The status the front end is shown of the user's own messages (event 1049)
// only rises, whichever thread raises it: the sends, the receipts and the
// transfers each raise it here, and the one that raises it tells the front
// end while no other can, so the events come in the order of the statuses.
#include <QtGlobal>

#include <functional>

namespace ownstatus {

// Raises the model's status of `localId` to `status` when it is lower and
// then runs `show` (the event, when given), both under one lock; whether it
// rose. A caller that stores more before it shows (a receipt's preview)
// raises without `show` and shows after: a later raise by another thread
// then finds the model at this status already and shows nothing lower.
bool raise(qint64 localId, int status, const std::function<void()>& show = {});

// The user's own send sets the model's status of `localId` to `status`
// (sending when it goes again, not sent when it fails) from whatever it held
// below sent, then runs `show`, under the same lock; whether it changed. A
// failure is no lower status a receipt could be overtaken by: it is what
// the send did, so it is shown whatever the model held before.
bool setOwn(qint64 localId, int status, const std::function<void()>& show = {});

// Runs `show` with the model's status of `localId` under the same lock: an
// event that says a status read so (a preview's) is never shown after a
// higher status a raise showed meanwhile.
void showAt(qint64 localId, const std::function<void(int status)>& show);

} // namespace ownstatus
