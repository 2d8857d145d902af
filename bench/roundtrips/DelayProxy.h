#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// A loopback TCP proxy in front of a server's Unix socket that holds every chunk it passes for half a round
// trip in each direction, as a slow link would. It counts the client's turns: a send from the client that
// follows an answer of the server is one round trip.
class DelayProxy {
public:
    explicit DelayProxy(std::string serverSocket);
    ~DelayProxy();

    bool start(); // listens on 127.0.0.1, on a port of the system's choosing
    int port() const { return m_port; }
    void setRoundTrip(std::chrono::microseconds roundTrip) { m_shared->halfTrip = roundTrip.count() / 2; }
    long long turns() const { return m_shared->turns; }

    struct Shared {
        std::atomic<long long> turns{0};
        std::atomic<long long> halfTrip{0}; // microseconds
        std::atomic<bool> stopping{false};
    };

private:
    void acceptLoop();
    void connect(int client);

    std::string m_serverSocket;
    int m_listener = -1;
    int m_port = 0;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    std::thread m_acceptor;
    std::vector<std::thread> m_pumps;
};
