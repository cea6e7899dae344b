#pragma once
// The model's message record rebuilt from the text rows the messages
// database returns (ChatMessage says where each value goes), with the
// mentions, actions and size kept in the stored metadata.
//
// Where each value sits in DataMessage:
//   text       content (text, file name, card title or description)
//   previewText title or caption
//   thumbPath  local thumbnail, sticker or icon path
//   text4      local file, voice-clip or media path; a location's longitude
//   text5      link; a location's title; a contact card's user id (decimal)
//   text6      link-card media title; a video's thumbnail URL
//   text7      link-card source
//   text8      link-card description
//   fileLink   content URL (the remote URL or thumbnail URL stored with it)
//   text10     spare, empty
//   value1     card id: contact-card user id or sticker-set category; -100 otherwise
//   value2, value3  sticker id and sticker category
//   checksum   checksum of a file (201)
// The quoted message of a reply is kept in the stored metadata text.
#include <QStringList>

class DataMessage;

namespace mivu::receive {

// A new record for one stored row (see MessageColumn and ChatMessage) without
// any side effect; the caller owns it. Rows too short to hold a local id give
// null.
DataMessage* messageFromStoredRow(const QStringList& row);

} // namespace mivu::receive
