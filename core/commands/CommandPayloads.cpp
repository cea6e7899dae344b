// The out-of-line destructors of the records of core/CommandPayloads.h: one home for each
// record's virtual table, in the core library.
#include "core/commands/CommandPayloads.h"

text_cmd_st::~text_cmd_st() = default;
int_cmd_st::~int_cmd_st() = default;
bool_cmd_st::~bool_cmd_st() = default;
logout_cmd_st::~logout_cmd_st() = default;
feedback_cmd_st::~feedback_cmd_st() = default;
