// Debian's Chromium, headless, driven through the DevTools protocol over a pipe: the tests open
// the tour's pages in it as a reader would, and ask it what it saw. Started in a process group of
// its own and ended with it, so none of its processes outlives a test.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace cdtest {

class Browser {
  public:
    static constexpr const char *kPath = "/usr/bin/chromium";

    Browser() : profile_(std::filesystem::path(testing::TempDir()) / profile_name()) {
        if (access(kPath, X_OK) != 0)
            throw std::runtime_error("no browser: install Debian's package chromium");
        std::filesystem::remove_all(profile_);
        int commands[2], replies[2];
        if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(replies, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe2: ") + strerror(errno));
        std::string profile = "--user-data-dir=" + profile_.string();
        // No request of its own: no updates, no sync, no accounts, nothing to look up.
        std::vector<std::string> args = {kPath,
                                         "--headless",
                                         "--no-sandbox",
                                         "--disable-gpu",
                                         "--disable-quic",
                                         "--no-first-run",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--disable-extensions",
                                         "--remote-debugging-pipe",
                                         profile,
                                         "about:blank"};
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            // Its commands come on 3 and its replies go to 4: moved out of the way first, as
            // either pipe may already be 3 or 4 (and dup2 onto itself would leave it to close).
            int in = fcntl(commands[0], F_DUPFD, 10), out = fcntl(replies[1], F_DUPFD, 10);
            dup2(in, 3);
            dup2(out, 4);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            std::vector<char *> argv;
            argv.reserve(args.size() + 1);
            for (std::string &arg : args)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(kPath, argv.data());
            _exit(127);
        }
        close(commands[0]);
        close(replies[1]);
        to_ = commands[1];
        from_ = replies[0];
        if (pid_ < 0)
            throw std::runtime_error(std::string("fork: ") + strerror(errno));
    }
    Browser(const Browser &) = delete;
    Browser &operator=(const Browser &) = delete;
    ~Browser() {
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(to_);
        close(from_);
        std::error_code ignored;
        std::filesystem::remove_all(profile_, ignored);
    }

    // Sends a command and waits for its reply's result; the events that come meanwhile are kept.
    nlohmann::json call(const std::string &method, nlohmann::json params = nlohmann::json::object(),
                        const std::string &session = "") {
        int id = next_id_++;
        nlohmann::json command = {{"id", id}, {"method", method}, {"params", std::move(params)}};
        if (!session.empty())
            command["sessionId"] = session;
        std::string text = command.dump();
        text.push_back('\0');
        for (std::size_t sent = 0; sent < text.size();) {
            ssize_t n = write(to_, text.data() + sent, text.size() - sent);
            if (n <= 0)
                throw std::runtime_error("the browser stopped reading: " + method);
            sent += static_cast<std::size_t>(n);
        }
        for (;;) {
            nlohmann::json message = next();
            if (message.value("id", -1) != id) {
                events.push_back(std::move(message));
                continue;
            }
            if (message.contains("error"))
                throw std::runtime_error(method + ": " + message["error"].dump());
            return message["result"];
        }
    }

    // Waits for an event of the session (it may have come already).
    nlohmann::json wait_for(const std::string &method, const std::string &session) {
        for (std::size_t seen = 0;;) {
            for (; seen < events.size(); seen++) {
                if (events[seen].value("method", "") == method &&
                    events[seen].value("sessionId", "") == session)
                    return events[seen];
            }
            events.push_back(next());
        }
    }

    // A new page, attached: its session.
    std::string open_page() {
        std::string target = call("Target.createTarget", {{"url", "about:blank"}})["targetId"];
        return call("Target.attachToTarget",
                    {{"targetId", target}, {"flatten", true}})["sessionId"];
    }

    std::vector<nlohmann::json> events;

  private:
    static std::string profile_name() { return "browser-profile-" + std::to_string(getpid()); }

    // The next message, within 30 s.
    nlohmann::json next() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            std::size_t end = buffer_.find('\0');
            if (end != std::string::npos) {
                nlohmann::json message = nlohmann::json::parse(buffer_.substr(0, end));
                buffer_.erase(0, end + 1);
                return message;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd readable{from_, POLLIN, 0};
            if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0)
                throw std::runtime_error("the browser said nothing for 30 s");
            char chunk[65536];
            ssize_t n = read(from_, chunk, sizeof chunk);
            if (n <= 0)
                throw std::runtime_error("the browser has gone");
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    std::filesystem::path profile_;
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    int next_id_ = 1;
    std::string buffer_;
};

} // namespace cdtest
