// Runs the fake messaging service on 127.0.0.1 until stdin closes.
// Usage: mivu_fakeservice_run <folder> [signing constant]
// Two HTTPS hosts share one world: the API host (signed requests, sign-in) and
// the chat host (long polls, sends, uploads). Two accounts and a group are
// seeded; the program writes <folder>/ca.pem (the test authority) and prints
// the API base URL, the authority's file, the accounts and the URL where a
// sign-in of the first account waits for "confirm" or "refuse" on stdin.
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "Endpoints.h"
#include "FakeService.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " <folder> [signing constant]\n";
        return 2;
    }
    const std::string folder = argv[1];
    const fakeservice::TestAuthority authority = fakeservice::TestAuthority::generate("Mivu fake service CA");
    const std::string caFile = folder + "/ca.pem";
    std::ofstream(caFile) << authority.caPem;

    auto world = std::make_shared<fakeservice::World>();
    world->addAccount({1001, "An Nguyen", "84901000001", "", {1002}, {5001}});
    world->addAccount({1002, "Binh Tran", "84901000002", "", {1001}, {5001}});
    world->addGroup({5001, "Team", {1001, 1002}});

    fakeservice::FakeService::Options o;
    o.tls = true;
    o.authority = &authority;
    o.signingConstant = argc > 2 ? argv[2] : "";
    o.world = world;
    fakeservice::FakeService api(o);
    o.signatureRequired = false;
    fakeservice::FakeService chat(o);
    fakeservice::addStandardEndpoints(api, chat);

    std::cout << "base_url " << api.baseUrl() << "\n"
              << "ca_file " << caFile << "\n";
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
