#pragma once
#include <QString>

// The picture a text send (1018, a text, a mention) carries: filled by the
// front end, pointed at by send_message_cmd_st::mediaInfo
// (core/commands/MessageCommandPayloads.h).
struct media_info_st {
    enum Kind : int {
        None = 0,
        LocalFile = 2,     // localPath names the picture on this machine
        LinkedPicture = 4, // link names a picture the service holds; localPath its copy here
    };
    int kind = None;
    QString link;
    QString localPath;
    int width = 0;
    int height = 0;
};
