/*
 * Carries NUL-terminated messages over two descriptors. Senders write on their own threads under
 * m_writeMutex, while one reading thread polls the incoming pipe and an eventfd, cuts the stream
 * at each NUL and calls the listener. stop() signals the eventfd, joins that thread and only then
 * closes the descriptors; an end of the pipe and a stop both lead to closed(), which reports once.
 */
#include "browser/PipeTransport.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace browser {
namespace {

// Writes all of `data`; a broken pipe is a failure value, never a SIGPIPE
// that ends the program: the signal is blocked on this thread for the write
// and a pending one taken back.
bool writeAll(int fd, const char* data, std::size_t size) {
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    bool ok = true;
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        // A pipe may take only part of the data, so the loop goes on from the first unwritten
        // byte.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    if (!ok && errno == EPIPE) {
        const timespec none{0, 0};
        // Must come before the old mask is restored, or the pending signal would be delivered at
        // that moment. The zero timeout returns at once when none is pending.
        while (sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

}  // namespace

std::unique_ptr<PipeTransport> PipeTransport::open(int readFd, int writeFd, PipeListener listener) {
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        ::close(readFd);
        ::close(writeFd);
        return nullptr;
    }
    std::unique_ptr<PipeTransport> transport(new PipeTransport(readFd, writeFd, wake, std::move(listener)));
    // Started only after construction, so the thread sees every member initialised. The raw
    // pointer holds because the destructor's stop() joins the thread.
    transport->m_reader = std::thread([t = transport.get()] { t->readLoop(); });
    return transport;
}

PipeTransport::PipeTransport(int readFd, int writeFd, int wakeFd, PipeListener listener)
    : m_readFd(readFd), m_writeFd(writeFd), m_wakeFd(wakeFd), m_listener(std::move(listener)) {}

PipeTransport::~PipeTransport() { stop(); }

bool PipeTransport::send(std::string_view message) {
    if (message.find('\0') != std::string_view::npos) return false;
    // Keeps the bytes of two messages from mixing, and keeps stop() from closing the descriptor
    // during a write.
    std::lock_guard lock(m_writeMutex);
    if (!m_open || m_writeFd < 0) return false;
    std::string framed;
    framed.reserve(message.size() + 1);
    framed.append(message);
    framed.push_back('\0');
    return writeAll(m_writeFd, framed.data(), framed.size());
}

void PipeTransport::closed() {
    m_open = false;
    if (!m_closeHeard.exchange(true) && m_listener.onClose) m_listener.onClose();
}

void PipeTransport::readLoop() {
    std::string pending;
    char buffer[64 * 1024];
    while (true) {
        pollfd fds[2] = {{m_readFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) break;  // stop()
        if (!fds[0].revents) continue;
        const ssize_t n = ::read(m_readFd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;  // the peer closed its end, or an error
        // Earlier bytes hold no NUL, so only new ones are searched. With "ab" pending and
        // "c\0d\0e" read, the search starts at 2, hands on "abc" and "d", and keeps "e".
        std::size_t start = pending.size();
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t from = 0;
        for (auto nul = pending.find('\0', start); nul != std::string::npos; nul = pending.find('\0', from)) {
            std::string message = pending.substr(from, nul - from);
            from = nul + 1;
            if (m_listener.onMessage && !message.empty()) m_listener.onMessage(std::move(message));
        }
        pending.erase(0, from);
        if (pending.size() > kMaxMessageBytes) break;
        // A buffer grown for one huge message is not kept once it is handed on.
        if (pending.empty() && pending.capacity() > 4u * 1024 * 1024) std::string().swap(pending);
    }
    closed();
}

void PipeTransport::stop() {
    std::lock_guard stopLock(m_stopMutex);
    // A negative descriptor marks a finished stop, so later calls, the destructor's included, do
    // nothing.
    if (m_wakeFd < 0) return;
    m_open = false;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    if (m_reader.joinable()) {
        if (m_reader.get_id() == std::this_thread::get_id())
            m_reader.detach();  // never from the listener; kept safe all the same
        else
            m_reader.join();
    }
    {
        std::lock_guard lock(m_writeMutex);
        ::close(m_writeFd);
        m_writeFd = -1;
    }
    ::close(m_readFd);
    ::close(m_wakeFd);
    m_readFd = -1;
    m_wakeFd = -1;
}

}  // namespace browser
