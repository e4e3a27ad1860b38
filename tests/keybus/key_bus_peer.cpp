// A second process for the key-bus tests: loads a plug-in library through the
// test host and either sends a level on a bus with it until its standard input
// closes, or reads a bus with it until the expected level arrives.
//   key_bus_peer send <library> <bus> <level>     (QV-Zelkova: Key Send)
//   key_bus_peer receive <library> <bus> <level>  (the probe: Key In)
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "test_host.h"

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    const std::string mode = argv[1];
    const unsigned bus = static_cast<unsigned>(std::atoi(argv[3]));
    const float level = std::strtof(argv[4], nullptr);
    auto instance = qvtest::Instance::create(qvtest::Library::load(argv[2]));
    if (!instance) return 2;
    instance->setParameter(0, static_cast<float>(bus) / 4.0f);
    instance->resume();

    constexpr int kFrames = 64;
    std::vector<std::vector<float>> in(2, std::vector<float>(kFrames, level)), out = in;
    // A guard against a parent that never answers, not a measurement.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool announced = false;
    while (std::chrono::steady_clock::now() < giveUp) {
        instance->processSeparate(in, out, kFrames);
        if (mode == "send") {
            if (!announced) {
                std::printf("ready\n");
                std::fflush(stdout);
                announced = true;
            }
            pollfd p{0, POLLIN, 0};
            char c;
            if (::poll(&p, 1, 2) > 0 && ::read(0, &c, 1) <= 0) return 0;  // the parent closed our input
        } else {
            if (out[0][0] == level) {
                std::printf("seen\n");
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return 3;
}
