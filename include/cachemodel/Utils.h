#pragma once
// Static helpers shared by the front end and the core: text and emoticons,
// links, name search, formatting, images, files and folders, install state,
// audio devices, phone numbers and language texts. Every helper reports failure
// through its result (an empty text, a null image, -1, false) and never throws.
//
// The class is one declaration with a section per helper family; each family
// is implemented in its own source file under cachemodel/helpers/.

#include "cachemodel/cachemodel_export.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QMap>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTextImageFormat>

#include <string>

class QMimeData;
class QUrl;

class MIVU_CACHEMODEL_EXPORT Utils {
public:
    Utils() = delete;

    // ---- emoticons (Utils_emoticons.cpp)
    // Forms of a text: typed (":)"), encoded (U+0081, one naming character,
    // U+0081), display (HTML image tags) and marked (U+0081, code, U+0081).
    static constexpr int EmoticonCount = 84;
    static QString GetHint(int index);          // code at 0..83, else empty
    static QString GetTitleEmoji(int index);    // language text index + 1
    static QMap<QString, QImage> createEmojiMap();
    static QMap<QString, QImage> createBigEmojiMap();
    static QMap<QString, QTextImageFormat> createEmojiFormatMap();
    // Escapes (escape) or unescapes & < > and the double quote; without plain
    // every entity is followed by U+0081.
    static QString ReplaceHtmlEscape(QString text, bool escape, bool plain);
    static void ReplaceTextToEmoticons(QString& text, bool html, QString replacement = QString());
    static void ReplaceTextToEncodedEmoticons(QString& text);
    static void DecodeEmoticons(QString& text);
    static void ReplaceEmoticonsToText(QString& text, QString format = QString());
    static void ReplaceSelectedTextWithEmoticons(QString& text);
    static QString GetSelectedTextWithEmoticons(QString text, int start, int length);
    static void getPositionEmoticonInText(QString text, QMap<int, QString>& positions);

    // ---- name normalisation and search (Utils_search.cpp)
    // Folds Vietnamese letters to their base letters (same length); without
    // keepCase every folded letter becomes lower case.
    static QString GetNormalizeName(const QString& name, bool keepCase);
    static int nameCompare(const QString& a, const QString& b);
    static float pointStrAOnStrB(const QString& a, const QString& b);
    // Matches the keyword's words against the name's words; on a match the
    // name gets <b></b> around the matched leading letters.
    static bool nameContains(QString& name, const QString& keyword, float& score, bool bonus = false);

    // ---- links (Utils_links.cpp)
    struct MIVU_CACHEMODEL_EXPORT LinkParsedInfo {
        QString link;
        int start = 0;
        int length = 0;
        // Whether [pos, pos + len] meets [start, start + length] (len >= 1).
        bool overlaps(int pos, int len) const;
    };
    // Lists the links of a text, or updates the list after an edit at editPos
    // of editDelta characters; returns an index into the list or -1.
    static int parseLink(QList<LinkParsedInfo>& links, const QString& text, int maxCount = -1,
                         int editPos = -1, int editDelta = -1, int current = -1);
    static QString detectFirstUrl(const QString& text);
    // Takes each link out of the text, leaving U+008D in its place. A true
    // value in softBreaks marks the line feed of that ordinal as one a link
    // may run across.
    static QStringList detectUrl(QString& text, const QMap<int, bool>& softBreaks,
                                 QList<int>* positions = nullptr);
    static QString detectUrlFromIndex(int index, const QString& text, const QMap<int, bool>& softBreaks);
    static QString replaceUrl(const QString& text, const QStringList& links, bool plain);
    static QString removeUrl(const QString& html);
    // An image address in content dropped from a web page: the text itself,
    // the HTML's first src or the text's "imgurl=" value; else the text.
    static QString detectUrlImageFromWeb(const QString& html, const QList<QUrl>& urls, const QString& text,
                                         bool allowGif);

    // ---- text utilities (Utils_text.cpp)
    static QString formatParagraph(const QString& text, int lineHeight, int marginTop);
    static QString unformatParagraphs(const QString& html);
    static void trimStr(QString& text, bool left, bool right, QString chars);
    static QString validateRLTString(QString text);
    static int widthText(QString text, int pixelSize);
    static QString removeInvalidCharacters(const QString& text);
    static bool isClipboardOffice(const QMimeData* data);
    // Ordinal of the first occurrence of needle at or after pos, and back.
    static int getIndexStringInTextByPos(const QString& needle, int pos, const QString& text);
    static int getPosStringInTextByIndex(const QString& needle, int index, const QString& text);
    static bool getPosReplaceInString(const QString& oldText, const QString& newText, int unused,
                                      int& start, int& removed, int& startNew, int& inserted);

    // ---- hotkey texts (Utils_hotkeys.cpp)
    // Qt key code (qtCodes) or virtual-key code of one key name; -1 if unknown.
    static int convertStrToInt(const QString& name, bool qtCodes);
    static QString detectKeyToString(int qtKey);

    // ---- text positions (Utils_textpos.cpp)
private:
    friend struct UtilsTextAccess;  // tests of the private text helpers
    static int GetPositionRelative(QString text, QString name, QList<int> positions);
    static bool isPositionAbsolute(QString text, QString name, int position);
    static int convertPositionString(QString text, QString key, QString tail, int index, int count);
    static bool isOrdinalKeywords(const QStringList& keywords, const QString& name);
    static std::wstring convertTChar(const wchar_t* text);
public:

    // ---- folders and paths (Utils_folders.cpp)
    // Makes the last level of path when no folder is there (parents are not made).
    static void CheckAndCreateFolder(QString path);
    static bool isPathExist(QString path);
    // True for an existing file or folder.
    static bool fileExist(const QString& path);
    // The per-machine data folder ("<XDG data home>/MivuPC/"), computed afresh; nothing is created.
    static QString getHomeDirWithoutCreate();
    // The model's download folder + "/" + name, both created when missing;
    // empty while the model has no download folder.
    static QString getPathFromMivuDownLoadDirectory(const QString& name);
    // Lower-case hex MD5 of the link's Latin-1 bytes + the extension of its last segment.
    static QString genarateFileNameMd5(const QString& link);
    static QString genarateLocalPathFromLink(const QString& link);
    static QString genaratePrefix(QString text);       // "mv" + text; empty stays empty
    static QString GetDirectoryFromPath(QString path); // before the last separator
    static QString GetGiphyIdFromPath(const QString& path);
    // `text` as an int when it is written in ASCII digits only (no sign, no
    // space) and fits one; `*value` is written only then.
    static bool digitsNumber(const QString& text, int* value);
    // Category and sticker id of a sticker's path, read once the path is
    // cleaned of ".", ".." and doubled separators: after its last "/sticker/",
    // "<category>/<id>" with or without an extension, or a frame
    // "<category>/<id>/<frame>" of an animated sticker's folder. Both numbers
    // are above 0 within the range of an int, in ASCII digits without sign or
    // leading zero; false for any other path. The outputs are written only on
    // success.
    static bool GetStickerDetailFromPath(QString path, int* stickerId, int* categoryId);
    static int getIdTabStickerFromUrl(const QString& url);

    // ---- file helpers and install state (Utils_files.cpp)
    static QString getFileExt(const QString& path);   // without the dot; empty under two characters
    static QString getFileTitle(const QString& path); // after the last "/" or "\"
    static QString getFileThumb(const QString& name); // icon resource by extension
    static QString getFileThumbPreview(const QString& name);
    static bool checkinFile(const QString& name, bool check, bool allowGif);
    // 0 "file:///" (any case), 1 "http://" or "https://", -1 otherwise.
    static int checkinFileLocal(const QString& text);
    // 0 allowed, 1 its extension is on the black list, 2 not an existing file
    // (unless evenIfNotFile) or a shortcut.
    static int checkinFileInBlackList(const QString& path, bool evenIfNotFile);
    static QString getMD5(const QString& path); // of the content; empty when unreadable
    // CRC-32 (zlib/PNG) of len bytes, bit pattern returned as a signed int.
    static int hashCrc32(const void* data, unsigned len);
    // Opens a file with the desktop's handler: 0 done, 2 no such file, -1 other failure.
    static int openLocalFile(QString path);
    // Shows the file selected in its folder; false when it cannot be read.
    static bool showFolder(QString path);
    static int getMessageStatusFromShareFileProgress(int code);
    // First-run tests, each made once per process: the install marker
    // "pc_<version>.txt" beside the executable (deleted when found), and
    // whether the data folder was missing.
    static void checkNewInstall();
    static bool isNewInstall();
    static void checkNewUser();
    static bool isDataEmpty();

    // ---- message info, toast and preview texts (Utils_preview.cpp)
    // The conversation-list label of a message of content type `type`.
    static QString formatPreview(int type, const QString& text);
    // The label of a call; duration in seconds, negative when it has none.
    static QString formatPreviewCall(int duration, bool mine);

    // ---- time and size formatting (Utils_format.cpp)
    // Time of day ("HH:mm") with clock, else the age against the corrected
    // clock; 0 or less is a message status code (-9, -5, -4, -3 have words).
    static QString formatTime(qint64 ms, bool clock);
    static QString formatTimeFromMSecs(qint64 ms); // "mm:ss" or "hh:mm:ss"
    static QString formatCapacity(qint64 bytes);   // "1 Byte", "1.50 KB", "5 GB"
    static QString getStatusFromLastTime(qint64 ms);
    static qint64 convertToLocalTime(qint64 t);    // unchanged

    // ---- image helpers (Utils_images.cpp)
    // Reading picks the format from the file's content; readImage also turns
    // the picture upright by its EXIF orientation, readPixmap does not.
    static QImage readImage(QString path);
    static QPixmap readPixmap(QString path);
    static QString getImageFormat(const QString& path);
    static QImage getAvatarImage(const QString& path);
    static QImage getImageFromSvg(const QString& path, int width, int height);
    static QByteArray getDataFirstFrameGif(const QString& path);
    // Logical screen size from a GIF header; (-1, -1) when not a GIF.
    static QSize getSizeGif(QString path);
    static QString getImageFromHtml(const QString& html); // first src="..."
    static QString getImageFromUrl(const QString& url);   // first imgurl=...
    static bool isValidImage(const QImage& image);
    static bool isValidPixmap(const QPixmap& pixmap);
    static bool isValidImageData(const QByteArray& data);
    // Encoded bytes; quality 95 only for the format name "JPG".
    static QByteArray getImageData(const QImage& image, const QString& format);
    // Photo or video-frame thumbnail within 338 px; a play badge "mm:ss" when
    // durationMs >= 0.
    static QByteArray getThumbData(const QString& path, int durationMs, bool rounded);
    static QByteArray getThumbGifData(QImage image, int width, int height, bool rounded);
    static void scaleAndCropCenter(QImage& image, int size);
    static QPixmap adjustImageHeight(const QImage& image, int width, int height);
    static QPixmap adjustSizeImage(const QImage& image, int width, int height);
    static QPixmap getAlignCenterPixmap(const QImage& image, int width, int height);
    static QImage getRoundedImage(const QImage& image, int radius);
    // Circular avatar (count 1) or group avatar of up to four circles with a
    // count badge; count < 0 means the list's size. Null when the list holds
    // fewer images than the layout reads.
    static QImage getRoundedImage(const QList<QImage>& images, int size, int count);
    static QImage getImageTransparent(const QImage& image, double opacity);
    static QImage getImageThumbLoadDefaultGiphy(int width, int height, float opacity);
    static QImage markLogoOnImage(QImage image, QImage logo);
    static QImage drawImageToDrag(const QStringList& names, const QColor& background, const QPixmap& icon);
    // Seasonal cover resource by the corrected clock's local month.
    static QString getCoverDefault();
    static QPixmap getImageCoverProfileDefault();
private:
    static void rorateImageLookCorrect(QImage* image, int orientation);
    static QString doGetCoverSeason();
public:

    // ---- disk identity, phone numbers, login log, statistics (Utils_system.cpp)
    // Model, firmware and serial of the disk holding the root file system,
    // joined; empty when the machine does not expose them.
    static QString getDiskInfo();
    // Only the international form ("+44...") parses; on failure false and
    // the three outputs empty.
    static bool parsePhoneNumber(QString number, QString& countryCode, QString& nationalNumber,
                                 QString& region);
    // Today's keys of "<home>/loginLog" (stored into the model); a file last
    // changed before today is deleted and gives an empty list.
    static QStringList getLoginLog();
    static void writeLoginLog(QString entry);
    // Sends a statistics hit once per category + action (while the key is in
    // the model's login-log list); an empty label sends the about version.
    // The request is made on the application's thread.
    static void submitToGA(QString category, QString action, QString label);
    // The same hit every time, with the about version as its label.
    static void submitToGA_v2(QString category, QString action, class QWidget* widget);
    // The configured statistics page with each value percent-encoded.
    static QString statisticsUrl(const QString& category, const QString& action, const QString& label);

    // ---- audio devices and microphone boost (Utils_audio.cpp)
    // Device names and numbers come from one enumeration (the numbers the call
    // code opens); mixers and the boost from the sound system's mixer.
    static QStringList getNameAudioInputDevice();
    static QStringList getNameAudioOutputDevice();
    // Position of the first device whose name is contained in name; 0 when
    // none matches, -2 when there is no such device at all.
    static int getIDFromNameInputDevice(QString name);
    static int getIDFromNameOutputDevice(QString name);
    // Id of the first mixer whose product name is contained in name, or -1.
    static int getMixerIdAudioDevice(QString name);
    static int getVolumeAudioDevice(QString name);             // 0..100 or -1
    static int setVolumeAudioDevice(QString name, int volume); // 0 or -1
    // Sets the capture device's boost (dB) to wanted, or to the first step at
    // or above 0.6 x maximum, clamped to the range; the level before lands in
    // previous. 1 when set, 0 on any failure.
    static int setMicrophoneBoost(QString deviceName, int unused, float wanted, float& previous,
                                  bool useWanted);
    // Around a call: 1 done, 0 failed, -1 no input device at all.
    static int adjustMicrophoneBoost(QString name, float& previous);
    static int restoreMicrophoneBoost(QString name, float level);
    static float microphoneBoostTarget(float minimum, float maximum, float stepping, bool useWanted, float wanted);

    // ---- window and screen helpers (Utils_window.cpp)
    // The desktop's panel (dock) window; a null rectangle when there is none.
    static QRect GetTastbarRect();
    // Title of a top-level window; empty for 0 or without a display.
    static QString GetWindowName(quintptr window);
    // True when a screen-sized window is one of the three topmost visible
    // windows and not the last visible one.
    static bool isFullscreen();
private:
    static bool isFullscreenWindows(const QRect& outer, int width, int height);
public:

    // ---- language texts (Utils_language.cpp)
    // ":/Language/en.ini" for 1033, ":/Language/vi.ini" otherwise: number TAB
    // "text" per line, with \t, \n and \" escapes. Empty when unreadable.
    static QMap<int, QString> readALanguageFile(const int& language);
};
