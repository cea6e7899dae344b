// The out-of-line destructors of the records of core/UnreadCountEvent.h: one home for each
// record's virtual table, in the core library.
#include "core/receive/UnreadCountEvent.h"

unread_count_st::~unread_count_st() = default;
