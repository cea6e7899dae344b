// The out-of-line destructors of the records of core/MessageCommandPayloads.h: one home for each
// record's virtual table, in the core library.
#include "core/commands/MessageCommandPayloads.h"

#include <QtAlgorithms>

#include "core/receive/QuoteInfo.h"

msg_id_cmd_st::~msg_id_cmd_st() = default;
undo_msg_cmd_st::~undo_msg_cmd_st() = default;
load_more_cmd_st::~load_more_cmd_st() = default;
send_message_cmd_st::~send_message_cmd_st() {
    qDeleteAll(forwards);
    delete quote;
}
delete_msg_cmd_st::~delete_msg_cmd_st() = default;
retry_download_cmd_st::~retry_download_cmd_st() = default;
web_image_cmd_st::~web_image_cmd_st() = default;
share_file_cmd_st::~share_file_cmd_st() = default;
rich_link_cmd_st::~rich_link_cmd_st() = default;
convert_image_cmd_st::~convert_image_cmd_st() = default;
history_range_cmd_st::~history_range_cmd_st() = default;
