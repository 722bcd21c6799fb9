#include "browser/PipeTransport.h"

#include "support/ThreadTasks.h"

#include <algorithm>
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
    // Non-blocking: of two threads that saw the pipe readable, the second
    // may find it emptied by the first.
    const int flags = ::fcntl(readFd, F_GETFL);
    if (wake < 0 || flags < 0 || ::fcntl(readFd, F_SETFL, flags | O_NONBLOCK) < 0) {
        if (wake >= 0) ::close(wake);
        ::close(readFd);
        ::close(writeFd);
        return nullptr;
    }
    std::unique_ptr<PipeTransport> transport(new PipeTransport(readFd, writeFd, wake, std::move(listener)));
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
    while (true) {
        pollfd fds[2] = {{m_readFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) break;  // stop()
        if (!fds[0].revents) continue;
        // A caller reading its answer holds the pipe: its turn ends first.
        std::lock_guard lock(m_readMutex);
        if (readAvailable() == Read::Ended) break;
    }
    closed();
}

PipeTransport::Read PipeTransport::readAvailable() {
    char buffer[64 * 1024];
    const ssize_t n = ::read(m_readFd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return Read::Nothing;
    if (n <= 0) return Read::Ended;  // the peer closed its end, or an error
    std::size_t start = m_pending.size();
    m_pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t from = 0;
    for (auto nul = m_pending.find('\0', start); nul != std::string::npos; nul = m_pending.find('\0', from)) {
        std::string message = m_pending.substr(from, nul - from);
        from = nul + 1;
        if (m_listener.onMessage && !message.empty()) m_listener.onMessage(std::move(message));
    }
    m_pending.erase(0, from);
    if (m_pending.size() > kMaxMessageBytes) return Read::Ended;
    // A buffer grown for one huge message is not kept once it is handed on.
    if (m_pending.empty() && m_pending.capacity() > 4u * 1024 * 1024) std::string().swap(m_pending);
    return Read::Messages;
}

bool PipeTransport::readUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(m_readMutex, std::try_to_lock);
    if (!lock) return false;
    const std::stop_token stop = support::currentStopToken();
    while (!done()) {
        // The descriptors stay open while the lock is held (stop() takes it).
        if (!m_open || m_readFd < 0 || stop.stop_requested()) return false;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return false;
        // Slices of at most 50 ms, so that a stop request is seen.
        const auto slice = std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50));
        pollfd fds[2] = {{m_readFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        if (fds[1].revents) return false;  // stop()
        if (fds[0].revents && readAvailable() == Read::Ended) return false;
    }
    return true;
}

void PipeTransport::stop() {
    std::lock_guard stopLock(m_stopMutex);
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
    // A caller reading the pipe has seen the wake and leaves it.
    std::lock_guard readLock(m_readMutex);
    ::close(m_readFd);
    ::close(m_wakeFd);
    m_readFd = -1;
    m_wakeFd = -1;
}

}  // namespace browser
