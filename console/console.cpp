#include "console.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include <boost/format.hpp>

#include "exception.h"

int g_timeout = 0;

// The socket is opened before the controller exists: connecting needs none.
Console::Console(bool verbose)
    : m_verbose(verbose), m_sockfd(brannic::TandrelController::connect()) {
  if (m_sockfd < 0)
    throw Exception("cannot open socket connection with daemon");
}

Console::~Console() { close(); }

void Console::attach() {
  m_controller.setEventHandler(this);
  m_controller.saveDevices();
}

void Console::close() {
  if (m_sockfd < 0) return;
  ::close(m_sockfd);
  m_sockfd = -1;
}

// MSG_NOSIGNAL: a daemon that hung up fails the request with EPIPE instead of
// killing the console. Short writes are continued by the controller.
ssize_t Console::writeToDaemon(const void* data, size_t size) {
  return ::send(m_sockfd, data, size, MSG_NOSIGNAL);
}

ssize_t Console::readFromDaemon(void* buffer, size_t size) {
  return ::read(m_sockfd, buffer, size);
}

int Console::checkResult(const std::string& name, int result) {
  if (result == 0) return 0;
  throw Exception(boost::format("cannot send '%s': %s") % name %
                  std::strerror(result));
}

void Console::processCommands(int defaultTimeout) {
  while (!m_commands.empty()) {
    const std::string line = m_commands.front();
    m_commands.pop_front();
    if (dispatch(line) != 0) throw Exception("");
    int timeout = g_timeout;
    g_timeout = 0;
    if (m_sockfd < 0) continue;
    // Only the last of several queued lines waits the full time; the others
    // just handle what has already arrived.
    if (timeout == 0) timeout = m_commands.empty() ? defaultTimeout : 0;
    waitForEvents(timeout);
  }
}

// Ends after a whole `timeout` without input: every arrival starts it anew.
void Console::waitForEvents(int timeout) {
  pollfd entry{m_sockfd, POLLIN | POLLPRI, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, timeout);
    if (ready == 1) {
      if (entry.revents & (POLLIN | POLLPRI)) {
        const int result = m_controller.onDataAvailable(-1);
        if (result != 0)
          throw Exception(std::string("onDataAvailable error: ") +
                          std::strerror(result));
        // Each answer reaches a pipe or file as it comes, not when the
        // console ends: `lumaportc wait | grep ...` follows events live.
        std::cout.flush();
        continue;
      }
      if (entry.revents & POLLNVAL) return;
      throw Exception("unexpected poll.revents");
    }
    if (ready == 0) {
      if (m_verbose && timeout != 0)
        std::cerr << "wait timeout " << timeout << " ms. elapsed\n";
      return;
    }
    if (ready < 0 && errno != EINTR)
      throw Exception(std::string("poll error: ") + std::strerror(errno));
  }
}
