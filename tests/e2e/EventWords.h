#pragma once
// What an event of the view queue says, in words, as a person watching the
// headless front end reads it: "conversation preview: Binh Tran: "Hello"
// (received)". Names come from the engine's profile directory and group
// model where the payload carries an id. A few codes mean two things told
// apart by what came before (1039 after the friend list, 1225 once the user
// is set up): the describer keeps that little state, so one instance reads
// one run's events in order.
#include <QHash>
#include <QString>

class MivuEvent;


class EventWords {
public:
    // "<code> conv <id>[ (group)] | <words>".
    QString describe(const MivuEvent& event);

    // A user's display name, else "someone not known by name yet".
    static QString userName(qint64 id);
    // A user's display name, else nothing.
    static QString knownUserName(qint64 id);
    // A group's name (the model's, else the one stored), else the id as digits.
    static QString groupName(qint64 id);
    // The conversation (id, isGroup) by name ("the group <name>" for a group,
    // "a group not known by name yet" before its name is).
    static QString conversationName(qint64 id, bool isGroup);
    // The message of a status line: its kind or the start of its text, and
    // its recipient ("\"Hi Binh\" to Binh Tran"), read from its stored row;
    // a send with no row is named as the front end named it (nameSend).
    QString messageName(qint64 conversation, bool isGroup, qint64 localId) const;
    // What the front end sent under `localId`, for its status lines when the
    // engine keeps no row of it: a text by its start (textName), another
    // kind as the front end says it.
    void nameSend(qint64 localId, const QString& words) { sendNames_.insert(localId, words); }
    // A text as a status line names it: the start of it, quoted.
    static QString textName(const QString& text);
    // A sticker category by its name (quoted), else its number.
    static QString stickerCategoryName(qint64 categoryId);
    // A file's name for its progress lines (the front end's own sends and
    // downloads), by local id.
    void nameFile(qint64 localId, const QString& name) { fileNames_.insert(localId, name); }

private:
    QString words(const MivuEvent& event);
    QString fileProgress(qint64 localId, int status);

    bool friendListDone_ = false; // a 1031 came and no 1039 since
    bool userSetUp_ = false;      // 1280 came
    QHash<qint64, QString> fileNames_;
    QHash<qint64, QString> sendNames_;
};
