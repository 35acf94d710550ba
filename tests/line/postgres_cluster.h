// A throw-away PostgreSQL cluster for the tests: Debian's server, run as an
// ordinary user (nobody, when the tests run as root) on a Unix socket in a
// folder of its own, with no TCP listener. The postmaster is the test
// process's child and dies with it, even when the test is killed.
#pragma once

#include <sys/types.h>

#include <vector>

#include <filesystem>
#include <string>

namespace zidovizez::test {

class PostgresCluster {
public:
    PostgresCluster();   // initdb and start
    ~PostgresCluster();  // stop and remove the folder

    void start();
    void stop();  // fast shutdown: sessions cut, committed work kept
    bool running() const { return postmaster_ > 0; }

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path socket_folder() const { return folder_ / "socket"; }
    // Runs SQL as the cluster's superuser in database `line`; throws on error.
    void admin(const std::string& sql) const;
    // A connection string for the superuser, through the cluster's own socket.
    std::string admin_uri() const;

private:
    pid_t spawn(const std::string& program, const std::vector<std::string>& arguments) const;

    std::filesystem::path folder_;
    uid_t uid_;
    gid_t gid_;
    pid_t postmaster_ = -1;
};

}  // namespace zidovizez::test
