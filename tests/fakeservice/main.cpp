// Runs the fake messaging service on 127.0.0.1 until stdin closes.
// Usage: mivu_fakeservice_run <folder> [session key] [cipher key] [signing constant]
// Writes <folder>/ca.pem (the test authority) and prints the HTTP and HTTPS base URLs.
#include <fstream>
#include <iostream>
#include <string>

#include "FakeService.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " <folder> [session key] [cipher key] [signing constant]\n";
        return 2;
    }
    const std::string folder = argv[1];
    fakeservice::TestAuthority authority = fakeservice::TestAuthority::generate("Mivu fake service CA");
    std::ofstream(folder + "/ca.pem") << authority.caPem;
    fakeservice::FakeService::Options o;
    o.sessionKey = argc > 2 ? argv[2] : "session";
    o.cipherKey = argc > 3 ? argv[3] : "key";
    o.signingConstant = argc > 4 ? argv[4] : "";
    fakeservice::FakeService http(o);
    o.tls = true;
    o.authority = &authority;
    fakeservice::FakeService https(o);
    std::cout << http.baseUrl() << "\n" << https.baseUrl() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
