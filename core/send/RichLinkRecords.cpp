// The out-of-line destructors of the records of core/RichLinkRecords.h: one home for each
// record's virtual table, in the core library.
#include "core/send/RichLinkRecords.h"

rich_link_command_st::~rich_link_command_st() = default;
rich_message_event_st::~rich_message_event_st() = default;
link_probe_event_st::~link_probe_event_st() = default;
