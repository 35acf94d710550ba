// A proxy between the stations and the server, on Unix sockets, that can cut
// a connection at the worst moment: right after the server committed an
// insert, before its answer reaches the station.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace zidovizez::test {

class CuttingProxy {
public:
    // Listens on `listen_folder`/.s.PGSQL.5432, passes to the server's socket.
    CuttingProxy(std::filesystem::path listen_folder, std::filesystem::path server_folder);
    ~CuttingProxy();

    // The next `count` connections to see an insert committed are cut then.
    void cut_after_commits(int count) { to_cut_ += count; }
    int cuts() const { return cuts_; }

private:
    void accept_loop();
    void serve(int client);

    std::filesystem::path server_socket_;
    int listener_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::atomic<int> to_cut_{0};
    std::atomic<int> cuts_{0};
    std::mutex mutex_;
    std::vector<std::thread> sessions_;
    std::thread acceptor_;
};

}  // namespace zidovizez::test
