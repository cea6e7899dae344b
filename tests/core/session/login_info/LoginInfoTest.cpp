// The login-information answer: every key in each value form, found at any
// depth, later values overwriting, lists appending, templates, the envelope.
#include <gtest/gtest.h>

#include "support/SessionTestSupport.h"

#include <QDateTime>
#include <QStringList>
#include <functional>

#include "core/session/MivuParseLoginInfo.h"

namespace {

using Info = MivuParseLoginInfo;
using Read = std::function<QString(const Info&)>;

// Every reader returns text so that one table can hold keys of different types. A bool argument
// widens to 1 or 0, so switches and flags print as digits too.
QString n(qint64 v) { return QString::number(v); }

// Keeps the list's own order, so it also checks the order in which ids were added. An empty list
// gives an empty text, which is why the default of the "pages" row ends in a bare slash: "0/0/".
QString joinIds(const QList<qint64>& ids) {
    QStringList out;
    for (qint64 id : ids)
        out << n(id);
    return out.join(',');
}

// QMap iterates in ascending key order, so the text does not depend on the order of the members in
// the answer. The bool value prints as 1 or 0, giving for example "123:1,456:0,789:0".
QString joinPages(const QMap<qint64, bool>& pages) {
    QStringList out;
    for (auto it = pages.begin(); it != pages.end(); ++it)
        out << n(it.key()) + ':' + n(it.value());
    return out.join(',');
}

// One row of the key table: JSON members, the reader for the values they fill, and the text that
// reader must return. The reader is kept apart from the expected text because the defaults test
// runs it again on an object that has seen none of the keys.
struct KeyCase {
    // Printed on failure and also used as a lookup key by DefaultsStandUntilAKeyIsSeen, so
    // renaming a row means changing its entry there as well. Names must stay unique, because that
    // search stops at the first match.
    const char* name;
    const char* member; // one or more members of the answer, as JSON text
    Read read;
    QString expected;
};

// Returns a reference to one static table, built on the first call. The defaults test takes
// begin() and end() from separate calls, which is valid just because both refer to the same
// vector; returning by value would break that search.
const std::vector<KeyCase>& keyCases() {
    static const std::vector<KeyCase> cases = {
        {"session", R"("mvpw_sek":"s.42.x")", [](const Info& i) { return i.get_session_key(); }, "s.42.x"},
        {"request key", R"("mvpw_enk":"enk")", [](const Info& i) { return i.get_encrypted_key(); }, "enk"},
        {"database key", R"("dkey":"dk")", [](const Info& i) { return i.get_dbkey(); }, "dk"},
        {"certificates", R"("quest_cert":"qc","cptch_cert":"cc")",
         [](const Info& i) { return i.getSecurityCert() + '/' + i.getCapchaCert(); }, "qc/cc"},
        {"service map",
         R"("mvpw_service_map_new":{"friend":"f","profile":"p","chat":"c","group":"g","sticker":"st","file":"fi","voice_call":"v","media_store":"m","other":"o"})",
         [](const Info& i) {
             // The nine readers are joined with eight bars. The last one, the base URL, is
             // expected to stay empty although the map has an "other" entry, hence the trailing
             // bar in the expected text.
             return QStringList{i.get_friend_url(), i.get_profile_url(), i.get_chat_text_url(),
                                i.get_chat_group_url(), i.get_chat_sticker_url(), i.get_sharefile_url(),
                                i.get_call_url(), i.get_media_store_url(), i.get_base_url()}
                 .join('|');
         },
         "f|p|c|g|st|fi|v|m|"},
        {"null is no text", R"("mvpw_sek":null,"mvpw_enk":null)",
         [](const Info& i) { return i.get_session_key() + '/' + i.get_encrypted_key(); }, "/"},
        {"user id", R"("uid":"1001")", [](const Info& i) { return n(i.get_user_id()); }, "1001"},
        {"no user id", R"("dkey":"dk")", [](const Info& i) { return n(i.get_user_id()); }, "0"},
        {"voice call api", R"("voicecall_api":"vc")", [](const Info& i) { return i.get_call_url(); }, "vc"},
        {"server lists", R"("mvpw_ctrs_new":["c1","c2"],"mvpw_chts_new":["m1"])",
         [](const Info& i) { return i.get_list_poll_control().join(',') + '/' + i.get_list_poll_message().join(','); },
         "c1,c2/m1"},
        {"single servers", R"("mvpw_ctr":"ctr","mvpw_cht":"cht")",
         [](const Info& i) { return i.get_long_control_http() + '/' + i.get_long_polling_http(); }, "ctr/cht"},
        {"long-poll time-outs, number and text", R"("lp_ctl_timeout":"45","lp_msg_timeout":30)",
         [](const Info& i) { return n(i.get_lp_ctl_timeout()) + '/' + n(i.get_lp_msg_timeout()); }, "45/30"},
        {"transport", R"("http_timeout":12,"http_retry":"7","idle_time":900)",
         [](const Info& i) { return n(i.get_timeout_http()) + '/' + n(i.get_retry_http()) + '/' + n(i.get_idle_timeout()); },
         "12/7/900"},
        {"quality reports", R"("public_ip":"1.2.3.4","qos_interval":60,"qos_url":"q","action_log_interval":"600")",
         [](const Info& i) {
             // One interval arrives as a number and the other as text, so the row covers both
             // forms of a numeric value in a single answer.
             return i.get_public_ip() + '/' + n(i.get_qos_interval()) + '/' + i.get_qos_url() + '/' +
                    n(i.get_action_log_interval());
         },
         "1.2.3.4/60/q/600"},
        {"keep-alive", R"("keepalive":{"alway_keepalive":0,"keepalive_duration":"90"})",
         [](const Info& i) { return n(i.get_param_keepalive()) + '/' + n(i.get_duration_keepalive()); }, "0/90"},
        {"photo size as number", R"("max_size_photo":5)", [](const Info& i) { return n(i.get_max_size_chat_photo()); }, "5"},
        {"photo size as text", R"("max_size_photo":"5")", [](const Info& i) { return n(i.get_max_size_chat_photo()); }, "5"},
        {"photo size as fraction text", R"("max_size_photo":"5.5")",
         [](const Info& i) { return n(i.get_max_size_chat_photo()); }, "0"},
        {"limits",
         R"("max_member":50,"max_size_resize_photo":"9","max_size_share_file":25,"next_file_time":"2000","restricted_ext":".exe,.bat","time_undomsg":120,"limit_pin_messages":3)",
         [](const Info& i) {
             // The values differ from the defaults, which are 100/7/20/1000//300/5, so a key that
             // is not read shows up as its default instead of passing by chance.
             return QStringList{n(i.get_max_member()), n(i.get_max_size_resize_photo()), n(i.get_max_size_share_file()),
                                n(i.get_next_file_time()), i.get_restricted_ext(), n(i.get_time_undomsg()),
                                n(i.get_limit_pin_messages())}
                 .join('/');
         },
         "50/9/25/2000/.exe,.bat/120/3"},
        {"refresh intervals",
         R"("interval_update_profile":"600","interval_update_all":"7200","interval_update_list_status":900,"min_interval_update_status":10)",
         [](const Info& i) {
             return QStringList{n(i.get_interval_update_profile()), n(i.get_interval_update_all()),
                                n(i.get_interval_update_list_status()), n(i.get_min_interval_update_status())}
                 .join('/');
         },
         "600/7200/900/10"},
        {"call switch as boolean", R"("enable_call":true)", [](const Info& i) { return n(i.get_enable_call()); }, "1"},
        {"switches",
         R"("enable_connect_facebook":1,"enable_connect_google":2,"enable_friend_suggestion":3,"enable_remove_friend":4,"enable_request_friend":5,"enable_block_friend":6,"enable_add_close_friend":7,"enable_show_notify_local":0)",
         [](const Info& i) {
             // The first seven switches get the distinct values 1 to 7, so two keys stored in each
             // other's place would be noticed. The last one is sent as 0 because its default is 1.
             return QStringList{n(i.get_enable_facebook()), n(i.get_enable_connect_google()),
                                n(i.get_enable_friend_suggestion()), n(i.get_enable_remove_friend()),
                                n(i.get_enable_request_friend()), n(i.get_enable_block_friend()),
                                n(i.get_enable_add_close_friend()), n(i.get_enable_show_notify_local())}
                 .join('/');
         },
         "1/2/3/4/5/6/7/0"},
        {"flags true when not 0", R"("force_rename_group":2,"enable_media_store":-1)",
         [](const Info& i) { return n(i.isEnableForceRenameGroup()) + '/' + n(i.isEnableMediaStore()); }, "1/1"},
        {"gif", R"("gif":{"max_gif_size":3,"max_width":320,"max_height":"240","enable_gif":0,"enable_warning_gif":0,"google_key":"gk"})",
         [](const Info& i) {
             // Both gif switches default to 1, so they are sent as 0 here. The height is given as
             // text and the width as a number, to cover both forms inside a nested object.
             return QStringList{n(i.get_max_size_gif()), n(i.get_max_width_gif()), n(i.get_max_height_gif()),
                                n(i.get_enable_gif_msg()), n(i.get_enable_gif_warning()), i.get_google_key_translate()}
                 .join('/');
         },
         "3/320/240/0/0/gk"},
        {"sticker suggestions",
         R"("sticker":{"enable_sticker_suggestion":1,"max_suggestions_at_time":4,"show_sticker_setting_btn":1,"enable_suggestion_when_sticker_big":0})",
         [](const Info& i) {
             // Each value is the opposite of, or differs from, its default of 0/10/0/1, so a
             // skipped key cannot go unnoticed.
             return QStringList{n(i.get_enable_sticker_suggest()), n(i.get_max_sugg_sticker_at_time()),
                                n(i.get_enable_sticker_suggest_setting_btn()), n(i.get_enable_sugg_when_sticker_big())}
                 .join('/');
         },
         "1/4/1/0"},
        {"pages", R"("support_page":"1234567890123","config_pages":{"mivu_page":"9876543210","popup_pages":["11","22"]})",
         [](const Info& i) {
             // Both page ids are too large for 32 bits (9876543210 is above 4294967295), so the
             // row fails if an id is narrowed on its way from text to number.
             return n(i.get_id_page_support()) + '/' + n(i.get_mivu_page_id()) + '/' + joinIds(i.get_list_popup_pages());
         },
         "1234567890123/9876543210/11,22"},
        {"followed pages: flag only for 1", R"("support_pages":{"123":1,"456":0,"789":"2"})",
         [](const Info& i) { return joinPages(i.GetMapFollowPages()); }, "123:1,456:0,789:0"},
        {"other texts",
         R"("language":"en","gmap_url":"gm","text_show_csc":"t","text_buttuon_csc":"b","current_time":"1700000000")",
         [](const Info& i) {
             // The server time defaults to a reading of the clock, so a fixed past value is used
             // here to show that the key replaced it.
             return QStringList{i.get_language(), i.get_gmap_url(), i.get_text_show_csc(), i.get_button_csc(),
                                n(i.get_current_time_server())}
                 .join('/');
         },
         "en/gm/t/b/1700000000"},
        {"phone sign-in values",
         R"("time_left":"60000","avatar":"av","display_name":"dn","lp_wait_cfirm":"wc","polling_timeout":20,"polling_retry":3)",
         [](const Info& i) {
             return QStringList{n(i.get_time_left()), i.get_avatar_login_url(), i.get_user_name_login(),
                                i.get_long_polling_login_otp(), n(i.get_polling_timeout()), n(i.get_polling_retry())}
                 .join('/');
         },
         "60000/av/dn/wc/20/3"},
    };
    return cases;
}

// The same members at the top level, inside a "data" object, and inside an
// object held by an array.
QStringList placements(const QString& member) {
    // The member text is pasted between braces as it stands, so it must carry no outer braces and
    // no trailing comma. The last form puts the error code after the data, so a reader that stops
    // early or expects the code first would fail.
    return {"{\"error_code\":0," + member + "}", "{\"error_code\":0,\"data\":{" + member + "}}",
            "{\"data\":{\"list\":[{\"x\":{" + member + "}}]},\"error_code\":0}"};
}

TEST(LoginInfo, EveryKeyIsReadAtAnyDepth) {
    for (const KeyCase& c : keyCases()) {
        for (const QString& answer : placements(QString::fromUtf8(c.member))) {
            // A fresh object for each answer is needed because values survive from one parse to
            // the next and lists append: with a shared object the second placement of the "server
            // lists" row would read "c1,c2,c1,c2/m1,m1".
            Info info;
            EXPECT_EQ(info.doParseInfo(answer), 0) << c.name << ": " << answer.toStdString();
            EXPECT_EQ(c.read(info), c.expected) << c.name << ": " << answer.toStdString();
            // The template records belong to the caller. No row of the table sends templates at
            // present, so the list is empty here, but a row that did would leak without this call.
            qDeleteAll(info.getlistCatelogyAvatarDefault());
        }
    }
}

TEST(LoginInfo, DefaultsStandUntilAKeyIsSeen) {
    // Read before the object exists, so it is a lower bound for the default server time whether
    // that is taken at construction or during the parse.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    Info info;
    EXPECT_EQ(info.doParseInfo("{\"error_code\":0}"), 0);
    // Pairs a row name of the key table with the text its reader gives when no key was seen. Empty
    // texts leave adjacent separators: nine empty URLs give eight bars, and "900000////0/0" is a
    // time left, three empty texts and two zeros.
    const std::vector<std::pair<const char*, QString>> expected = {
        {"session", ""}, {"service map", "||||||||"}, {"server lists", "/"},
        // Never filled by a key; the time-outs keep the core's own when 0.
        {"long-poll time-outs, number and text", "0/0"}, {"transport", "0/0/1800"},
        {"quality reports", "/0//0"}, {"keep-alive", "1/120"}, {"photo size as number", "2"},
        {"limits", "100/7/20/1000//300/5"}, {"refresh intervals", "0/0/1800/5"}, {"call switch as boolean", "0"},
        {"switches", "0/0/0/0/0/0/0/1"}, {"flags true when not 0", "0/0"}, {"gif", "1/640/480/1/1/"},
        {"sticker suggestions", "0/10/0/1"}, {"pages", "0/0/"}, {"followed pages: flag only for 1", ""},
        {"phone sign-in values", "900000////0/0"},
    };
    for (const auto& e : expected) {
        // The names are compared by content, since two equal string literals need not share one
        // address.
        const auto c = std::find_if(keyCases().begin(), keyCases().end(),
                                    [&](const KeyCase& k) { return qstrcmp(k.name, e.first) == 0; });
        // Must be an ASSERT: with a misspelt name the search returns end(), and the next line
        // would dereference it.
        ASSERT_NE(c, keyCases().end()) << e.first;
        EXPECT_EQ(c->read(info), e.second) << e.first;
    }
    EXPECT_EQ(info.get_language(), "vi");
    // These two have readers of their own that no table row uses, so they are checked directly.
    EXPECT_EQ(info.get_timeout(), 0);
    EXPECT_EQ(info.get_retries(), 0);
    EXPECT_GE(info.get_current_time_server(), before);
    // The clock is read again after the parse, so the default must lie between the two readings.
    // Comparing with a single reading could fail when a second passes in between.
    EXPECT_LE(info.get_current_time_server(), QDateTime::currentSecsSinceEpoch());
    EXPECT_TRUE(info.getlistCatelogyAvatarDefault().isEmpty());
}

TEST(LoginInfo, Envelope) {
    struct Case {
        const char* name;
        QString answer;
        int result;
        QString message;
    };
    // A result of -1 covers three situations: empty text, malformed JSON and valid JSON without an
    // error code. The message tells them apart, being empty in the last one.
    const Case cases[] = {
        {"empty text", "", -1, "Invalid json file"},
        {"not JSON", "{\"error_code\":0,", -1, "parse json fail"},
        {"no error code, values still read", "{\"mvpw_sek\":\"s\"}", -1, ""},
        {"refusal with its message", "{\"error_code\":18009,\"error_message\":\"locked\"}", 18009, "locked"},
        {"error code inside the data", "{\"data\":{\"error_code\":0}}", 0, ""},
        {"a later error code wins", "{\"error_code\":5,\"data\":{\"error_code\":0}}", 0, ""},
    };
    for (const Case& c : cases) {
        Info info;
        EXPECT_EQ(info.doParseInfo(c.answer), c.result) << c.name;
        EXPECT_EQ(info.get_error_message(), c.message) << c.name;
    }
    Info info;
    // The result here is -1 because there is no error code, yet the session key is stored. A
    // caller must therefore not take -1 to mean that the object was left unchanged.
    info.doParseInfo("{\"mvpw_sek\":\"s\"}");
    EXPECT_EQ(info.get_session_key(), "s");
}

// An answer handed over as text is read as the service call reads it: its
// "error_code" by the call's rule for codes (sessiontest::codeRows).
TEST(LoginInfo, CodesByTheServiceRule) {
    for (const sessiontest::CodeRow& c : sessiontest::codeRows()) {
        SCOPED_TRACE(c.value);
        Info info;
        // The row's value is inserted without added quotes, so the row itself decides which kind
        // of JSON value the code is.
        EXPECT_EQ(info.doParseInfo(QStringLiteral("{\"error_code\":%1}").arg(QLatin1String(c.value))), c.code);
        // A later odd code is not outweighed by an earlier success.
        Info later;
        EXPECT_EQ(later.doParseInfo(QStringLiteral("{\"error_code\":0,\"data\":{\"error_code\":%1}}")
                                        .arg(QLatin1String(c.value))),
                  c.code);
    }
}

TEST(LoginInfo, AnswerThatIsNotJsonKeepsEarlierValues) {
    Info info;
    ASSERT_EQ(info.doParseInfo("{\"error_code\":0,\"mvpw_sek\":\"first\",\"mvpw_chts_new\":[\"m\"]}"), 0);
    // The failed parse neither clears nor extends what the first answer stored, so the old key and
    // the one-element list both remain.
    EXPECT_EQ(info.doParseInfo("[not json"), -1);
    EXPECT_EQ(info.get_session_key(), "first");
    EXPECT_EQ(info.get_list_poll_message(), QStringList{"m"});
}

TEST(LoginInfo, OrderDecidesBetweenTwoNamesOfOneValue) {
    const char* map = R"("mvpw_service_map_new":{"voice_call":"map"})";
    const char* api = R"("voicecall_api":"api")";
    Info apiLast, mapLast;
    // Neither answer has an error code, so both calls return -1. That result is ignored on
    // purpose, as the values are read all the same.
    apiLast.doParseInfo(QString("{%1,%2}").arg(map, api));
    mapLast.doParseInfo(QString("{%1,%2}").arg(api, map));
    EXPECT_EQ(apiLast.get_call_url(), "api");
    EXPECT_EQ(mapLast.get_call_url(), "map");

    // The same key twice: the later value stands.
    Info twice;
    // Here the later value is the deeper one, while in apiLast above the later value is the
    // shallower one. Together they show that position in the text decides, not depth.
    twice.doParseInfo(R"({"mvpw_sek":"early","data":{"mvpw_sek":"late"}})");
    EXPECT_EQ(twice.get_session_key(), "late");
}

TEST(LoginInfo, ValuesOfTheWrongKindAreSkipped) {
    Info info;
    // Each member has a known key but a value of an unexpected kind. The result is still 0: a
    // misfit value does not make the whole answer fail.
    ASSERT_EQ(info.doParseInfo(R"({"error_code":0,
        "mvpw_service_map_new":{"sticker":"https://sticker"},
        "mvpw_ctrs_new":"single","mvpw_chts_new":{"a":"b"},
        "avt_group_template":"none","gif":[1,2],"max_member":"many"})"),
              0);
    // A "sticker" URL of the service map is not the sticker-suggestion object.
    EXPECT_EQ(info.get_chat_sticker_url(), "https://sticker");
    // 10 and 1 are the defaults, so the URL text under the same key "sticker" left the suggestion
    // settings alone.
    EXPECT_EQ(info.get_max_sugg_sticker_at_time(), 10);
    EXPECT_EQ(info.get_enable_sugg_when_sticker_big(), 1);
    // A single text is not turned into a list of one element, and the object sent for the message
    // servers adds nothing either.
    EXPECT_TRUE(info.get_list_poll_control().isEmpty());
    EXPECT_TRUE(info.get_list_poll_message().isEmpty());
    EXPECT_TRUE(info.getlistCatelogyAvatarDefault().isEmpty());
    EXPECT_EQ(info.get_max_size_gif(), 1);
    // Unlike the members above, this one is not skipped: the default of 100 is overwritten with 0.
    // The "photo size as fraction text" row shows the same, where "5.5" gives 0 and not the
    // default of 2.
    EXPECT_EQ(info.get_max_member(), 0); // a text that is no number reads 0
}

TEST(LoginInfo, TemplatesBecomeRecordsInOrder) {
    Info info;
    // The text between the two objects yields no record, not even an empty one, so three array
    // elements give two records.
    ASSERT_EQ(info.doParseInfo(R"({"error_code":0,"avt_group_template":[
        {"title_en":"Animals","title_vn":"Dong vat","avt_template":["https://a/1.png","https://a/2.png"]},
        "not an object",
        {"title_en":"Plain"}]})"),
              0);
    const QList<_category_avatar_default_*> records = info.getlistCatelogyAvatarDefault();
    // An ASSERT, because the lines below index both records.
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0]->titleEn, "Animals");
    EXPECT_EQ(records[0]->titleVn, "Dong vat");
    EXPECT_EQ(records[0]->urls, (QStringList{"https://a/1.png", "https://a/2.png"}));
    EXPECT_TRUE(records[0]->localPaths.isEmpty());
    // The previous object's values do not leak into the next record.
    EXPECT_EQ(records[1]->titleEn, "Plain");
    EXPECT_TRUE(records[1]->titleVn.isEmpty());
    EXPECT_TRUE(records[1]->urls.isEmpty());

    // Copies share the records; nothing here frees them.
    const Info copy = info;
    // The lists hold pointers, so equality means the same addresses: copying the object did not
    // clone the records.
    EXPECT_EQ(copy.getlistCatelogyAvatarDefault(), records);
    // Freed once, through one of the three lists that point to them. From here on info and copy
    // hold dangling pointers, so neither may be used to reach a record, and freeing through them
    // as well would be a double delete.
    qDeleteAll(records);

    Info empty;
    // An empty template array is accepted and adds no record.
    empty.doParseInfo(R"({"error_code":0,"avt_group_template":[]})");
    EXPECT_TRUE(empty.getlistCatelogyAvatarDefault().isEmpty());
}

// Single values are replaced when the key comes again and kept when it does not, while lists grow
// with each answer. To start with empty lists, a caller needs a new object.
TEST(LoginInfo, SecondAnswerAppendsListsAndKeepsOtherValues) {
    Info info;
    ASSERT_EQ(info.doParseInfo(R"({"error_code":0,"mvpw_sek":"s1","max_member":50,
        "mvpw_ctrs_new":["c1"],"mvpw_chts_new":["m1"],"config_pages":{"popup_pages":["1"]},
        "avt_group_template":[{"title_en":"A"}]})"),
              0);
    ASSERT_EQ(info.doParseInfo(R"({"error_code":0,"mvpw_sek":"s2",
        "mvpw_ctrs_new":["c2"],"mvpw_chts_new":["m2"],"config_pages":{"popup_pages":["2"]},
        "avt_group_template":[{"title_en":"B"}]})"),
              0);
    EXPECT_EQ(info.get_session_key(), "s2");
    // The second answer has no "max_member", and the value stays at the first answer's 50 instead
    // of falling back to the default of 100.
    EXPECT_EQ(info.get_max_member(), 50);
    EXPECT_EQ(info.get_list_poll_control(), (QStringList{"c1", "c2"}));
    EXPECT_EQ(info.get_list_poll_message(), (QStringList{"m1", "m2"}));
    EXPECT_EQ(joinIds(info.get_list_popup_pages()), "1,2");
    const auto records = info.getlistCatelogyAvatarDefault();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[1]->titleEn, "B");
    // The list holds the records of both answers, so this one call frees them all.
    qDeleteAll(records);
}

} // namespace
