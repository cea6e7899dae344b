// The out-of-line destructors of the call area's records: one home for each
// record's virtual table, in the core library.
#include "core/calls/CallRecords.h"

call_end_cmd_st::~call_end_cmd_st() = default;
call_log_cmd_st::~call_log_cmd_st() = default;
