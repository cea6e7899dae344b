#pragma once
// Key tables of the friend and profile answers and the records they give.
#include <QList>

#include "core/contacts/ContactWalk.h"

struct _friend;

namespace friendrecords {

// Appends one record per friend object with a positive "userId" to `out`:
// the service's status text goes into `feed`, the profile metadata the
// database keeps into `status`.
contactwalk::Status readFriends(const rapidjson::Value& root, QList<_friend*>* out);

} // namespace friendrecords
