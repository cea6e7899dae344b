#pragma once
// How the image cache lays out a picture before handing it out: target size
// and how it is met, minimum and maximum sizes, blur, video badge and border.
// A plain copyable value carried by every image request; the front end builds
// it itself. Gray scale and the fade-in mode are kept for the front end only.
#include <QSize>

#include "core/core_export.h"

enum ImageBorderType {
    NoBorder = 0,     // picture unchanged
    CircleBorder = 1, // cut to a circle whose diameter is the picture's width
    RoundedBorder = 2 // corners rounded with the effect's corner radius
};

class MIVU_CORE_EXPORT MvImageEffect {
public:
    // How a size with both sides given is applied; any other value fits inside.
    // Fixed to int: a mode the front end sends that is not listed is still a
    // value of the type (it lays out as FitInside).
    enum MvResizeMode : int {
        Stretch = 0,    // exactly the size, aspect ratio ignored
        CropCenter = 1, // covers the size, centre kept
        FitInside = 2,  // never enlarges; fits inside keeping the aspect ratio
        AlignCenter = 3 // centred on a transparent canvas of the size
    };
    // Values belong to the front end; the core only keeps them.
    enum FadeInMode { NoFadeIn = 0, FadeIn = 1 };

    // A side of -1 is free. minSize always starts invalid.
    MvImageEffect(QSize size = QSize(-1, -1), QSize maxSize = QSize(-1, -1), MvResizeMode resizeMode = Stretch,
                  ImageBorderType borderType = NoBorder, int videoDuration = -1, int blurLevel = 0,
                  bool grayScale = false, FadeInMode fadeInAnimation = FadeIn, int roundedBorderRadius = 5);

    QSize getSize() const { return size_; }
    QSize getMaxSize() const { return maxSize_; }
    QSize getMinSize() const { return minSize_; }
    MvResizeMode getResizeMode() const { return resizeMode_; }
    ImageBorderType getBorderType() const { return borderType_; }
    int getVideoDuration() const { return videoDuration_; }
    int getBlurLevel() const { return blurLevel_; }
    bool getGrayScale() const { return grayScale_; }
    FadeInMode getFadeInAnimation() const { return fadeInAnimation_; }
    int getRoundedBorderRadius() const { return roundedBorderRadius_; }

    void setSize(const QSize& size) { size_ = size; }
    void setMaxSize(const QSize& size) { maxSize_ = size; }
    void setMinSize(const QSize& size) { minSize_ = size; }
    void setResizeMode(MvResizeMode mode) { resizeMode_ = mode; }
    void setBorderType(ImageBorderType type) { borderType_ = type; }
    // Milliseconds; 0 or more badges the picture as a video.
    void setVideoDuration(int ms) { videoDuration_ = ms; }
    // Number of blur passes; 0 or less: no blur.
    void setBlurLevel(int level) { blurLevel_ = level; }
    void setGrayScale(bool on) { grayScale_ = on; }
    void setFadeInAnimation(FadeInMode mode) { fadeInAnimation_ = mode; }
    void setRoundedBorderRadius(int pixels) { roundedBorderRadius_ = pixels; }

private:
    QSize size_;
    QSize maxSize_;
    QSize minSize_ = QSize(-1, -1);
    MvResizeMode resizeMode_;
    ImageBorderType borderType_;
    int videoDuration_;
    int blurLevel_;
    bool grayScale_;
    FadeInMode fadeInAnimation_;
    int roundedBorderRadius_;
};
