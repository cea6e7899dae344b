/*
 * Stores the settings of a picture's layout as given, without checking ranges; processImageLayout
 * decides which values count as unset. The minimum size is not among the arguments.
 */
#include "core/files/MvImageEffect.h"

MvImageEffect::MvImageEffect(QSize size, QSize maxSize, MvResizeMode resizeMode, ImageBorderType borderType,
                             int videoDuration, int blurLevel, bool grayScale, FadeInMode fadeInAnimation,
                             int roundedBorderRadius)
    : size_(size), maxSize_(maxSize), resizeMode_(resizeMode), borderType_(borderType),
      videoDuration_(videoDuration), blurLevel_(blurLevel), grayScale_(grayScale),
      fadeInAnimation_(fadeInAnimation), roundedBorderRadius_(roundedBorderRadius) {}
