// FTP benchmarks, run by hand: velmaric-cli ftp beside the curl CLI, against the same
// pyftpdlib server on loopback, in a temporary folder on tmpfs (removed at the end).
//   (a) get and put of a 1 GiB file: throughput (goal ours/curl >= 0.95), and our peak memory
//       at 64 MiB and at 1 GiB (goal: no growth with the file size)
//   (b) a 20,000-entry MLSD listing: median wall time (goal ours/curl <= 1.1)
//   (c) FTPS (explicit TLS, data protected) get and put of the same file against pyftpdlib's
//       TLS handler, beside curl --ssl-reqd, both verifying a certificate made for the run
//       (goal ours/curl >= 0.95)
// Usage: bench_ftp [--runs N] [--size-mib M]
#include "timedrun.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Run = TimedRun;

// The best of N runs for throughput, the median for the listing: each run alternates ours and
// the peer's so both see the same conditions.
std::pair<std::vector<Run>, std::vector<Run>>
alternate(int runs, const std::vector<std::string> &ours, const std::vector<std::string> &peer)
{
    std::vector<Run> a, b;
    for (int i = 0; i < runs; ++i) {
        a.push_back(timedRun(ours, false));
        b.push_back(timedRun(peer, false));
    }
    return {a, b};
}

double median(std::vector<Run> v)
{
    std::sort(v.begin(), v.end(), [](const Run &x, const Run &y) { return x.ms < y.ms; });
    return v.empty() ? -1 : v[v.size() / 2].ms;
}

double best(const std::vector<Run> &v)
{
    double m = -1;
    for (const auto &r : v)
        if (r.ms > 0 && (m < 0 || r.ms < m))
            m = r.ms;
    return m;
}

class Server {
public:
    Server(const std::string &root, int files, const std::vector<std::string> &extra = {})
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string count = std::to_string(files);
        std::vector<std::string> argv{
            "/usr/bin/python3", FTPSERVER_SCRIPT, "--root",       root, "--user", "bench",
            "--password",       "bench",          "--make-files", count};
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::vector<char *> args;
        for (auto &a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        char line[64] = {};
        FILE *f = fdopen(out[0], "r");
        if (f && fgets(line, sizeof line, f) && !std::strncmp(line, "PORT ", 5))
            m_port = std::atoi(line + 5);
        if (f)
            fclose(f);
    }
    ~Server()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    int port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

bool makeSparse(const std::string &path, long long bytes)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool ok = fd >= 0 && ftruncate(fd, bytes) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    int runs = 3;
    long long sizeMib = 1024;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--runs"))
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--size-mib"))
            sizeMib = std::max(1, std::atoi(argv[i + 1]));
    }
    namespace fs = std::filesystem;
    const fs::path base = fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path();
    char templ[256];
    std::snprintf(templ, sizeof templ, "%s/velmaric-bench-ftp.XXXXXX", base.c_str());
    if (!mkdtemp(templ)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = templ;
    const std::string root = dir + "/root";
    fs::create_directories(root);
    fs::create_directories(dir + "/local");
    int status = 0;
    {
        Server server(root, 20000);
        if (!server.port()) {
            std::fprintf(stderr, "ftpserver.py did not start\n");
            fs::remove_all(dir);
            return 1;
        }
        const std::string url = "ftp://bench:bench@127.0.0.1:" + std::to_string(server.port()) +
                                "/";
        const std::string cli = VELMARIC_CLI;
        std::printf("%-40s %14s %14s %8s %s\n", "benchmark", "velmaric", "curl", "ratio", "goal");

        const auto transfer = [&](long long mib, bool print, const std::string &url,
                                  const std::string &curlUrl, const std::vector<std::string> &ours,
                                  const std::vector<std::string> &curl, const char *label) {
            const long long bytes = mib << 20;
            const std::string name = "f" + std::to_string(mib) + ".bin";
            makeSparse(root + "/" + name,
                       bytes); // sparse: the server reads zeros at page-cache speed
            makeSparse(dir + "/local/src.bin", bytes);
            const std::string local = dir + "/local/got.bin";
            const auto with = [](std::vector<std::string> v, const std::vector<std::string> &more) {
                v.insert(v.end(), more.begin(), more.end());
                return v;
            };
            const auto [ourGet, curlGet] = alternate(
                runs, with({cli, "ftp", "get", url + name, local}, ours),
                with({"curl", "-s", "-o", local, curlUrl + name}, curl));
            fs::remove(local);
            const auto [ourPut, curlPut] = alternate(
                runs, with({cli, "ftp", "put", dir + "/local/src.bin", url + "up.bin"}, ours),
                with({"curl", "-s", "-T", dir + "/local/src.bin", curlUrl + "up.bin"}, curl));
            fs::remove(root + "/up.bin");
            fs::remove(root + "/" + name);
            fs::remove(dir + "/local/src.bin");
            long rss = 0;
            for (const auto &r : ourGet)
                rss = std::max(rss, r.maxRssKb);
            for (const auto &r : ourPut)
                rss = std::max(rss, r.maxRssKb);
            if (print) {
                const double mb = double(bytes) / (1 << 20);
                const double og = mb / best(ourGet) * 1000, cg = mb / best(curlGet) * 1000;
                const double op = mb / best(ourPut) * 1000, cp = mb / best(curlPut) * 1000;
                std::printf("%-40s %9.0f MiB/s %9.0f MiB/s %8.2f >= 0.95\n",
                            (std::string(label) + " get " + std::to_string(mib) + " MiB").c_str(),
                            og, cg, og / cg);
                std::printf("%-40s %9.0f MiB/s %9.0f MiB/s %8.2f >= 0.95\n",
                            (std::string(label) + " put " + std::to_string(mib) + " MiB").c_str(),
                            op, cp, op / cp);
                if (best(ourGet) < 0 || best(ourPut) < 0 || best(curlGet) < 0 || best(curlPut) < 0)
                    status = 1;
            }
            return rss;
        };
        const long small = transfer(64, false, url, url, {}, {}, "(a)");
        const long large = transfer(sizeMib, true, url, url, {}, {}, "(a)");
        std::printf("%-40s %11ld KiB %14s %8s %s\n", "(a) our peak RSS, 64 MiB file", small, "", "",
                    "");
        std::printf("%-40s %11ld KiB %14s %8.2f %s\n",
                    ("(a) our peak RSS, " + std::to_string(sizeMib) + " MiB file").c_str(), large,
                    "", double(large) / double(small), "~1.0");

        const auto [ourLs, curlLs] = alternate(std::max(runs, 5), {cli, "ftp", "ls", url + "many/"},
                                               {"curl", "-s", "-X", "MLSD", url + "many/"});
        const double ol = median(ourLs), cl = median(curlLs);
        std::printf("%-40s %11.1f ms %11.1f ms %8.2f <= 1.1\n", "(b) 20,000-entry listing (median)",
                    ol, cl, ol / cl);
        if (ol < 0 || cl < 0)
            status = 1;

        // A certificate for 127.0.0.1 that both clients are given as their CA.
        const std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
        const std::string make = "openssl req -x509 -newkey ec -pkeyopt "
                                 "ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=bench "
                                 "-addext subjectAltName=IP:127.0.0.1 -keyout " +
                                 key + " -out " + cert + " 2>/dev/null";
        const bool made = std::system(make.c_str()) == 0;
        Server tlsServer(root, 0, {"--tls", "explicit", "--cert", cert, "--key", key});
        if (!made || !tlsServer.port()) {
            std::fprintf(stderr, "the FTPS server did not start (openssl, python3-openssl)\n");
            status = 1;
        } else {
            const std::string at = "bench:bench@127.0.0.1:" + std::to_string(tlsServer.port()) +
                                   "/";
            transfer(sizeMib, true, "ftpes://" + at, "ftp://" + at, {"--cacert", cert},
                     {"--ssl-reqd", "--cacert", cert}, "(c) FTPS");
        }
    }
    fs::remove_all(dir);
    return status;
}
