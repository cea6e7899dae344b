// The whole path of the engine, driven the way a front end drives it: the
// fake service's scenario runs in this process on 127.0.0.1 (HTTPS through its
// relays), the engine is configured through its ini file only, signs in by QR
// code and runs both long polls; the benchmarks push commands onto the control
// queue and read results from the view queue only.
//   BM_ReceiveBurst       the contact sends 1,000 texts at once: time to the
//                         last "message stored" event (1028), messages a second
//   BM_SendOneAtATime     200 texts, each sent once the previous one is sent:
//                         command 1018 to status 1049 "sent" (-3, or a receipt
//                         status that overtook it), p50 / p99
//   BM_SendQueuedAtOnce   the same 200 pushed at once, each timed from its push
// Baselines in the same run, bare libcurl on one kept connection through the
// same relays:
//   BM_ReceiveBaseline    the same answers the engine read for the first burst
//                         (asked again from the cursor before it, page after
//                         page): each opened and parsed, its messages inserted
//                         in one transaction per page, one delivered report
//                         (a round trip to the delivered path) per page
//   BM_SendBaseline       one round trip per send: the text send's request
//                         (its parameters sealed, signed, the session as a
//                         cookie) posted to the path the service serves,
//                         each with one encrypted row insert into the user's
//                         database
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <rapidjson/document.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "QrSignIn.h"
#include "MivuUtils/AESUtils.h"
#include "core/state/Core.h"
#include "cachemodel/MivuEvent.h"
#include "core/commands/MessageCommandPayloads.h"
#include "core/engine/MivuMain.h"
#include "core/send/SendRecords.h"
#include "cachemodel/MivuVersion.h"
#include "config/Config.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/ServiceMap.h"
#include "fakeservice/FakeService.h"
#include "fakeservice/Scenario.h"
#include "support/OpenedAnswer.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/Records.h"

namespace {

constexpr int kBurst = 1000;
constexpr int kPageSize = 20; // the service's page of a long-poll answer
constexpr int kSends = 200;
constexpr qint64 kContact = fakeservice::Scenario::kContact;
constexpr int kShowSignIn = 1274;
constexpr int kSignedIn = 1044;
constexpr int kStored = 1028;
constexpr int kStatus = 1049;
constexpr int kSendCommand = 1018;
constexpr int kSent = -3;
constexpr int kSeen = -1;
constexpr int kWaitMs = 60000;
// Rows of the baseline go to a conversation no message of the run uses.
constexpr int kBaselineChat = 999999;

// The fake service and where the engine finds it.
struct Service {
    QTemporaryDir dir;
    fakeservice::TestAuthority authority = fakeservice::TestAuthority::generate("Mivu bench CA");
    std::unique_ptr<fakeservice::FakeService> api, chat;
    std::unique_ptr<fakeservice::Scenario> scenario;
    std::string caFile;

    Service() {
        caFile = dir.path().toStdString() + "/ca.pem";
        std::ofstream(caFile) << authority.caPem;
        fakeservice::FakeService::Options o;
        o.tls = true;
        o.authority = &authority;
        o.signingConstant = "B3nch#7";
        o.world = std::make_shared<fakeservice::World>();
        api = std::make_unique<fakeservice::FakeService>(o);
        o.signatureRequired = false;
        chat = std::make_unique<fakeservice::FakeService>(o);
        fakeservice::Scenario::Options so;
        so.scanDelayMs = 200;
        so.confirmDelayMs = 200;
        scenario = std::make_unique<fakeservice::Scenario>(*api, *chat, so);
        // The engine's configuration and folders, as for any front end.
        const QString home = dir.path() + QStringLiteral("/home");
        QDir().mkpath(home);
        const std::string ini = dir.path().toStdString() + "/mivu.ini";
        std::ofstream(ini) << "[service]\napi_base=" << scenario->apiBaseUrl() << "\nsign_constant=" << o.signingConstant
                           << "\n[tls]\nca_file=" << caFile << "\n";
        setenv("MIVU_CONFIG", ini.c_str(), 1);
        setenv("HOME", home.toUtf8().constData(), 1);
        setenv("XDG_DATA_HOME", (home + QStringLiteral("/data")).toUtf8().constData(), 1);
        setenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toUtf8().constData(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    ~Service() {
        scenario.reset();
        api->stop();
        chat->stop();
    }
};

Service* g_service = nullptr;

// The front end's side of the view queue, read on the benchmark thread.
class ViewReader {
public:
    // Reads events until `done` holds or the time runs out (false then).
    bool waitFor(const std::function<bool()>& done, int timeoutMs = kWaitMs) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            const qint64 left = timeoutMs - t.elapsed();
            if (left <= 0)
                return false;
            MivuViewEvent::instance()->WaitForEvent(static_cast<unsigned long>(left));
            QList<MivuEvent*> events;
            MivuViewEvent::instance()->GetAllEvent(&events);
            const qint64 now = clock_.nsecsElapsed();
            for (MivuEvent* e : events) {
                onEvent(*e, now);
                delete e;
            }
        }
        return true;
    }
    qint64 now() const { return clock_.nsecsElapsed(); }

    bool signedIn = false;
    bool qrFailed = false;
    int stored = 0; // events 1028 of the contact's conversation
    QHash<qint64, qint64> sentAt; // local id -> time of its "sent" status

    ViewReader() { clock_.start(); }

private:
    void onEvent(const MivuEvent& e, qint64 now) {
        if (e.getCommand() == kShowSignIn && !signedIn && !qrAsked_) {
            qrAsked_ = true;
            qrFailed = !queueQrSignIn(QString::fromStdString(g_service->scenario->qrCodeUrl()));
        } else if (e.getCommand() == kSignedIn && !signedIn) {
            signedIn = true;
            // Standing in for the friend-list request: the long polls start.
            QMetaObject::invokeMethod(qApp, [] { MivuMain::instance()->SetStateLoadFriend(true); },
                                      Qt::QueuedConnection);
        } else if (e.getCommand() == kStored && e.getId() == kContact) {
            ++stored;
        } else if (e.getCommand() == kStatus) {
            // Sent (-3), or a receipt that overtook the send's answer
            // (-2 delivered, -1 seen): the first of them counts.
            if (auto* m = dynamic_cast<message_status_st*>(e.getEvent());
                m && m->status >= kSent && m->status <= kSeen && !sentAt.contains(m->localId))
                sentAt.insert(m->localId, now);
        }
    }
    QElapsedTimer clock_;
    bool qrAsked_ = false;
};

ViewReader* g_view = nullptr;

qint64 nextLocalId() {
    static qint64 next = QDateTime::currentMSecsSinceEpoch() * 10;
    return ++next;
}

void pushSend(qint64 localId, int n) {
    auto* p = new send_message_cmd_st;
    p->contentType = 1;
    p->text = QStringLiteral("bench text %1").arg(n);
    p->localIds << localId;
    MivuControlEvent::instance()->PushEvent(new MivuEvent(kContact, false, kSendCommand, p));
}

// p50 and p99 of latencies in nanoseconds, as milliseconds.
void reportLatencies(benchmark::State& state, std::vector<qint64> ns) {
    if (ns.empty())
        return;
    std::sort(ns.begin(), ns.end());
    auto at = [&ns](double q) { return ns[std::min(ns.size() - 1, size_t(q * double(ns.size())))] / 1e6; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
}

// ---- the engine

void BM_ReceiveBurst(benchmark::State& state) {
    for (auto _ : state) {
        const int before = g_view->stored;
        g_service->scenario->burst(kBurst);
        if (!g_view->waitFor([before] { return g_view->stored >= before + kBurst; })) {
            state.SkipWithError("the burst was not stored in time");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_ReceiveBurst)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void sendAll(benchmark::State& state, bool oneAtATime) {
    std::vector<qint64> latencies;
    for (auto _ : state) {
        std::vector<std::pair<qint64, qint64>> pushed; // local id, push time
        for (int i = 0; i < kSends; ++i) {
            const qint64 id = nextLocalId();
            pushed.emplace_back(id, g_view->now());
                pushSend(id, i);
            if (oneAtATime && !g_view->waitFor([id] { return g_view->sentAt.contains(id); })) {
                state.SkipWithError("a send was not answered in time");
                return;
            }
        }
        if (!g_view->waitFor([&pushed] {
                return std::all_of(pushed.begin(), pushed.end(),
                                   [](const auto& p) { return g_view->sentAt.contains(p.first); });
            })) {
            state.SkipWithError("the sends were not answered in time");
            return;
        }
        for (const auto& p : pushed)
            latencies.push_back(g_view->sentAt.value(p.first) - p.second);
    }
    state.SetItemsProcessed(state.iterations() * kSends);
    reportLatencies(state, latencies);
}

void BM_SendOneAtATime(benchmark::State& state) { sendAll(state, true); }
void BM_SendQueuedAtOnce(benchmark::State& state) { sendAll(state, false); }
BENCHMARK(BM_SendOneAtATime)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendQueuedAtOnce)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- the baseline: bare round trips and bare encrypted inserts

class BareClient {
public:
    BareClient() : h_(curl_easy_init()) {
        curl_easy_setopt(h_, CURLOPT_CAINFO, g_service->caFile.c_str());
        curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* out) {
            static_cast<std::string*>(out)->append(data, size * n);
            return size * n;
        });
        curl_easy_setopt(h_, CURLOPT_WRITEDATA, &body_);
        curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h_, CURLOPT_TIMEOUT, 10L);
    }
    ~BareClient() { curl_easy_cleanup(h_); }
    // A POST of `body` to `url` with `cookie`; the service must answer 200
    // with its code 0 (the session, signature and parameters accepted).
    bool post(const std::string& url, const std::string& cookie, const std::string& body) {
        long status = 0;
        body_.clear();
        curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h_, CURLOPT_COOKIE, cookie.c_str());
        curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE, long(body.size()));
        curl_easy_setopt(h_, CURLOPT_POSTFIELDS, body.c_str());
        const bool ok = curl_easy_perform(h_) == CURLE_OK &&
                        curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200 &&
                        body_.find("\"error_code\":0") != std::string::npos;
        curl_easy_setopt(h_, CURLOPT_COOKIE, nullptr);
        curl_easy_setopt(h_, CURLOPT_HTTPGET, 1L);
        return ok;
    }
    // A GET of `url`; the answer's body is body().
    bool get(const std::string& url) {
        long status = 0;
        body_.clear();
        curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
        return curl_easy_perform(h_) == CURLE_OK &&
               curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status > 0;
    }
    const std::string& body() const { return body_; }

private:
    CURL* h_;
    std::string body_;
};

// The message cursor before the first burst, and the burst's size: the
// baseline asks the service for the same answers again.
struct BurstCursor {
    qint64 a = -1, b = -1;
};
BurstCursor g_firstBurst;

bool insertRow(int n) {
    static qint64 localId = qint64(1) << 50;
    MessageRow row;
    row.contentType = 1;
    row.body = QStringLiteral("baseline %1").arg(n);
    row.chatId = kBaselineChat;
    row.senderId = kContact;
    row.time = QDateTime::currentMSecsSinceEpoch();
    row.msgId = ++localId;
    row.localId = localId;
    return mivu::DbUtils::instance()->InsertMessage(row);
}

// One answer of the message long poll, opened and parsed: the texts of its
// messages (every array of the data), the cursor and whether more follow.
struct BarePage {
    QList<QString> texts;
    qint64 a = -1, b = -1;
    bool more = false;
};

bool readPage(const std::string& body, const QString& key, BarePage* page) {
    rapidjson::Document inner;
    if (!testsupport::openAnswer(body.c_str(), body.size(), key, &inner))
        return false;
    const auto& data = inner["data"];
    auto number = [&data](const char* name) {
        if (!data.HasMember(name))
            return qint64(-1);
        const auto& v = data[name];
        return v.IsString() ? QByteArray(v.GetString()).toLongLong() : v.IsInt64() ? qint64(v.GetInt64()) : -1;
    };
    page->a = number("lastActionId");
    page->b = number("lastActionIdOther");
    page->more = number("more") == 1;
    page->texts.clear();
    for (auto m = data.MemberBegin(); m != data.MemberEnd(); ++m) {
        if (!m->value.IsArray())
            continue;
        for (const auto& msg : m->value.GetArray()) {
            if (msg.IsObject() && msg.HasMember("message") && msg["message"].IsString())
                page->texts << QString::fromUtf8(msg["message"].GetString());
            else if (msg.IsObject())
                page->texts << QString();
        }
    }
    return true;
}

void BM_ReceiveBaseline(benchmark::State& state) {
    if (g_firstBurst.a < 0) {
        state.SkipWithError("no burst to ask for again");
        return;
    }
    BareClient client;
    Core* core = Core::instance();
    const QString key = core->getKey();
    const std::string server = core->GetMessageServer().toStdString();
    const std::string session = QUrl::toPercentEncoding(core->getSession()).toStdString();
    const std::string delivered = g_service->scenario->apiBaseUrl() + "/api/message/delivered";
    mivu::DbUtils* db = mivu::DbUtils::instance();
    for (auto _ : state) {
        int got = 0;
        bool ok = true;
        BarePage page;
        page.a = g_firstBurst.a;
        page.b = g_firstBurst.b;
        for (int pages = 0; ok && got < kBurst && pages < 4 * kBurst / kPageSize; ++pages) {
            const std::string url = server + "/?mvpw_type=20&mvpw_ver=0&mvpw_sek=" + session + "&params=" +
                                    std::to_string(page.a) + "," + std::to_string(page.b);
            ok = client.get(url) && readPage(client.body(), key, &page);
            if (!ok)
                break;
            ok = db->inTransaction(mivu::DbUtils::Messages, [&] {
                bool inserted = true;
                for (int i = 0; i < page.texts.size(); ++i)
                    inserted = insertRow(i) && inserted;
                return inserted;
            });
            got += page.texts.size();
            ok = client.get(delivered) && ok; // the page's delivered report
            if (!page.more && page.texts.isEmpty())
                break;
        }
        if (!ok || got < kBurst) {
            state.SkipWithError("an answer, an insert or a report failed, or the burst was not there again");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_ReceiveBaseline)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The request a text send makes, as the transport sends it: the parameters
// sealed under the session's key, the session pair of the query as the
// cookie, the signature added, the sealed parameters as the body.
struct BareSend {
    std::string url, cookie, body;
};

BareSend textSendRequest(int n) {
    const QString params = QStringLiteral("{\"toid\":\"%1\",\"message\":\"bench text %2\",\"clientId\":\"%3\",\"type\":\"0\"}")
                               .arg(kContact)
                               .arg(n)
                               .arg(QDateTime::currentMSecsSinceEpoch() * 1000 + n);
    const QString sealed = Mivu::Utility::AESUtils::encryptData(Core::instance()->getKey(), params);
    const QString path = QStringLiteral("/api/message/sms");
    QString url = MivuCore::Request::ServiceMapManager::getInstance()->getChatTextUrl() + path +
                  QStringLiteral("?%1=%2&%3=%4")
                      .arg(Mivu::Config::text("service/client_type_key"))
                      .arg(MvProtocolConfig::instance()->clientType())
                      .arg(Mivu::Config::text("service/client_version_key"))
                      .arg(Mivu::MivuVersion::getClientVersion());
    BareSend out;
    out.cookie = "mvpw_sek=" + QUrl::toPercentEncoding(MvProtocolConfig::instance()->sessionKey()).toStdString();
    const QString body = QStringLiteral("params=") + QString::fromLatin1(QUrl::toPercentEncoding(sealed));
    // The signature (on the service's own hosts): the constant, the path's last
    // part, then the values of the query's pairs (the parameters among them)
    // in the order of the pairs' texts.
    const QString base = Mivu::Config::text("service/api_base"), dev = Mivu::Config::text("service/api_base_dev");
    if ((!base.isEmpty() && url.contains(base)) || (!dev.isEmpty() && url.contains(dev))) {
        std::map<QString, QString> pairs;
        for (const QString& pair : (url.mid(url.indexOf(QLatin1Char('?')) + 1) + QLatin1Char('&') + body)
                                       .split(QLatin1Char('&'), Qt::SkipEmptyParts))
            pairs[pair] = pair.section(QLatin1Char('='), 1, 1);
        QCryptographicHash md5(QCryptographicHash::Md5);
        md5.addData(Mivu::Config::text("service/sign_constant").toUtf8());
        md5.addData(QByteArrayLiteral("sms"));
        for (const auto& p : pairs)
            md5.addData(p.second.toUtf8());
        url += QStringLiteral("&signkey=") + QString::fromLatin1(md5.result().toHex());
    }
    out.body = body.toStdString();
    out.url = url.toStdString();
    return out;
}

void BM_SendBaseline(benchmark::State& state) {
    BareClient client;
    std::vector<qint64> latencies;
    QElapsedTimer t;
    t.start();
    for (auto _ : state) {
        for (int i = 0; i < kSends; ++i) {
            const qint64 start = t.nsecsElapsed();
            const BareSend send = textSendRequest(i);
            if (!client.post(send.url, send.cookie, send.body) || !insertRow(i)) {
                state.SkipWithError("a round trip or an insert failed");
                return;
            }
            latencies.push_back(t.nsecsElapsed() - start);
        }
    }
    state.SetItemsProcessed(state.iterations() * kSends);
    reportLatencies(state, latencies);
}
BENCHMARK(BM_SendBaseline)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Service service; // before the engine reads its configuration
    g_service = &service;
    QCoreApplication app(argc, argv);
    ViewReader view;
    g_view = &view;
    MivuMain::instance();
    std::atomic<int> result{0};
    std::thread bench([&result] {
        // Signed in, both long polls running, the contact's greetings stored.
        const bool ready = g_view->waitFor([] { return g_view->qrFailed || (g_view->signedIn && g_view->stored >= 2); });
        if (!ready || g_view->qrFailed) {
            std::fprintf(stderr, "the engine did not sign in against the scenario\n");
            result = 1;
        } else {
            // A first burst the engine stores before the runs: the receive
            // baseline asks for its answers again, from the cursor before it.
            g_firstBurst.a = Core::instance()->getLastActionId();
            g_firstBurst.b = Core::instance()->getLastActionIdOther();
            const int before = g_view->stored;
            g_service->scenario->burst(kBurst);
            if (!g_view->waitFor([before] { return g_view->stored >= before + kBurst; }))
                g_firstBurst = BurstCursor{};
            benchmark::RunSpecifiedBenchmarks();
        }
        QMetaObject::invokeMethod(qApp, [] {
            MivuMain::instance()->onExitMivu();
            // The engine ends the application; this is the bound if it does not.
            QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(2); });
        }, Qt::QueuedConnection);
    });
    const int loop = app.exec();
    bench.join();
    benchmark::Shutdown();
    return result != 0 ? result.load() : loop;
}
