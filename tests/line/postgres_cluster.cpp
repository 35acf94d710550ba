/*
 * Builds a database cluster in a fresh temporary folder and takes it through its life: initdb,
 * access rules, server start, the database `line`, and at the end shutdown and removal. Both
 * initdb and the server go through spawn(), which drops root in the child and returns a pid the
 * caller must reap. postmaster_ is the shared state: above zero while a server is held, -1
 * otherwise, which makes start() and stop() harmless to repeat. The data stays in the folder
 * between them, so a stopped cluster can be started again.
 */
#include "postgres_cluster.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace zidovizez::test {

namespace {

// Paths compare as text, so 17 wins over 15; an entry without bin/postgres is passed over.
fs::path server_programs() {
    fs::path newest;
    for (auto& entry : fs::directory_iterator("/usr/lib/postgresql"))
        if (fs::exists(entry.path() / "bin" / "postgres") && entry.path() > newest) newest = entry.path();
    if (newest.empty()) throw std::runtime_error("no PostgreSQL server under /usr/lib/postgresql");
    return newest / "bin";
}

}  // namespace

PostgresCluster::PostgresCluster() {
    uid_ = getuid();
    gid_ = getgid();
    if (uid_ == 0) {
        // The server refuses to run as root.
        passwd* nobody = getpwnam("nobody");
        if (!nobody) throw std::runtime_error("no user nobody to run the server as");
        uid_ = nobody->pw_uid;
        gid_ = nobody->pw_gid;
    }
    std::string pattern = (fs::temp_directory_path() / "zidovizez-line-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so folder_ can be set only afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    fs::create_directory(socket_folder());
    // When root made these folders, the unprivileged initdb and server could not write in them
    // without this.
    if (chown(folder_.c_str(), uid_, gid_) != 0 || chown(socket_folder().c_str(), uid_, gid_) != 0)
        throw std::runtime_error("chown of the cluster's folder failed");

    pid_t initdb = spawn((server_programs() / "initdb").string(),
                         {"-D", (folder_ / "data").string(), "-U", "admin", "-A", "trust", "-E", "UTF8",
                          "--locale=C", "--no-sync"});
    int status = 0;
    waitpid(initdb, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("initdb failed");
    // The superuser by trust, every other role by its password.
    std::ofstream(folder_ / "data" / "pg_hba.conf") << "local all admin trust\n"
                                                       "local all all scram-sha-256\n";
    // The server reads pg_hba.conf as it starts and takes the first matching line, so the file
    // must be complete by now and admin's line must come first.
    start();
    // Connects to `postgres` because `line`, which admin() uses, does not exist yet.
    PGconn* setup = PQconnectdb(("host=" + socket_folder().string() + " dbname=postgres user=admin").c_str());
    PGresult* made = PQexec(setup, "CREATE DATABASE line");
    bool ok = PQresultStatus(made) == PGRES_COMMAND_OK;
    PQclear(made);
    PQfinish(setup);
    if (!ok) throw std::runtime_error("CREATE DATABASE failed");
}

PostgresCluster::~PostgresCluster() {
    stop();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

pid_t PostgresCluster::spawn(const std::string& program, const std::vector<std::string>& arguments) const {
    pid_t parent = getpid();
    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // Groups go first: after setuid the child would no longer have the right to change them.
        if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0)) _exit(126);
        // After the change of user, which clears it: the server goes when the test goes.
        prctl(PR_SET_PDEATHSIG, SIGQUIT);
        // If the parent died before prctl took effect, no signal would ever come; a changed parent
        // pid reveals that.
        if (getppid() != parent) _exit(125);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        // The server's words go to a file of the cluster's, read when a test fails.
        int log = open((folder_ / "server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (log >= 0) {
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
        }
        execv(program.c_str(), argv.data());
        // _exit skips the exit handlers and stdio buffers copied from the test process.
        _exit(127);
    }
    return child;
}

void PostgresCluster::start() {
    if (running()) return;
    postmaster_ = spawn((server_programs() / "postgres").string(),
                        {"-D", (folder_ / "data").string(), "-k", socket_folder().string(), "-c",
                         "listen_addresses=", "-c", "fsync=off", "-c", "logging_collector=off", "-c",
                         "log_min_messages=fatal"});
    std::string ping = "host=" + socket_folder().string() + " dbname=postgres user=admin";
    // 600 rounds of 50 ms make the 30 s.
    for (int i = 0; i < 600; ++i) {
        if (PQping(ping.c_str()) == PQPING_OK) return;
        int status;
        // Also reaps the child, so its pid must be forgotten before the throw.
        if (waitpid(postmaster_, &status, WNOHANG) == postmaster_) {
            postmaster_ = -1;
            throw std::runtime_error("the PostgreSQL server ended at its start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("the PostgreSQL server did not start in 30 s");
}

void PostgresCluster::stop() {
    if (!running()) return;
    kill(postmaster_, SIGINT);
    int status;
    // Waits for the shutdown to finish, so that the folder can be removed or reused.
    waitpid(postmaster_, &status, 0);
    postmaster_ = -1;
}

std::string PostgresCluster::admin_uri() const {
    return "host=" + socket_folder().string() + " dbname=line user=admin";
}

void PostgresCluster::admin(const std::string& sql) const {
    PGconn* connection = PQconnectdb((admin_uri() + " options='-c client_min_messages=warning'").c_str());
    PGresult* result = PQexec(connection, sql.c_str());
    auto status = PQresultStatus(result);
    // Copied because PQclear frees the message.
    std::string error = PQresultErrorMessage(result);
    PQclear(result);
    PQfinish(connection);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw std::runtime_error("SQL failed: " + error);
}

}  // namespace zidovizez::test
