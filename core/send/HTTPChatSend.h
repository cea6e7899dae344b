#pragma once
// One plain text from the signed-in user to a user or a group (command 1018,
// content type 1, no quote, no mentions), run once on HTTPTextThread.
//
// Handle: build {"toid"|"message"... "clientId","type"} with the JSON writer,
// send it on the shared request object, read the send answer, link the server
// id, store the message and its preview (unless the type is 1), ask for the
// preview of the first link, and report the status (1049) when it rises or
// failed. While the task exists it counts as a queued message.
#include <optional>

#include "core/send/ChatTextTask.h"
#include "core/send/HTTPChatMention.h"

class HTTPChatSend : public ChatTextTask {
public:
    // Copies the record (copiedMedia).
    void setMediaInfo(const media_info_st* media) { media_ = copiedMedia(media); }

    void Handle() override;

private:
    std::optional<media_info_st> media_;
};
