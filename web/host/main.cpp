// zul-web: the native messaging host that lets a web page sign with the
// card through the browser extension. The browser starts it and talks to it
// over standard input and output; `zul-web --check` diagnoses a setup.
#include <cstdio>
#include <cstring>
#include <string>

#include "check.h"
#include "host.h"
#include "message.h"
#include "register.h"
#include "system.h"

namespace {

void Usage(FILE* out) {
  std::fputs(
      "usage: zul-web                        native messaging host (started by the browser)\n"
      "       zul-web --check [--user-data-dir DIR] [--extension-id ID] [--gecko-id ID]\n"
      "                                      is the host registered and set up; what to do\n"
      "       zul-web --register [--user]    write the host's manifests (and on Windows the\n"
      "                                      registry values) for every browser, system-wide\n"
      "                                      or for the current user alone\n"
      "       zul-web --unregister [--user] [--settings]\n"
      "                                      remove them (--settings: also zul-web.json)\n"
      "       zul-web --write-settings CONFIG ORIGINS [LOG]\n"
      "                                      write zul-web.json beside the program unless one\n"
      "                                      is there (installers)\n"
      "       zul-web --keep-settings        set zul-web.json aside for an upgrade (installers)\n"
      "       zul-web --version\n",
      out);
}

int Serve() {
  zul_web::BinaryStdio();
  // Unbuffered: a frame holding a PIN goes straight into the host's own
  // buffer, which is wiped, and leaves no copy in the stream's buffer.
  std::setvbuf(stdin, nullptr, _IONBF, 0);
  zul_web::Settings settings;
  std::string error;
  const bool ok = zul_web::LoadSettings(zul_web::SettingsPath(), &settings, &error);
  zul_web::Host host(settings, ok, error);
  const zul_web::ReadFn read = [](void* buffer, size_t length) {
    return std::fread(buffer, 1, length, stdin);
  };
  std::string body;
  for (;;) {
    const zul_web::FrameResult r = zul_web::ReadFrame(read, &body);
    std::string answer;
    if (r == zul_web::FrameResult::kMessage) {
      answer = host.Answer(&body);
    } else if (r == zul_web::FrameResult::kTooLarge) {
      answer = host.TooLarge();
    } else if (r == zul_web::FrameResult::kEnd) {
      return 0;
    } else {
      // The stream broke inside a frame: nothing more can be read in step.
      zul_web::Wipe(&body);
      std::fputs("zul-web: the input ended inside a message\n", stderr);
      return 1;
    }
    const std::string frame = zul_web::MakeFrame(answer);
    if (frame.empty() || std::fwrite(frame.data(), 1, frame.size(), stdout) != frame.size() ||
        std::fflush(stdout) != 0)
      return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The browsers start the host with arguments of their own, all served
  // alike: Chromium's family the caller's origin (chrome-extension://ID/)
  // and on Windows a parent window handle; Firefox the manifest's path and
  // the extension's ID.
  if (argc >= 2 && std::strcmp(argv[1], "--check") == 0) {
    zul_web::CheckOptions options;
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--user-data-dir") == 0 && i + 1 < argc) {
        options.user_data_dirs.push_back(argv[++i]);
      } else if (std::strcmp(argv[i], "--extension-id") == 0 && i + 1 < argc) {
        options.extension_id = argv[++i];
      } else if (std::strcmp(argv[i], "--gecko-id") == 0 && i + 1 < argc) {
        options.gecko_id = argv[++i];
      } else {
        Usage(stderr);
        return 2;
      }
    }
    return zul_web::Check(options);
  }
  if (argc >= 2 &&
      (std::strcmp(argv[1], "--register") == 0 || std::strcmp(argv[1], "--unregister") == 0)) {
    const bool registering = std::strcmp(argv[1], "--register") == 0;
    bool user = false, settings = false;
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--user") == 0) {
        user = true;
      } else if (!registering && std::strcmp(argv[i], "--settings") == 0) {
        settings = true;
      } else {
        Usage(stderr);
        return 2;
      }
    }
    return registering ? zul_web::Register(user) : zul_web::Unregister(user, settings);
  }
  if (argc == 2 && std::strcmp(argv[1], "--keep-settings") == 0) return zul_web::KeepSettings();
  if (argc >= 2 && std::strcmp(argv[1], "--write-settings") == 0) {
    if (argc != 4 && argc != 5) {
      Usage(stderr);
      return 2;
    }
    return zul_web::WriteSettings(argv[2], argv[3], argc == 5 ? argv[4] : "");
  }
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("zul-web %s\n", ZUL_WEB_VERSION);
    return 0;
  }
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    Usage(stdout);
    return 0;
  }
  return Serve();
}
