#pragma once
// A PostgreSQL server of the test's own: a cluster made by initdb in a
// temporary folder, listening on 127.0.0.1 only at a free port, with the
// superuser "collector" who logs in with a password (scram-sha-256), so that
// the addresses tests use carry one. Run as root, the server's programs run
// as the unprivileged user "postgres" (the server refuses root) and the
// folder belongs to that user. The client programs (psql, createdb,
// pg_dump) run as the test's own user and get the password from PGPASSWORD
// in their own environment only; the test's environment is left alone.
//
//   PostgresServer& server = PostgresServer::shared();  // started on first use
//   ASSERT_TRUE(server.running()) << server.lastError();
//   ASSERT_TRUE(server.createDatabase("runs1"));
//   open(server.address("runs1"));  // postgresql://collector:...@127.0.0.1:PORT/runs1

#include "FreePort.h"

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testing_support {

class PostgresServer {
public:
    static constexpr const char* kPrograms = "/usr/lib/postgresql/15/bin/";

    PostgresServer() = default;
    ~PostgresServer() { stop(); }
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // One server for the whole test program: started by the first call,
    // stopped and removed when the program ends.
    static PostgresServer& shared() {
        static PostgresServer server;
        static const bool started = server.start();
        (void)started;
        return server;
    }

    // Makes the cluster (the first time) and starts the server on its port;
    // true once it accepts connections.
    bool start() {
        if (m_running) return true;
        if (m_folder.empty() && !makeCluster()) return false;
        // A port picked as free may be taken by the time the server binds
        // it; the first start tries a few.
        for (int attempt = 0; attempt < (m_everStarted ? 1 : 5); ++attempt) {
            if (!m_everStarted) m_port = freePort();
            const std::string options = "-p " + std::to_string(m_port) + " -k " + m_folder +
                                        " -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off"
                                        " -c full_page_writes=off -c max_connections=200";
            std::string output;
            if (runServerProgram(
                    {"pg_ctl", "-D", dataFolder(), "-l", logFile(), "-o", options, "-w", "-t", "60", "start"},
                    output)) {
                m_running = m_everStarted = true;
                return true;
            }
            m_error = "pg_ctl start failed: " + output + "\n" + logTail();
        }
        return false;
    }

    // Stops the server at once (connections are cut, as when it is shut
    // down for maintenance), keeping its data; start() starts it again on
    // the same port.
    bool halt() {
        if (!m_running) return true;
        std::string output;
        const bool stopped =
            runServerProgram({"pg_ctl", "-D", dataFolder(), "-m", "fast", "-w", "-t", "60", "stop"}, output);
        if (!stopped) m_error = "pg_ctl stop failed: " + output;
        m_running = !stopped;
        return stopped;
    }

    // halt(), then start() on the same port and data.
    bool restart() { return halt() && start(); }

    // Stops the server and removes its folder.
    void stop() {
        halt();
        if (!m_folder.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_folder, ec);
            m_folder.clear();
        }
    }

    bool running() const { return m_running; }
    int port() const { return m_port; }
    const std::string& user() const { return m_user; }
    // As the server knows it; address() writes it percent-encoded.
    const std::string& password() const { return m_password; }
    std::string encodedPassword() const { return percentEncode(m_password); }
    // What went wrong last, with the end of the server's log.
    const std::string& lastError() const { return m_error; }

    // "postgresql://collector:PASSWORD@127.0.0.1:PORT/DATABASE".
    std::string address(const std::string& database) const {
        return "postgresql://" + m_user + ":" + encodedPassword() + "@127.0.0.1:" + std::to_string(m_port) + "/" +
               database;
    }

    bool createDatabase(const std::string& name) {
        std::string output;
        const bool made = runClient("createdb", {name}, output);
        if (!made) m_error = "createdb " + name + " failed: " + output;
        return made;
    }

    // Runs `sql` in `database` with psql; its rows, one a line, with "|"
    // between columns, or nothing when psql failed (lastError() says why).
    std::optional<std::string> query(const std::string& database, const std::string& sql) {
        std::string output;
        if (!runClient("psql", {"-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d", database, "-c", sql}, output)) {
            m_error = "psql failed: " + output;
            return std::nullopt;
        }
        return output;
    }

    // The database's tables and rows as pg_dump writes them; empty on
    // failure. Two dumps of a database that did not change are equal.
    std::string dump(const std::string& database) {
        std::string output;
        if (!runClient("pg_dump", {"--no-sync", database}, output)) {
            m_error = "pg_dump failed: " + output;
            return {};
        }
        // Newer pg_dump frames the dump with a random key.
        std::string dump;
        std::size_t begin = 0;
        while (begin < output.size()) {
            std::size_t end = output.find('\n', begin);
            end = end == std::string::npos ? output.size() : end + 1;
            const std::string_view line(output.data() + begin, end - begin);
            if (!line.starts_with("\\restrict ") && !line.starts_with("\\unrestrict ")) dump += line;
            begin = end;
        }
        return dump;
    }

private:
    static std::string percentEncode(const std::string& text) {
        static const char kHex[] = "0123456789ABCDEF";
        std::string encoded;
        for (unsigned char c : text) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
                encoded += static_cast<char>(c);
            } else {
                encoded += '%';
                encoded += kHex[c >> 4];
                encoded += kHex[c & 15];
            }
        }
        return encoded;
    }

    std::string dataFolder() const { return m_folder + "/data"; }
    std::string logFile() const { return m_folder + "/server.log"; }

    std::string logTail() const {
        std::ifstream in(logFile());
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
    }

    bool makeCluster() {
        std::string pattern = (std::filesystem::temp_directory_path() / "collector-pg-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            m_error = "no temporary folder";
            return false;
        }
        m_folder = pattern;
        if (geteuid() == 0) {
            const passwd* server = getpwnam("postgres");
            if (!server) {
                m_error = "running as root, and there is no user \"postgres\" to run the server as";
                return false;
            }
            m_serverUid = server->pw_uid;
            m_serverGid = server->pw_gid;
            if (chown(m_folder.c_str(), m_serverUid, m_serverGid) != 0) {
                m_error = "cannot give " + m_folder + " to the user postgres";
                return false;
            }
        }
        chmod(m_folder.c_str(), 0700);
        // Special characters, so that the address must percent-encode it.
        m_password = "pw:s3cr/t@%" + std::to_string(getpid());
        const std::string passwordFile = m_folder + "/password";
        std::ofstream(passwordFile) << m_password << "\n";
        chmod(passwordFile.c_str(), 0600);
        if (geteuid() == 0 && chown(passwordFile.c_str(), m_serverUid, m_serverGid) != 0) return false;
        std::string output;
        const bool made =
            runServerProgram({"initdb", "-D", dataFolder(), "-U", m_user, "--pwfile=" + passwordFile, "-A",
                              "scram-sha-256", "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions"},
                             output);
        std::filesystem::remove(passwordFile);
        if (!made) m_error = "initdb failed: " + output;
        return made;
    }

    // Runs one of the server's programs, as "postgres" when the test is
    // root, in the server's folder.
    bool runServerProgram(std::vector<std::string> args, std::string& output) {
        args[0] = kPrograms + args[0];
        if (geteuid() == 0) args.insert(args.begin(), {"/usr/sbin/runuser", "-u", "postgres", "--"});
        return run(args, {"LC_ALL=C"}, m_folder, output);
    }

    bool runClient(const char* program, std::vector<std::string> args, std::string& output) {
        args.insert(args.begin(),
                    {std::string(kPrograms) + program, "-h", "127.0.0.1", "-p", std::to_string(m_port), "-U", m_user});
        return run(args, {"LC_ALL=C", "PGPASSWORD=" + m_password, "PGCONNECT_TIMEOUT=10"}, "/", output);
    }

    // Runs `args` in `folder` with `env` added to the environment, to its
    // end (at most two minutes); true when it exits with 0. `output` gets
    // what it wrote to standard output and error.
    static bool run(const std::vector<std::string>& args, const std::vector<std::string>& env,
                    const std::string& folder, std::string& output) {
        output.clear();
        FILE* capture = std::tmpfile();
        if (!capture) return false;
        std::vector<std::string> environment = env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            bool replaced = entry.starts_with("PG");  // the test's own PG settings are not the server's
            for (const std::string& add : env)
                replaced |= entry.substr(0, entry.find('=') + 1) == add.substr(0, add.find('=') + 1);
            if (!replaced) environment.push_back(entry);
        }
        std::vector<char*> argv, envp;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            const int out = fileno(capture);
            const int devnull = open("/dev/null", O_RDONLY);
            if (devnull >= 0) dup2(devnull, 0);
            dup2(out, 1);
            dup2(out, 2);
            close_range(3, ~0U, 0);
            if (chdir(folder.c_str()) != 0) _exit(126);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        bool ok = false;
        if (child > 0) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            int status = 0;
            pid_t waited = 0;
            while ((waited = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (waited == 0) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
            }
            ok = waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        std::rewind(capture);
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, capture)) > 0;) output.append(buffer, n);
        std::fclose(capture);
        while (!output.empty() && output.back() == '\n') output.pop_back();
        return ok;
    }

    std::string m_folder;
    std::string m_user = "collector";
    std::string m_password;
    int m_port = 0;
    uid_t m_serverUid = 0;
    gid_t m_serverGid = 0;
    bool m_running = false;
    bool m_everStarted = false;
    std::string m_error;
};

}  // namespace testing_support
