/*
 * Defines the GIF events' destructors out of line, so destroying their members is compiled here,
 * not wherever events are deleted.
 */
#include "core/stickers/GifEvents.h"

gif_thumb_list_event_st::~gif_thumb_list_event_st() = default;
gif_list_end_event_st::~gif_list_end_event_st() = default;
gif_list_more_event_st::~gif_list_more_event_st() = default;
gif_download_event_st::~gif_download_event_st() = default;
gif_category_list_event_st::~gif_category_list_event_st() = default;
gif_recent_event_st::~gif_recent_event_st() = default;
