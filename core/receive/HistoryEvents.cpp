// The out-of-line destructors of the records of core/HistoryEvents.h: one home for each
// record's virtual table, in the core library.
#include "core/receive/HistoryEvents.h"

page_direction_st::~page_direction_st() = default;
load_more_st::~load_more_st() = default;
delete_msg_event_st::~delete_msg_event_st() = default;
