#pragma once
// A decoded picture handed to OpenCV's resize and encoders, channels and
// depth as it was decoded: grey (8 or 16 bits), colour without alpha as three
// channels, with alpha as four (8 bits, or 16 where the picture had 16).
#include <QImage>

#include <opencv2/core.hpp>

namespace mivu_picture {

// A copy of `image` in OpenCV's channel order (blue first); empty for a null image.
cv::Mat matOf(const QImage& image);

} // namespace mivu_picture
