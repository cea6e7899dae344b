// The out-of-line destructors of the records of core/LoginEvents.h: one home for each
// record's virtual table, in the core library.
#include "core/session/LoginEvents.h"

login_result_st::~login_result_st() = default;
text_id_event_st::~text_id_event_st() = default;
qr_scan_event_st::~qr_scan_event_st() = default;
login_popup_st::~login_popup_st() = default;
user_id_event_st::~user_id_event_st() = default;
