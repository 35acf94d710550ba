#include "cutting_proxy.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace zidovizez::test {

namespace {

sockaddr_un address_of(const std::filesystem::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = socket.string();
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        // A peer already gone is an error here, not a signal that ends the tests.
        ssize_t written = send(fd, data, size, MSG_NOSIGNAL);
        if (written <= 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

CuttingProxy::CuttingProxy(std::filesystem::path listen_folder, std::filesystem::path server_folder)
    : server_socket_(server_folder / ".s.PGSQL.5432") {
    if (pipe(stop_pipe_) != 0) throw std::runtime_error("pipe failed");
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = address_of(listen_folder / ".s.PGSQL.5432");
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 16) != 0)
        throw std::runtime_error("the proxy cannot listen");
    acceptor_ = std::thread([this] { accept_loop(); });
}

CuttingProxy::~CuttingProxy() {
    char byte = 1;
    [[maybe_unused]] auto written = write(stop_pipe_[1], &byte, 1);
    acceptor_.join();
    for (auto& session : sessions_) session.join();
    close(listener_);
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
}

void CuttingProxy::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::lock_guard lock(mutex_);
        sessions_.emplace_back([this, client] { serve(client); });
    }
}

void CuttingProxy::serve(int client) {
    int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = address_of(server_socket_);
    if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(server);
        close(client);  // as a server that is down: the station's connect fails
        return;
    }
    std::string from_server;
    bool holding = false;  // an insert's answer is being kept from the station
    char buffer[65536];
    for (;;) {
        pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) continue;
        if (fds[2].revents) break;
        if (fds[0].revents) {
            ssize_t got = read(client, buffer, sizeof buffer);
            if (got <= 0 || !write_all(server, buffer, static_cast<size_t>(got))) break;
        }
        if (fds[1].revents) {
            ssize_t got = read(server, buffer, sizeof buffer);
            if (got <= 0) break;
            from_server.append(buffer, static_cast<size_t>(got));
            // Whole messages only: a type byte and a length that counts itself.
            size_t start = 0;
            bool cut = false;
            while (from_server.size() - start >= 5) {
                unsigned char* head = reinterpret_cast<unsigned char*>(&from_server[start]);
                size_t length = (size_t{head[1]} << 24) | (head[2] << 16) | (head[3] << 8) | head[4];
                if (from_server.size() - start < 1 + length) break;
                char type = from_server[start];
                if (type == 'C' && from_server.compare(start + 5, 6, "INSERT") == 0) {
                    int left = to_cut_.load();
                    while (left > 0 && !to_cut_.compare_exchange_weak(left, left - 1)) {}
                    if (left > 0) holding = true;
                }
                // ReadyForQuery follows the commit of the statement's transaction.
                if (holding && type == 'Z') {
                    cut = true;
                    break;
                }
                if (!holding && !write_all(client, &from_server[start], 1 + length)) {
                    cut = true;
                    break;
                }
                start += 1 + length;
            }
            if (cut) {
                if (holding) ++cuts_;
                break;
            }
            from_server.erase(0, start);
        }
    }
    close(server);
    close(client);
}

}  // namespace zidovizez::test
