/*
 * Looks up user-visible texts by number in the language set at the time of the call, and makes
 * sure that a notice is never blank. The plain lookup hands back whatever the language has, which
 * may be empty. The notice lookup builds on it: the language's text first, then the English
 * wording kept here, then a general sentence that carries the number. Placeholders such as %1 in
 * the first two are left for the caller to fill.
 */
#include "cachemodel/StringHelper.h"

#include "cachemodel/MivuModel.h"
#include "cachemodel/MivuSetting.h"

QString StringHelper::getAppString(int id) {
    return MivuModel::instance()->getLanguageText(MivuSetting::instance()->getLanguage(), id);
}

namespace {

// One row of the fallback table. The search stops at the first match, so the order of rows does
// not matter, but a repeated id would hide the later row.
struct NoticeWords {
    int id;
    // Read as UTF-8. The placeholder's number says which argument goes there, not its place in the
    // sentence: 857 has %2 before %1.
    const char* english;
};

// The English words of every text a notice is built from, by id.
const NoticeWords kNoticeWords[] = {
    {296, "The request failed (code %1)."},
    {755, "Signing in did not succeed: please try again."},
    {809, "The conversation could not be made on this computer: what belongs to it is not kept."},
    {811, "The message was not sent: the service does not let you send it there."},
    {812, "The message was not sent: the service could not be reached."},
    {813, "The sticker package could not be downloaded."},
    {814, "The list of stickers could not be loaded."},
    {823, "The group cannot take that many members."},
    {824, "The group could not be made."},
    {825, "You are in too many groups to make another one."},
    {830, "The message could not be recalled."},
    {831, "The message could not be recalled: the service could not be reached."},
    {832, "The message can no longer be recalled."},
    {833, "The message cannot be recalled: the service has not taken it."},
    {838, "A message was recalled that is not on this computer."},
    {848, "The call could not be made."},
    {849, "The call could not be answered."},
    {850, "The call could not be put on hold."},
    {851, "The call has no sound from you: the microphone could not be opened."},
    {852, "The call cannot be heard: the speaker could not be opened."},
    {854, "The message was not sent: it could not be sealed for sending."},
    {855, "The message was not sent: the service did not take it."},
    {857, "The file %2 in %1 could not be removed."},
    {858, "The sticker could not be downloaded."},
    {859, "The photo was not sent: it is larger than %1 MB."},
    {860, "The photo was not sent: the file cannot be read as a picture."},
    {861, "The group could not be made: the request could not be sealed."},
    {862, "The group could not be made: the service did not answer."},
    {863, "A group needs two other members or more: write to %1 in your conversation with them."},
    {864, "That sticker category is not on this computer."},
    {865, "The voice clip is not on this computer."},
    {868, "The group could not be left."},
    {869, "The service cannot be reached"},
    {870, "No voice clip was named to play."},
    {871, "No voice clip was named to stop."},
    {872, "The file was not sent: %1 cannot be opened."},
    {875, "The GIF was not sent: it is larger than %1 MB."},
    {877, "The GIF was not sent: it is larger than %1 KB."},
    {998, "You are not allowed to do that."},
    {1006, "It was already removed."},
};

} // namespace

QString StringHelper::noticeText(int id) {
    const QString text = getAppString(id);
    // An empty text counts as none, so a blank translation falls through to the English.
    if (!text.isEmpty())
        return text;
    for (const NoticeWords& w : kNoticeWords)
        if (w.id == id)
            return QString::fromUtf8(w.english);
    // Reached for an id that has no row, such as 900, which gives "(text 900)". The id fills the
    // only placeholder.
    return QStringLiteral("The engine could not do what was asked (text %1).").arg(id);
}
