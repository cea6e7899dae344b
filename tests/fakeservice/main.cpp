// Runs the fake messaging service on 127.0.0.1 until stdin closes.
// Usage: mivu_fakeservice_run <folder> [signing constant] [--scenario [--cut-during-sign-in <ms>]]
// Two HTTPS hosts share one world: the API host (signed requests, sign-in) and
// the chat host (long polls, sends, uploads). Two accounts and a group are
// seeded; the program writes <folder>/ca.pem (the test authority) and prints
// the API base URL, the authority's file, the accounts and the URL where a
// sign-in of the first account waits for "confirm" or "refuse" on stdin.
// With --scenario the program plays the conversation of Scenario.h instead:
// it prints the relay's "base_url", "signing <constant>" and "qr_url <url>", reports what the phone and
// the contact do ("event <what>"), and reads "burst <n>", "again <n>", "lists <n>", "stranger <n>", "stall <ms>", "relaykeep <ms>",
// "relayhold <after>+<for>" (the media relay holds the call's media <for> ms, <after> ms into it, then
// flushes it at once), "hold <n>",
// "selffriend", "noselffriend", "release", "cut", "restore", "file <title>" and "unsized-file <title>" (the
// contact sends a file so titled, "%XX" read as the byte XX in hexadecimal; its size no number), "clip" (the
// contact sends a voice clip), "voice" (how many voice frames went through the media relay each way),
// and for the tests' agreement check "deleted" (the user deletes every message it was given), "removed <server
// id>" (the user deleted that own message on its device), "removedsend <client id>" (the same for a
// send the user deleted while it was on the way) and
// "account <file>" (what the service holds for the user written to <file>), and "quit" on stdin.
// Beside the service a fake media relay for calls listens on two UDP ports of
// 127.0.0.1; its addresses are printed as "media_relay <rtp> <rtcp>". In the
// scenario the voice-call service hands it out, and its own partner (a tone)
// is the contact's voice.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "fakeservice/Endpoints.h"
#include "fakeservice/FakeService.h"
#include "fakeservice/MediaRelay.h"
#include "fakeservice/Scenario.h"

namespace {

// A title of the input line: "%XX" stands for the byte of hexadecimal XX (a
// line break, a colon), anything else for itself.
std::string decodedTitle(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The scenario's conversation until stdin closes or says "quit".
int runScenario(fakeservice::FakeService& api, fakeservice::FakeService& chat, const std::string& signing,
                const fakeservice::Scenario::Options& options, fakeservice::MediaRelay& relay) {
    std::mutex out;
    auto say = [&out](const std::string& line) {
        std::lock_guard<std::mutex> g(out);
        std::cout << line << std::endl;
    };
    {
        fakeservice::Scenario scenario(api, chat, options);
        scenario.setReporter([&say](const std::string& what) { say("event " + what); });
        say("base_url " + scenario.apiBaseUrl());
        say("signing " + signing);
        say("qr_url " + scenario.qrCodeUrl());
        say("ready");
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line == "quit")
                break;
            if (line.rfind("burst ", 0) == 0)
                scenario.burst(std::max(0, std::atoi(line.c_str() + 6)));
            else if (line.rfind("again ", 0) == 0)
                scenario.redeliver(std::max(0, std::atoi(line.c_str() + 6)));
            else if (line.rfind("lists ", 0) == 0)
                scenario.hostileLists(std::max(0, std::atoi(line.c_str() + 6)));
            else if (line.rfind("stranger ", 0) == 0)
                scenario.strangerBurst(std::max(0, std::atoi(line.c_str() + 9)));
            else if (line.rfind("elsewhere ", 0) == 0)
                scenario.deletedElsewhere(std::atoll(line.c_str() + 10));
            else if (line == "mention contact" || line == "mention phone")
                scenario.groupMention(line == "mention phone");
            else if (line.rfind("hold ", 0) == 0)
                scenario.holdAfter(std::max(1, std::atoi(line.c_str() + 5)));
            else if (line == "release")
                scenario.releaseHold();
            else if (line == "cut")
                scenario.cut(true);
            else if (line == "restore")
                scenario.cut(false);
            else if (line.rfind("file ", 0) == 0)
                scenario.contactSendsFile(decodedTitle(line.substr(5)));
            else if (line == "clip")
                scenario.contactSendsClip();
            else if (line == "forwardedclip")
                scenario.clipForwardedAndRecalled();
            else if (line.rfind("unsized-file ", 0) == 0)
                scenario.contactSendsFile(decodedTitle(line.substr(13)), false);
            else if (line.rfind("stall ", 0) == 0)
                scenario.stallSends(std::max(0, std::atoi(line.c_str() + 6)));
            else if (line.rfind("relaykeep ", 0) == 0) {
                // The media relay keeps a silent party's binding this long (a
                // relay that outlives a stopped engine's silence).
                fakeservice::MediaRelay::Mode mode = relay.mode();
                mode.forgetAfterMs = std::max(0, std::atoi(line.c_str() + 10));
                relay.setMode(mode);
            } else if (line.rfind("relayhold ", 0) == 0) {
                // "relayhold <after>+<for>": the media relay keeps the frames
                // it sends to the parties for <for> ms, from <after> ms after
                // the first one, then sends them at once (a stalled relay).
                const std::string spec = line.substr(10);
                const std::size_t plus = spec.find('+');
                fakeservice::MediaRelay::Mode mode = relay.mode();
                mode.holdAfterMs = std::max(0, std::atoi(spec.c_str()));
                mode.holdForMs = plus == std::string::npos ? 0 : std::max(0, std::atoi(spec.c_str() + plus + 1));
                relay.setMode(mode);
            } else if (line == "selffriend" || line == "noselffriend")
                scenario.listUserAmongFriends(line == "selffriend");
            else if (line == "deleted")
                scenario.userDeletesMessages();
            else if (line.rfind("removed ", 0) == 0)
                scenario.userRemoves(std::atoll(line.c_str() + 8));
            else if (line.rfind("removedsend ", 0) == 0)
                scenario.userRemovesSend(line.substr(12));
            else if (line.rfind("account ", 0) == 0) {
                // Test support: what the service holds for the user, written
                // whole to the file named (under another name first), then said.
                const std::string path = line.substr(8);
                {
                    std::ofstream file(path + ".part", std::ios::binary | std::ios::trunc);
                    file << scenario.userRecord();
                }
                std::error_code failed;
                std::filesystem::rename(path + ".part", path, failed);
                say("event account record " + std::string(failed ? "not written" : "written"));
            } else if (line == "voice")
                // What of the calls' voice went through the media relay so far (40 ms frames).
                say("event voice: " + std::to_string(relay.mediaFrames(false)) + " frame(s) from the user, " +
                    std::to_string(relay.mediaFrames(true)) + " to the user");
        }
        // No request may reach the scenario once it is gone.
        api.stop();
        chat.stop();
    }
    return 0;
}

void usage(std::ostream& out, const char* program) {
    out << "usage: " << program << " <folder> [signing constant] [--scenario [--cut-during-sign-in <ms>]]\n"
        << "  <folder>     where the test authority's certificate (ca.pem) is written; created when missing\n"
        << "  --scenario   play the QR sign-in scenario (see docs/PROTOCOL.md, \"Scenario mode\")\n"
        << "  --cut-during-sign-in <ms>\n"
        << "               cut the network that long from half a second after the scan\n";
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(std::cout, argv[0]);
            return 0;
        }
    }
    if (argc < 2 || std::string(argv[1]).rfind("--", 0) == 0) {
        usage(std::cerr, argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    bool scenarioMode = false;
    std::string signing;
    fakeservice::Scenario::Options scenarioOptions;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--scenario") {
            scenarioMode = true;
        } else if (a == "--cut-during-sign-in" && i + 1 < argc) {
            scenarioOptions.cutDuringSignInMs = std::max(0, std::atoi(argv[++i]));
        } else if (a.rfind("--", 0) == 0) {
            std::cerr << "unknown option " << a << "\n";
            usage(std::cerr, argv[0]);
            return 2;
        } else {
            signing = a;
        }
    }
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    const fakeservice::TestAuthority authority = fakeservice::TestAuthority::generate("Mivu fake service CA");
    const std::string caFile = folder + "/ca.pem";
    {
        std::ofstream ca(caFile, std::ios::binary | std::ios::trunc);
        ca << authority.caPem;
        ca.close();
        if (made || !ca) {
            std::cerr << "cannot write the certificate " << caFile
                      << (made ? ": " + made.message() : std::string()) << "\n";
            return 1;
        }
    }

    auto world = std::make_shared<fakeservice::World>();
    if (!scenarioMode) {
        world->addAccount({1001, "An Nguyen", "84901000001", "", {1002}, {5001}});
        world->addAccount({1002, "Binh Tran", "84901000002", "", {1001}, {5001}});
        world->addGroup({5001, "Team", {1001, 1002}});
    }

    fakeservice::FakeService::Options o;
    o.tls = true;
    o.authority = &authority;
    o.signingConstant = signing;
    o.world = world;
    fakeservice::FakeService api(o);
    o.signatureRequired = false;
    fakeservice::FakeService chat(o);

    std::cout << "ca_file " << caFile << "\n";
    fakeservice::MediaRelay mediaRelay;
    std::cout << "media_relay 127.0.0.1:" << mediaRelay.rtpPort() << " 127.0.0.1:" << mediaRelay.rtcpPort() << "\n";
    if (scenarioMode) {
        // The contact's voice in a call: the relay's own partner, a 600 Hz tone.
        fakeservice::MediaRelay::Mode mode = mediaRelay.mode();
        mode.partnerToneHz = 600;
        mode.record = false;
        mediaRelay.setMode(mode);
        scenarioOptions.mediaRelayRtp = mediaRelay.rtpAddress();
        scenarioOptions.mediaRelayRtcp = "127.0.0.1:" + std::to_string(mediaRelay.rtcpPort());
        return runScenario(api, chat, signing, scenarioOptions, mediaRelay);
    }
    std::cout << "base_url " << api.baseUrl() << "\n";
    fakeservice::addStandardEndpoints(api, chat);
    for (long long id : {1001LL, 1002LL}) {
        fakeservice::Account a;
        world->account(id, &a);
        std::cout << "account " << a.id << " " << a.name << "\n";
    }
    // A sign-in of the first account waits at this URL; the line "confirm" on
    // stdin confirms it, "refuse" refuses it, and a new wait is opened.
    std::string token = world->openConfirmation(1001);
    std::cout << "confirm_url " << fakeservice::confirmationUrl(chat, token) << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line != "confirm" && line != "refuse")
            continue;
        if (line == "confirm")
            world->confirm(token);
        else
            world->refuse(token, 18010, "refused");
        token = world->openConfirmation(1001);
        std::cout << "confirm_url " << fakeservice::confirmationUrl(chat, token) << std::endl;
    }
    return 0;
}
