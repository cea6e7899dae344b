#pragma once
// The GIF keyword dictionaries: a process-wide thread that reads every page of
// "/api/message/giphy/dicts" (25 dictionaries a page) once per full-refresh
// interval of Core, keeps the list read so far in MivuCache (replaced after
// every good page) and adds every word to the model's search word list.
//
// A cycle ends at a failed page (the cache keeps what it has), at a page that
// adds no dictionary, at a page that says no more follow, or after kMaxPages
// pages (1,000 dictionaries), so a service that always says "has_more" cannot
// keep it paging. stop() ends the wait between cycles and the paging at once;
// it is kept: a thread stopped before it runs ends without a cycle. Core
// stops it at exit.
#include "core/stickers/GifRefreshThread.h"

class MivuGetGifDictionaries : public GifRefreshThread {
public:
    static constexpr int kPageSize = 25;
    static constexpr int kMaxPages = 40;

    static MivuGetGifDictionaries* instance();
    ~MivuGetGifDictionaries() override;

    int refreshOnce() override;

private:
    MivuGetGifDictionaries() = default;
};
