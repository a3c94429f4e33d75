#include "pin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace zul_tool {
namespace {

void TrimLineEnd(std::string* s) {
  while (!s->empty() && (s->back() == '\n' || s->back() == '\r')) s->pop_back();
}

// Reads byte by byte, so nothing after the newline is taken from the descriptor. "1234" without a
// newline still counts at end of input; end of input with nothing read is a failure.
bool ReadLineFromFd(int fd, std::string* line) {
  line->clear();
  char c;
  for (;;) {
#if defined(_WIN32)
    const int n = _read(fd, &c, 1);
#else
    const ssize_t n = read(fd, &c, 1);
#endif
    if (n <= 0) break;
    if (c == '\n') return true;
    line->push_back(c);
  }
  return !line->empty();
}

#if defined(_WIN32)
bool ReadFromTerminal(const char* prompt, std::string* pin) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(in, &mode)) return false;
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  // Only the echo bit is cleared; line editing stays as it was.
  SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  char buffer[256];
  DWORD got = 0;
  const BOOL ok = ReadFile(in, buffer, sizeof buffer, &got, nullptr);
  SetConsoleMode(in, mode);
  std::fputs("\n", stderr);
  if (!ok) return false;
  pin->assign(buffer, got);
  SecureZeroMemory(buffer, sizeof buffer);
  TrimLineEnd(pin);
  return true;
}
#else
bool ReadFromTerminal(const char* prompt, std::string* pin) {
  // Opens the terminal itself, so the prompt works even when standard input is redirected.
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
  if (fd < 0) return false;
  termios saved;
  if (tcgetattr(fd, &saved) != 0) {
    close(fd);
    return false;
  }
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // The newline is still echoed, so later output starts on a fresh line.
  quiet.c_lflag |= ECHONL;
  // TCSAFLUSH also drops anything typed before echo went off.
  if (write(fd, prompt, std::strlen(prompt)) < 0 || tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
    close(fd);
    return false;
  }
  const bool ok = ReadLineFromFd(fd, pin);
  tcsetattr(fd, TCSAFLUSH, &saved);
  close(fd);
  TrimLineEnd(pin);
  return ok;
}
#endif

}  // namespace

bool ReadPin(int pin_fd, const char* prompt, std::string* pin, std::string* error) {
  if (pin_fd >= 0) {
    if (!ReadLineFromFd(pin_fd, pin)) {
      *error = "no PIN on descriptor " + std::to_string(pin_fd);
      return false;
    }
    TrimLineEnd(pin);
    return true;
  }
  if (const char* env = std::getenv("ZUL_PIN")) {
    pin->assign(env);
    // Child processes need not see it.
#if defined(_WIN32)
    _putenv("ZUL_PIN=");
#else
    unsetenv("ZUL_PIN");
#endif
    return true;
  }
  if (!ReadFromTerminal(prompt, pin)) {
    *error = "no PIN: set ZUL_PIN, pass --pin-fd N or run on a terminal";
    return false;
  }
  return true;
}

}  // namespace zul_tool
