#pragma once
// The one walker of the contact and profile answers: an opened answer is
// walked member by member at any depth, and every object that carries at
// least one key of the request's table becomes one record, started from the
// record's defaults (a friend without "cover" never takes the previous one's
// cover) and handed to the request once. Enclosing objects and arrays that
// match no key make no record.
//
// The answer's own code is the service call's; an answer's code member met
// at any depth is never a column. With `stopOnError` one that is not a
// readable 0 (isCodeName, readCode) ends the walk (records before it were
// handed over). 64-bit values are read from texts or numbers alike (jsonInt64).
//
// The walk goes no deeper than the parser lets a text nest
// (JsonUtils::kMaxDepth): a value built deeper ends the walk as a failure,
// so a document from elsewhere never takes the stack past its limit.
//
// A column may also read inside one member: with `texts` an array's plain
// values, with `inner` one member of an object ("normal": {"url": ...} into
// a text, number or wide field). A member read that way is not walked further.
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstddef>

#include "MivuUtils/JsonUtils.h"
#include "core/protocol/ServiceCall.h"

namespace contactwalk {

// One key of a table: the field it fills, in one of five forms.
template <class Record>
struct Column {
    const char* key;
    QString Record::*text = nullptr;
    int Record::*number = nullptr;
    qint64 Record::*wide = nullptr;
    // With `text`: the value is whole seconds since the epoch, written as the
    // local date "dd/MM/yy"; a negative value gives an empty text.
    bool date = false;
    // An array of plain values: the text of each element, in order (objects
    // and arrays inside it are skipped).
    QStringList Record::*texts = nullptr;
    // With `text`, `number` or `wide`: the member is an object and the field
    // takes its plain member of this name.
    const char* inner = nullptr;
};

struct Options {
    // Only objects that are array elements become records (the answer's own
    // object never does, even when it carries a key of the table).
    bool itemsInArraysOnly = false;
    // A code member that is not a readable 0, at any depth, ends the walk.
    bool stopOnError = true;
};

struct Status {
    bool stopped = false;
    bool tooDeep = false; // the document nests deeper than a parsed text may (the walk stopped)
    bool ok() const { return !stopped; }
};

// "dd/MM/yy" of whole seconds since the epoch in local time; empty when negative.
inline QString dateOfSeconds(qint64 seconds) {
    if (seconds < 0)
        return QString();
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("dd/MM/yy"));
}

namespace detail {

template <class Record>
bool apply(const Column<Record>& c, Record& r, const rapidjson::Value& v) {
    if (c.inner) {
        if (!v.IsObject())
            return false;
        const auto m = v.FindMember(c.inner);
        if (m == v.MemberEnd() || m->value.IsObject() || m->value.IsArray())
            return false;
        Column<Record> plain = c;
        plain.inner = nullptr;
        return apply(plain, r, m->value);
    }
    if (c.texts) {
        if (!v.IsArray())
            return false;
        QStringList& list = r.*c.texts;
        for (auto it = v.Begin(); it != v.End(); ++it)
            if (!it->IsObject() && !it->IsArray())
                list << jsonText(*it);
        return true;
    }
    if (c.text) {
        r.*c.text = c.date ? dateOfSeconds(jsonInt64(v)) : jsonText(v);
    } else if (c.number) {
        r.*c.number = int(jsonInt64(v));
    } else if (c.wide) {
        r.*c.wide = jsonInt64(v);
    } else {
        return false;
    }
    return true;
}

template <class Record, std::size_t N, class Take>
void walk(const rapidjson::Value& value, bool isElement, int depth, const Column<Record> (&table)[N],
          const Options& options, Status& status, Take& take) {
    if (status.stopped)
        return;
    if (depth > Mivu::Utility::JsonUtils::kMaxDepth) {
        status.tooDeep = true;
        status.stopped = true;
        return;
    }
    if (value.IsArray()) {
        for (auto it = value.Begin(); it != value.End() && !status.stopped; ++it)
            if (it->IsObject() || it->IsArray())
                walk(*it, true, depth + 1, table, options, status, take);
        return;
    }
    if (!value.IsObject())
        return;
    Record record{};
    bool matched = false;
    for (auto it = value.MemberBegin(); it != value.MemberEnd() && !status.stopped; ++it) {
        const rapidjson::Value& v = it->value;
        const QLatin1String name(it->name.GetString(), int(it->name.GetStringLength()));
        if (v.IsObject() || v.IsArray()) {
            // Columns that read inside this member; every one of them applies.
            bool read = false;
            for (const Column<Record>& c : table) {
                if (name != QLatin1String(c.key) || !((c.texts && v.IsArray()) || (c.inner && v.IsObject())))
                    continue;
                read = true;
                matched = apply(c, record, v) || matched;
            }
            if (!read)
                walk(v, false, depth + 1, table, options, status, take);
            continue;
        }
        if (isCodeName(name)) {
            // Read by one rule: a code that is no number is no success either.
            if (options.stopOnError && readCode(v) != 0)
                status.stopped = true;
            continue;
        }
        for (const Column<Record>& c : table) {
            if (name == QLatin1String(c.key)) {
                matched = apply(c, record, v) || matched;
                break;
            }
        }
    }
    if (matched && !status.stopped && (isElement || !options.itemsInArraysOnly))
        take(record);
}

} // namespace detail

// Walks `root`, handing each record to `take(Record&)` in document order.
template <class Record, std::size_t N, class Take>
Status walkRecords(const rapidjson::Value& root, const Column<Record> (&table)[N], const Options& options,
                   Take&& take) {
    Status status;
    detail::walk(root, false, 1, table, options, status, take);
    return status;
}

} // namespace contactwalk
