#pragma once
// MailReceiver: tests/servers/smtp_receiver.py (aiosmtpd) on 127.0.0.1 for
// one test, saving each message it takes in a folder of its own.
//
//   MailReceiver mail;                                   // plain SMTP
//   MailReceiver tls(MailReceiver::StartTls, "u:p");     // STARTTLS, then AUTH u:p
//   mail.messages()                                      // every message so far

#include "ChildProcess.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef COLLECTOR_SOURCE_DIR
#error "COLLECTOR_SOURCE_DIR must name the source tree"
#endif

namespace testing_support {

class MailReceiver {
public:
    enum Mode { Plain, StartTls, PlainAuth };

    explicit MailReceiver(Mode mode = Plain, std::string login = {}) {
        std::string pattern = (std::filesystem::temp_directory_path() / "mail-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return;
        m_folder = pattern;
        std::vector<std::string> args = {"/usr/bin/python3", COLLECTOR_SOURCE_DIR "/tests/servers/smtp_receiver.py",
                                         m_folder};
        if (mode == StartTls) args.push_back("--tls");
        if (mode == PlainAuth) args.push_back("--plain-auth");
        if (!login.empty()) args.insert(args.end(), {"--user", login});
        m_process = std::make_unique<ChildProcess>(args);
        std::string line;
        while (m_process->readLine(line, std::chrono::seconds(20))) {
            if (line.rfind("PORT ", 0) == 0) m_port = std::atoi(line.c_str() + 5);
            if (line.rfind("CERT ", 0) == 0) m_cert = line.substr(5);
            if (line == "READY") break;
        }
    }

    ~MailReceiver() {
        m_process.reset();
        std::error_code ignored;
        if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
    }

    bool ready() const { return m_port > 0; }
    int port() const { return m_port; }
    const std::string& certFile() const { return m_cert; }
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(m_port); }

    // The messages taken so far, oldest first, with their envelope lines.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (int i = 1;; ++i) {
            std::ifstream in(m_folder + "/" + std::to_string(i) + ".eml", std::ios::binary);
            if (!in) return out;
            std::stringstream text;
            text << in.rdbuf();
            out.push_back(text.str());
        }
    }

    // Every login the server was given, "user:password" a line.
    std::string logins() const {
        std::ifstream in(m_folder + "/logins");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string m_folder;
    std::unique_ptr<ChildProcess> m_process;
    int m_port = 0;
    std::string m_cert;
};

}  // namespace testing_support
