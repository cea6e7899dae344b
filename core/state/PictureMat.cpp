/*
 * Copies a QImage into a cv::Mat that owns its pixels, choosing the path by pixel format. The two
 * grey formats are copied as they are; the rest are first brought to one four-channel layout, so a
 * single cvtColor per depth gives BGRA or BGR.
 */
#include "core/state/PictureMat.h"

#include <opencv2/imgproc.hpp>

namespace mivu_picture {

namespace {
// A view of the image's rows; valid while the image lives.
cv::Mat viewOf(const QImage& image, int type) {
    // The stride is passed because rows can be padded: a grey row 5 pixels wide normally takes 8
    // bytes.
    return cv::Mat(image.height(), image.width(), type, const_cast<uchar*>(image.constBits()),
                   size_t(image.bytesPerLine()));
}
} // namespace

cv::Mat matOf(const QImage& image) {
    if (image.isNull())
        return cv::Mat();
    cv::Mat out;
    switch (image.format()) {
    case QImage::Format_Grayscale8:
        // Without clone() the result would still point into the image's memory.
        return viewOf(image, CV_8UC1).clone();
    case QImage::Format_Grayscale16:
        return viewOf(image, CV_16UC1).clone();
    case QImage::Format_RGBA64:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64_Premultiplied: {
        const bool alpha = image.hasAlphaChannel();
        const QImage wide = image.convertToFormat(alpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64);
        cv::cvtColor(viewOf(wide, CV_16UC4), out, alpha ? cv::COLOR_RGBA2BGRA : cv::COLOR_RGBA2BGR);
        return out;
    }
    default: {
        const bool alpha = image.hasAlphaChannel();
        const QImage bytes = image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
        cv::cvtColor(viewOf(bytes, CV_8UC4), out, alpha ? cv::COLOR_RGBA2BGRA : cv::COLOR_RGBA2BGR);
        return out;
    }
    }
}

} // namespace mivu_picture
