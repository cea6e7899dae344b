#include "core/files/media/MivuConvertImg.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <exception>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "cachemodel/EventPayloads.h"
#include "cachemodel/PictureCaps.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuUtil.h"
#include "core/state/PictureMat.h"
#include "mvutils/StopToken.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/files/FilesContext.h"
#include "core/files/media/MediaContext.h"

namespace {
constexpr qint64 kMiB = 1048576;
constexpr int kJpegQuality = 100;
constexpr int kPngCompression = 1;

// Encodes in the format of `ext`; empty on any failure.
std::vector<uchar> encode(const cv::Mat& picture, const std::string& ext, const std::vector<int>& params) {
    std::vector<uchar> out;
    if (picture.empty() || !cv::imencode("." + ext, picture, out, params))
        out.clear();
    return out;
}
} // namespace

QString MivuConvertImg::convert() const {
    QString copy;
    const QString converted = convertAt(path_, &copy);
    // A copy that was not converted is not kept: every copy left in the
    // temporary folder passed the check of its source.
    if (converted.isEmpty() && !copy.isEmpty())
        QFile::remove(copy);
    return converted;
}

QString MivuConvertImg::convertAt(QString path, QString* madeCopy) const {
    // The source's origin decides its check: a picture from outside meets the
    // picture caps, the user's own picture what the conversion can decode.
    const bool fromOutside = MivuUtil::isFromOutside(path);
    {
        QFile source(path);
        if (!source.open(QIODevice::ReadOnly))
            return QString();
        if (source.size() > qint64(Core::instance()->getMaxSizeResizePhoto()) * kMiB)
            return QString();
    }
    if (mode_ == kCopyKind) {
        const QString folder = MivuMisc::instance()->getDataDir() + QStringLiteral("/MivuDownloads/tmp");
        const QString copy = folder + QStringLiteral("/convert_") + MivuUtil::getFileNameFromURL(path);
        QDir().mkpath(folder);
        QFile::remove(copy);
        // Without its copy nothing is converted: the source stays as it is.
        if (!QFile::copy(path, copy))
            return QString();
        path = copy;
        *madeCopy = copy;
    }
    const QString ext = MivuUtil::getExtensionFromFileName(path);
    const bool jpeg = ext == QLatin1String("jpeg") || ext == QLatin1String("jpg");
    const std::vector<int> params = jpeg ? std::vector<int>{cv::IMWRITE_JPEG_QUALITY, kJpegQuality}
                                         : std::vector<int>{cv::IMWRITE_PNG_COMPRESSION, kPngCompression};
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray raw = in.readAll();
    in.close();
    try {
        // Nothing past its caps is decoded, and the reader that checked its
        // header decodes it (a JPEG within what its decoder counts, ended by
        // the exit); only the user's own WebP or TIFF, which no reader here
        // reads, is decoded by OpenCV, within the size its header gave.
        bool otherDecoder = false;
        const auto context = filesContext();
        const QImage picture = PictureCaps::decodeRaster(
            raw, !fromOutside, [&context] { return context->stopToken().stopRequested(); }, &otherDecoder);
        const cv::Mat decoded =
            otherDecoder ? cv::imdecode(std::vector<uchar>(raw.begin(), raw.end()), cv::IMREAD_UNCHANGED)
                         : mivu_picture::matOf(picture);
        const std::vector<uchar> first = encode(decoded, ext.toStdString(), params);
        if (first.empty())
            return QString();
        // Once more from its own encoding, as it will be read.
        const std::vector<uchar> second = encode(cv::imdecode(first, cv::IMREAD_UNCHANGED), ext.toStdString(), params);
        if (second.empty())
            return QString();
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly) ||
            out.write(reinterpret_cast<const char*>(second.data()), qint64(second.size())) != qint64(second.size()) ||
            !out.commit())
            return QString();
    } catch (const std::exception&) {
        return QString();
    }
    return path;
}

void MivuConvertImg::run() {
    const QString converted = convert();
    filesContext()->show(targetId_, isGroup_, ViewEvent::ImageConverted,
                        new converted_image_event_st(!converted.isEmpty(), converted, id_, mode_));
}
