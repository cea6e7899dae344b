#pragma once
// The model's fixed pictures, loaded once from the front end's resources when
// the model is made (a missing resource gives a null image). All are QImage so
// that the model may be made on any thread; the front end turns the ones it
// paints often into pixmaps itself.
#include <QImage>

struct DefaultImages {
    QImage userAvatar, groupAvatar, sticker, image, imageLoading, imageLoadingEn;
    QImage video, videoLoading, videoLoadingEn;
    QImage richThumb, richThumbSmall;
    QImage arrowSend, arrowReceive, arrowSendHighlight, arrowReceiveHighlight, arrowReceiveAdmin;
    QImage voicePlay, voiceStop;
    QImage location;
    QImage giphyLogo;
    QImage replyVoice;
    QImage chatMenu, chatMenuBg;
    QImage photoOverlayMenuLeft, photoOverlayMenuRight;
    QImage stickerOverlayMenu, stickerOverlayBg;
    QImage jumpOverlayMenu;
    QImage muteSelected, mute;
    QImage photoOverlayBg, photoOverlayMenu;
    QImage thumbPhotoBg;
    QImage giphyPlaceholder[3]; // alpha 0.1, 0.2 and 0.3
};
